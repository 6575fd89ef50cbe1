// Member files read for the writer. The list of files is made before any
// of them is read, so each is opened again here as whatever it has become:
// O_NOFOLLOW refuses a link put in its place, O_NONBLOCK keeps a FIFO from
// holding the open, and fstat admits only a regular file.
#include "writer/source_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/fd_io.h"

namespace {

// Trial samples: files up to kWholeTrial bytes are tried whole, larger ones
// by kSamples stretches of kSampleBytes spread over the file.
constexpr uint64_t kWholeTrial = 256 * 1024;
constexpr size_t kSamples = 4;
constexpr size_t kSampleBytes = 64 * 1024;

std::string ReadFailure(const std::string &path, int error) {
    return "cannot read " + path + ": " + std::strerror(error);
}

}  // namespace

int SourceOpenCause(const std::string &path, std::string &cause) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        cause = errno == ELOOP ? "a symbolic link; not read" : std::string("cannot open: ") + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        cause = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        cause = "not a regular file; not read";
        close(fd);
        return -1;
    }
    return fd;
}

int SourceOpen(const std::string &path, std::string &error) {
    std::string cause;
    const int fd = SourceOpenCause(path, cause);
    if (fd < 0) error = "cannot read " + path + ": " + cause;
    return fd;
}

bool SourceRead(const CabWriterFile &f, int fd, uint64_t offset, uint8_t *out, size_t size, std::string &error) {
    const uint64_t total = CabWriterFileSize(f);
    if (f.sourcePath.empty()) {
        if (offset > total || size > total - offset) {
            error = "internal error: read beyond '" + f.name + "'";
            return false;
        }
        std::memcpy(out, f.data.data() + offset, size);
        return true;
    }
    const bool own = fd < 0;
    if (own && (fd = SourceOpen(f.sourcePath, error)) < 0) return false;
    // One byte more at the end of the file shows that it has grown.
    const bool probe = offset + size == total;
    uint8_t extra;
    int64_t done = FdPreadFull(fd, out, size, offset);
    if (done == int64_t(size) && probe) {
        const int64_t more = FdPreadFull(fd, &extra, 1, offset + size);
        done = more < 0 ? more : done + more;
    }
    const bool ok = done == int64_t(size);
    if (done < 0) error = ReadFailure(f.sourcePath, errno);
    else if (!ok) error = f.sourcePath + " changed size while the cabinet was being written";
    if (own) close(fd);
    return ok;
}

bool SourceIncompressible(const CabWriterFile &f, bool &incompressible, std::string &error) {
    const uint64_t size = CabWriterFileSize(f);
    incompressible = false;
    if (size == 0) return true;
    int fd = -1;
    if (!f.sourcePath.empty() && (fd = SourceOpen(f.sourcePath, error)) < 0) return false;
    std::vector<uint8_t> sample;
    if (size <= kWholeTrial) {
        sample.resize(size_t(size));
        if (!SourceRead(f, fd, 0, sample.data(), sample.size(), error)) {
            if (fd >= 0) close(fd);
            return false;
        }
    } else {
        sample.resize(kSamples * kSampleBytes);
        for (size_t i = 0; i < kSamples; i++) {
            uint64_t at = (size - kSampleBytes) / (kSamples - 1) * i;
            if (!SourceRead(f, fd, at, sample.data() + i * kSampleBytes, kSampleBytes, error)) {
                if (fd >= 0) close(fd);
                return false;
            }
        }
    }
    if (fd >= 0) close(fd);
    // Raw deflate at the fastest level: data it cannot shrink by 2 % is
    // noise to every method here.
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "zlib: cannot initialise the compressor";
        return false;
    }
    std::vector<uint8_t> out(deflateBound(&z, uLong(sample.size())));
    z.next_in = sample.data();
    z.avail_in = uInt(sample.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    const uint64_t produced = out.size() - z.avail_out;
    deflateEnd(&z);
    incompressible = result != Z_STREAM_END || produced * 100 > uint64_t(sample.size()) * 98;
    return true;
}

