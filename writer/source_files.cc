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
    bool ok = true;
    size_t done = 0;
    // One byte more at the end of the file shows that it has grown.
    const bool probe = offset + size == total;
    uint8_t extra;
    while (ok && done < size + (probe ? 1 : 0)) {
        uint8_t *to = done < size ? out + done : &extra;
        size_t want = done < size ? size - done : 1;
        ssize_t n = pread(fd, to, want, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ReadFailure(f.sourcePath, errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            done += size_t(n);
        }
    }
    if (ok && done != size) {
        error = f.sourcePath + " changed size while the cabinet was being written";
        ok = false;
    }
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
