// Names the cabinets of a set and writes them to disk; keeps what a signal
// handler needs to remove a set that is only partly written.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "writer/cab_writer.h"

namespace {

// Where the number of a later cabinet goes: before the extension, unless
// the name has none (or is only one, like ".cab").
size_t SetNumberPosition(const std::string &baseName) {
    size_t slash = baseName.find_last_of('/');
    size_t dot = baseName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = baseName.size();
    return dot;
}

}  // namespace

std::string CabinetSetName(const std::string &baseName, uint32_t index) {
    if (index == 0) return baseName;
    size_t dot = SetNumberPosition(baseName);
    return baseName.substr(0, dot) + std::to_string(index + 1) + baseName.substr(dot);
}

namespace {

// Cabinets are written under a temporary name and renamed once the whole
// set is there, so that a failure leaves any earlier set untouched.
const char kPartSuffix[] = ".part";

// The set being written, for RemovePartialCabinets. A set may have up to
// 65536 cabinets, so rather than one path each it keeps the pattern of
// their names (fixed buffers, nothing allocated) and the counts: the
// handler rebuilds each name as CabinetSetName does.
struct PartialSet {
    volatile sig_atomic_t active;
    volatile sig_atomic_t started;   // cabinets whose temporary file may exist
    volatile sig_atomic_t renamed;   // of those, already under their final name
    int dirFd;                       // the output directory (O_PATH)
    char stem[NAME_MAX + 1];         // base name before the number
    char extension[NAME_MAX + 1];    // and after it
};
PartialSet g_partial;

// Appends `text` to out[0 .. cap-1] at `at`; false when it does not fit.
bool Append(char *out, size_t cap, size_t &at, const char *text) {
    for (; *text; text++) {
        if (at + 1 >= cap) return false;
        out[at++] = *text;
    }
    out[at] = 0;
    return true;
}

// Name of cabinet `index` of the partial set, with or without the
// temporary suffix. Async-signal-safe.
bool PartialName(uint32_t index, bool part, char *out, size_t cap) {
    size_t at = 0;
    out[0] = 0;
    if (!Append(out, cap, at, g_partial.stem)) return false;
    if (index > 0) {
        char digits[16];
        size_t n = 0;
        for (uint32_t v = index + 1; v; v /= 10) digits[n++] = char('0' + v % 10);
        char number[16];
        for (size_t i = 0; i < n; i++) number[i] = digits[n - 1 - i];
        number[n] = 0;
        if (!Append(out, cap, at, number)) return false;
    }
    if (!Append(out, cap, at, g_partial.extension)) return false;
    return !part || Append(out, cap, at, kPartSuffix);
}

// Starts tracking a set written to `dir` (with '/' or "") as `base`; false
// when the names do not fit the fixed buffers or the directory cannot be
// opened, and the set is then written without the clean-up on signals.
bool TrackPartialSet(const std::string &dir, const std::string &base) {
    size_t dot = SetNumberPosition(base);
    if (g_partial.active || dot > NAME_MAX || base.size() - dot > NAME_MAX) return false;
    int fd = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::memcpy(g_partial.stem, base.data(), dot);
    g_partial.stem[dot] = 0;
    std::memcpy(g_partial.extension, base.data() + dot, base.size() - dot);
    g_partial.extension[base.size() - dot] = 0;
    g_partial.dirFd = fd;
    g_partial.started = 0;
    g_partial.renamed = 0;
    // Everything above is in place before a handler can see the set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_partial.active = 1;
    return true;
}

void UntrackPartialSet() {
    if (!g_partial.active) return;
    g_partial.active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    close(g_partial.dirFd);
    g_partial.dirFd = -1;
}

bool WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(path.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (close(fd) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
        return false;
    }
    return true;
}

struct Output {
    std::string dir;
    std::vector<std::string> written;
    bool tracked;   // known to RemovePartialCabinets
};

bool WriteCabinet(void *context, const CabWriterCabinet &cabinet, std::string &error) {
    auto *out = static_cast<Output *>(context);
    std::string path = out->dir + cabinet.name;
    // Counted before the file exists, so that a signal arriving at any
    // point finds it.
    if (out->tracked) g_partial.started = sig_atomic_t(out->written.size() + 1);
    if (!WriteWhole(path + kPartSuffix, cabinet.bytes, error)) return false;
    out->written.push_back(path);
    return true;
}

}  // namespace

bool WriteCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &outPath, std::vector<std::string> *written, std::string &error) {
    size_t slash = outPath.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : outPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
    if (base.empty()) {
        error = outPath + ": the output must name a file";
        return false;
    }
    // Each cabinet goes to disk as soon as it is complete; a set is kept
    // whole or not at all.
    Output out{dir, {}, TrackPartialSet(dir, base)};
    bool ok = BuildCabinetsTo(files, options, base, WriteCabinet, &out, error);
    for (size_t i = 0; ok && i < out.written.size(); i++) {
        const std::string &p = out.written[i];
        if (rename((p + kPartSuffix).c_str(), p.c_str()) != 0) {
            error = "cannot write " + p + ": " + std::strerror(errno);
            ok = false;
            for (size_t j = 0; j < i; j++) unlink(out.written[j].c_str());
        } else if (out.tracked) {
            g_partial.renamed = sig_atomic_t(i + 1);
        }
    }
    if (!ok) {
        for (const std::string &p : out.written) unlink((p + kPartSuffix).c_str());
    }
    if (out.tracked) UntrackPartialSet();
    if (!ok) return false;
    if (written) written->insert(written->end(), out.written.begin(), out.written.end());
    return true;
}

void RemovePartialCabinets() {
    if (!g_partial.active) return;
    char name[2 * NAME_MAX + 16];
    const uint32_t started = uint32_t(g_partial.started), renamed = uint32_t(g_partial.renamed);
    for (uint32_t i = 0; i < started; i++) {
        if (PartialName(i, true, name, sizeof name)) unlinkat(g_partial.dirFd, name, 0);
        // The set is not complete until every cabinet is renamed.
        if (i < renamed && PartialName(i, false, name, sizeof name)) unlinkat(g_partial.dirFd, name, 0);
    }
}