namespace {

constexpr size_t kReadSlice = 1 << 20;

// What a slice's reader tells ReadSlices.
enum class Slice { kMore, kEnough, kFailed };

// Reads a file slice by slice, handing each to `take` until it has had
// enough. False when the file cannot be read or `take` failed (with a
// message in `error`).
template <typename Take>
bool ReadSlices(const CabWriterFile &f, std::vector<uint8_t> &slice, std::string &error, Take take) {
    const uint64_t size = CabWriterFileSize(f);
    int fd = -1;
    if (!f.sourcePath.empty() && (fd = SourceOpen(f.sourcePath, error)) < 0) return false;
    bool ok = true;
    for (uint64_t at = 0; at < size; at += kReadSlice) {
        const size_t got = size_t(std::min<uint64_t>(kReadSlice, size - at));
        const Slice next = SourceRead(f, fd, at, slice.data(), got, error) ? take(at, got) : Slice::kFailed;
        if (next != Slice::kMore) {
            ok = next == Slice::kEnough;
            break;
        }
    }
    if (fd >= 0) close(fd);
    return ok;
}

bool SameContent(const CabWriterFile &a, const CabWriterFile &b, std::vector<uint8_t> &slice,
                 std::vector<uint8_t> &other, bool &same, std::string &error) {
    same = true;
    int fd = -1;
    if (!b.sourcePath.empty() && (fd = SourceOpen(b.sourcePath, error)) < 0) return false;
    const bool ok = ReadSlices(a, slice, error, [&](uint64_t at, size_t got) {
        if (!SourceRead(b, fd, at, other.data(), got, error)) return Slice::kFailed;
        same = std::memcmp(slice.data(), other.data(), got) == 0;
        return same ? Slice::kMore : Slice::kEnough;
    });
    if (fd >= 0) close(fd);
    return ok;
}

}  // namespace

bool SourceTwins(const std::vector<CabWriterFile> &files, const std::vector<uint8_t> &marked,
                 std::vector<size_t> &twinOf, std::string &error) {
    twinOf.assign(files.size(), SIZE_MAX);
    std::vector<size_t> order;
    for (size_t i = 0; i < files.size(); i++)
        if (marked[i]) order.push_back(i);
    // By size, and in file order within a size, so that the first file of
    // each content is the one the later copies point at.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return CabWriterFileSize(files[a]) < CabWriterFileSize(files[b]);
    });
    std::vector<uint8_t> slice(kReadSlice), other(kReadSlice);
    struct Candidate {
        uint32_t crc;
        size_t file;
    };
    std::vector<Candidate> sized;
    for (size_t g = 0, end; g < order.size(); g = end) {
        const uint64_t size = CabWriterFileSize(files[order[g]]);
        for (end = g + 1; end < order.size() && CabWriterFileSize(files[order[end]]) == size;) end++;
        if (end - g < 2) continue;
        // Only files of one size can be equal; a CRC of each sorts out
        // which to compare, and the comparison of the bytes decides.
        sized.clear();
        for (size_t k = g; k < end; k++) {
            uLong crc = crc32(0, nullptr, 0);
            if (!ReadSlices(files[order[k]], slice, error, [&](uint64_t, size_t got) {
                    crc = crc32(crc, slice.data(), uInt(got));
                    return Slice::kMore;
                }))
                return false;
            sized.push_back({uint32_t(crc), order[k]});
        }
        std::stable_sort(sized.begin(), sized.end(),
                         [](const Candidate &a, const Candidate &b) { return a.crc < b.crc; });
        // Each file of a CRC is compared with the first file of each content
        // seen so far under it (almost always one), and becomes one itself
        // when it matches none.
        std::vector<size_t> firsts;
        for (size_t k = 0; k < sized.size(); k++) {
            if (k == 0 || sized[k].crc != sized[k - 1].crc) firsts.clear();
            const size_t file = sized[k].file;
            for (size_t first : firsts) {
                bool same = false;
                if (!SameContent(files[first], files[file], slice, other, same, error)) return false;
                if (same) {
                    twinOf[file] = first;
                    break;
                }
            }
            if (twinOf[file] == SIZE_MAX) firsts.push_back(file);
        }
    }
    return true;
}

namespace {

// Content-defined anchors: a gear hash over the stream (each step shifts
// in one byte, so its value depends on the last 64 bytes) marks the
// positions where its top byte is 0, about one in 256, wherever the same
// bytes appear; its value there fingerprints the 64 bytes before.
struct Gear {
    uint64_t table[256];
};

const Gear &GearTable() {
    static const Gear gear = [] {
        Gear g;
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (uint64_t &v : g.table) {   // splitmix64
            uint64_t z = (x += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            v = z ^ (z >> 31);
        }
        return g;
    }();
    return gear;
}

constexpr uint64_t kAnchorMask = 0xFF00000000000000ull;
constexpr size_t kSeenBits = 18;   // latest occurrences kept, by fingerprint

struct Seen {
    uint64_t fingerprint = 0;
    uint64_t at = 0;     // stream position
    size_t file = SIZE_MAX;
};

}  // namespace

bool SourceRepeatsNearby(const std::vector<CabWriterFile> &files, uint64_t window,
                         std::vector<uint8_t> &incompressible, const std::vector<size_t> &twinOf,
                         std::string &error) {
    const size_t n = files.size();
    // Copies take no place in the stream: they share their first's folder.
    auto inStream = [&](size_t i) { return twinOf[i] == SIZE_MAX; };
    std::vector<uint64_t> start(n + 1, 0);
    for (size_t i = 0; i < n; i++) start[i + 1] = start[i] + (inStream(i) ? CabWriterFileSize(files[i]) : 0);
    // A file is read when a marked one begins within the window after its
    // end, or ends within the window before its start.
    std::vector<uint8_t> wanted(n, 0);
    bool any = false;
    for (size_t i = 0, last = SIZE_MAX; i < n; i++) {
        if (!inStream(i)) continue;
        if (incompressible[i]) last = i;
        wanted[i] = incompressible[i] || (last != SIZE_MAX && last < i && start[i] - start[last + 1] < window);
        any |= incompressible[i];
    }
    if (!any) return true;
    for (size_t i = n, next = SIZE_MAX; i-- > 0;) {
        if (!inStream(i)) continue;
        if (incompressible[i]) next = i;
        if (next != SIZE_MAX && next > i && start[next] - start[i + 1] < window) wanted[i] = 1;
    }

    const Gear &gear = GearTable();
    std::vector<Seen> seen(size_t(1) << kSeenBits);
    std::vector<uint64_t> repeats(n, 0);   // anchors that recur within the window
    std::vector<uint8_t> slice(kReadSlice);
    uint64_t h = 0;
    for (size_t i = 0; i < n; i++) {
        if (!inStream(i)) continue;
        if (!wanted[i]) {
            h = 0;
            continue;
        }
        const bool read = ReadSlices(files[i], slice, error, [&](uint64_t at, size_t got) {
            for (size_t k = 0; k < got; k++) {
                h = (h << 1) + gear.table[slice[k]];
                if (h & kAnchorMask) continue;
                const uint64_t pos = start[i] + at + k;
                Seen &s = seen[(h * 0x9E3779B97F4A7C15ull) >> (64 - kSeenBits)];
                if (s.fingerprint == h && s.file != SIZE_MAX && pos - s.at <= window) {
                    repeats[i]++;
                    repeats[s.file]++;
                }
                s = {h, pos, i};
            }
            return Slice::kMore;
        });
        if (!read) return false;
    }
    // Anchors fall about every 256 bytes: 2 % of the file's size is one
    // anchor in 50 recurring.
    for (size_t i = 0; i < n; i++)
        if (incompressible[i] && inStream(i) && repeats[i] * 256 * 50 >= CabWriterFileSize(files[i]))
            incompressible[i] = 0;
    return true;
}
