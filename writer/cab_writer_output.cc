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
#include <string>
#include <vector>

#include "writer/cab_writer.h"

#include "common/fd_io.h"
#include "writer/build_steps.h"

using cabwriter::CreateAnonymousFile;
using cabwriter::ReadFully;
using cabwriter::WriteFully;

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

namespace cabwriter {

int CreateAnonymousFile(const std::string &dir, std::string &error) {
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        error = std::string("cannot create a temporary file in ") + (dir.empty() ? "." : dir) + ": " +
                std::strerror(errno);
    return fd;
}

namespace {

std::string TransferFailure(const char *verb, const std::string &what) {
    return std::string(verb) + " " + what + ": " + std::strerror(errno);
}

}  // namespace

bool WriteFully(int fd, uint64_t offset, const uint8_t *bytes, size_t size, const std::string &what,
                std::string &error) {
    if (FdPwriteFull(fd, bytes, size, offset) >= 0) return true;
    error = TransferFailure("cannot write", what);
    return false;
}

bool ReadFully(int fd, uint64_t offset, uint8_t *bytes, size_t size, const std::string &what, std::string &error) {
    const int64_t n = FdPreadFull(fd, bytes, size, offset);
    if (n == int64_t(size)) return true;
    if (n >= 0) errno = EIO;   // the file ended early
    error = TransferFailure("cannot read", what);
    return false;
}

SpooledBlocks &SpooledBlocks::operator=(SpooledBlocks &&other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = other.fd;
        at = std::move(other.at);
        other.fd = -1;
        other.at.assign(1, 0);
    }
    return *this;
}

SpooledBlocks::~SpooledBlocks() {
    if (fd >= 0) close(fd);
}

}  // namespace cabwriter

namespace {

// Cabinets are written under a temporary name and renamed once the whole
// set is there, so that a failure leaves any earlier set untouched. An
// earlier file of a final name is kept under a second name (a hard link)
// until the whole set is in place, so that a rename failing half way, or a
// signal arriving during the renames, can put it back.
const char kPartSuffix[] = ".part";
const char kKeepSuffix[] = ".prev";

enum Phase { kWriting = 1, kCommitting = 2, kDropping = 3 };

// A set being written, as its clean-up needs it, which may run in a signal
// handler (RemovePartialCabinets). A set may have up to 65536 cabinets, so
// rather than one path each it keeps the pattern of their names (fixed
// buffers, nothing allocated) and the counts: the clean-up rebuilds each
// name as CabinetSetName does.
struct PartialSet {
    volatile sig_atomic_t active;    // a Phase, or 0
    volatile sig_atomic_t started;   // cabinets whose temporary file may exist
    volatile sig_atomic_t renaming;  // while committing: cabinets below are renamed, this one may be
    int dirFd;                       // the output directory
    char stem[NAME_MAX + 1];         // base name before the number
    char extension[NAME_MAX + 1];    // and after it
    char keepSuffix[32];             // kKeepSuffix and the process ID
};
// The set RemovePartialCabinets cleans up: one at a time.
std::atomic<PartialSet *> g_tracked{nullptr};

// Appends `text` to out[0 .. cap-1] at `at`; false when it does not fit.
bool Append(char *out, size_t cap, size_t &at, const char *text) {
    for (; *text; text++) {
        if (at + 1 >= cap) return false;
        out[at++] = *text;
    }
    out[at] = 0;
    return true;
}

// Name of cabinet `index` of the partial set followed by `suffix` ("" for
// the final name). Async-signal-safe.
bool PartialName(const PartialSet &set, uint32_t index, const char *suffix, char *out, size_t cap) {
    size_t at = 0;
    out[0] = 0;
    if (!Append(out, cap, at, set.stem)) return false;
    if (index > 0) {
        char digits[16];
        size_t n = 0;
        for (uint32_t v = index + 1; v; v /= 10) digits[n++] = char('0' + v % 10);
        char number[16];
        for (size_t i = 0; i < n; i++) number[i] = digits[n - 1 - i];
        number[n] = 0;
        if (!Append(out, cap, at, number)) return false;
    }
    return Append(out, cap, at, set.extension) && Append(out, cap, at, suffix);
}

// Puts back what came before the set: every earlier file kept is renamed
// to its name again, a cabinet renamed without one is removed, and every
// temporary file goes. Async-signal-safe; also the normal path of a failed
// build or commit.
void UndoPartialSet(const PartialSet &set) {
    char name[2 * NAME_MAX + 48], other[2 * NAME_MAX + 48];
    const uint32_t started = uint32_t(set.started);
    if (set.active == kDropping) {   // the new set is complete: only the kept files go
        for (uint32_t i = 0; i < started; i++)
            if (PartialName(set, i, set.keepSuffix, name, sizeof name)) unlinkat(set.dirFd, name, 0);
        return;
    }
    const bool committing = set.active == kCommitting;
    const uint32_t renaming = uint32_t(set.renaming);
    for (uint32_t i = 0; i < started; i++) {
        if (!PartialName(set, i, "", name, sizeof name) || !PartialName(set, i, kPartSuffix, other, sizeof other)) continue;
        const bool partGone = faccessat(set.dirFd, other, F_OK, AT_SYMLINK_NOFOLLOW) != 0;
        unlinkat(set.dirFd, other, 0);
        if (!committing || i > renaming || !PartialName(set, i, set.keepSuffix, other, sizeof other)) continue;
        if (i == renaming && !partGone) {
            // Not renamed yet: the earlier file is still in place, and its
            // kept name is a second link to it (which a rename onto it
            // would leave alone).
            unlinkat(set.dirFd, other, 0);
        } else if (renameat(set.dirFd, other, set.dirFd, name) != 0) {
            unlinkat(set.dirFd, name, 0);   // nothing came before it
        }
    }
}

// Fills in the set written to `dirFd` as `base`, and tracks it for
// RemovePartialCabinets unless another set is tracked already.
void StartPartialSet(PartialSet &set, int dirFd, const std::string &base) {
    const size_t dot = SetNumberPosition(base);   // a file name: at most NAME_MAX bytes
    std::memcpy(set.stem, base.data(), dot);
    set.stem[dot] = 0;
    std::memcpy(set.extension, base.data() + dot, base.size() - dot);
    set.extension[base.size() - dot] = 0;
    std::snprintf(set.keepSuffix, sizeof set.keepSuffix, "%s%ld", kKeepSuffix, long(getpid()));
    set.dirFd = dirFd;
    set.started = 0;
    set.renaming = 0;
    set.active = kWriting;
    // Everything above is in place before a handler can see the set.
    PartialSet *none = nullptr;
    g_tracked.compare_exchange_strong(none, &set);
}

void EndPartialSet(PartialSet &set) {
    set.active = 0;
    PartialSet *self = &set;
    g_tracked.compare_exchange_strong(self, nullptr);
}

std::string Failure(const std::string &what, const std::string &path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

struct Output {
    std::string dir;   // with '/', or ""
    int dirFd;
    std::vector<std::string> names;   // cabinets begun, final names in dir
    int fd = -1;                      // the one being written
    int spool = -1;
    PartialSet set;
};

std::string PartPath(const Output &out) { return out.dir + out.names.back() + kPartSuffix; }

bool OutputBegin(void *context, uint32_t, const std::string &name, std::string &error) {
    auto *out = static_cast<Output *>(context);
    // Counted before the file exists, so that a signal arriving at any
    // point finds it.
    out->set.started = sig_atomic_t(out->names.size() + 1);
    out->names.push_back(name);
    // A fresh file: never an existing one, nor one reached through a link.
    // Readable too, for a caller that digests what it wrote.
    out->fd = openat(out->dirFd, (name + kPartSuffix).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666);
    if (out->fd < 0) {
        error = Failure("cannot create", PartPath(*out), errno);
        out->names.pop_back();   // not ours: never removed
        out->set.started = sig_atomic_t(out->names.size());
        return false;
    }
    return true;
}

bool OutputWrite(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &error) {
    auto *out = static_cast<Output *>(context);
    return WriteFully(out->fd, offset, bytes, size, PartPath(*out), error);
}

bool OutputFinish(void *context, uint64_t, std::string &error) {
    auto *out = static_cast<Output *>(context);
    const int fd = out->fd;
    out->fd = -1;
    if (close(fd) == 0) return true;
    error = Failure("cannot write", PartPath(*out), errno);
    return false;
}

bool OutputSpoolWrite(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &error) {
    auto *out = static_cast<Output *>(context);
    // A file without a name beside the output: nothing to clean up,
    // whatever ends the process.
    if (out->spool < 0 && (out->spool = CreateAnonymousFile(out->dir, error)) < 0) return false;
    return WriteFully(out->spool, offset, bytes, size, "the temporary file", error);
}

bool OutputSpoolRead(void *context, uint64_t offset, uint8_t *bytes, size_t size, std::string &error) {
    return ReadFully(static_cast<Output *>(context)->spool, offset, bytes, size, "the temporary file", error);
}

// Renames every cabinet into place, keeping each earlier file of the same
// name until all are there. On failure the earlier files are put back.
bool Commit(Output &out, std::string &error) {
    const std::string keep = out.set.keepSuffix;
    out.set.renaming = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out.set.active = kCommitting;
    size_t i = 0;
    for (; i < out.names.size(); i++) {
        out.set.renaming = sig_atomic_t(i);
        const std::string &name = out.names[i];
        if (linkat(out.dirFd, name.c_str(), out.dirFd, (name + keep).c_str(), 0) != 0 && errno != ENOENT) {
            error = Failure("cannot keep the earlier", out.dir + name, errno);
            break;
        }
        if (renameat(out.dirFd, (name + kPartSuffix).c_str(), out.dirFd, name.c_str()) != 0) {
            error = Failure("cannot write", out.dir + name, errno);
            break;
        }
    }
    if (i < out.names.size()) {
        UndoPartialSet(out.set);
        return false;
    }
    // From here a signal leaves the new set, and removes what was kept.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out.set.active = kDropping;
    UndoPartialSet(out.set);
    return true;
}

}  // namespace

namespace {

// The output directory opened and the set tracked, for WriteCabinets and
// SingleOutputBegin alike.
bool OutputOpen(const std::string &outPath, Output &out, std::string &base, std::string &error) {
    size_t slash = outPath.find_last_of('/');
    out.dir = slash == std::string::npos ? "" : outPath.substr(0, slash + 1);
    base = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
    if (base.empty() || base.size() > NAME_MAX) {
        error = outPath + (base.empty() ? ": the output must name a file" : ": the file name is too long");
        return false;
    }
    out.dirFd = open(out.dir.empty() ? "." : out.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out.dirFd < 0) {
        error = Failure("cannot open the directory of", outPath, errno);
        return false;
    }
    StartPartialSet(out.set, out.dirFd, base);
    return true;
}

// Commits what was written (ok) or puts back what came before, then lets go
// of the directory and the tracking.
bool OutputClose(Output &out, bool ok, std::string &error) {
    if (out.fd >= 0) close(out.fd);
    if (out.spool >= 0) close(out.spool);
    out.fd = out.spool = -1;
    if (ok) ok = Commit(out, error);
    else UndoPartialSet(out.set);
    EndPartialSet(out.set);
    close(out.dirFd);
    return ok;
}

}  // namespace

bool WriteCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &outPath, std::vector<std::string> *written, std::string &error) {
    // Each cabinet goes to disk as soon as it is complete; a set is kept
    // whole or not at all.
    Output out{"", -1, {}, -1, -1, {}};
    std::string base;
    if (!OutputOpen(outPath, out, base, error)) return false;
    const CabWriterSink sink{OutputBegin, OutputWrite, OutputFinish, OutputSpoolWrite, OutputSpoolRead, &out};
    CabWriterOptions o = options;
    if (o.spoolDirectory.empty()) o.spoolDirectory = out.dir;
    const bool built = BuildCabinetsTo(files, o, base, sink, error);
    if (!OutputClose(out, built, error)) return false;
    if (written)
        for (const std::string &n : out.names) written->push_back(out.dir + n);
    return true;
}

struct SingleOutputState {
    Output out;
};

bool SingleOutputBegin(const std::string &path, SingleOutput &single, std::string &error) {
    auto *state = new SingleOutputState{{"", -1, {}, -1, -1, {}}};
    std::string base;
    if (!OutputOpen(path, state->out, base, error)) {
        delete state;
        return false;
    }
    if (!OutputBegin(&state->out, 0, base, error)) {
        OutputClose(state->out, false, error);
        delete state;
        return false;
    }
    single.state = state;
    single.fd = state->out.fd;
    single.temporaryPath = PartPath(state->out);
    return true;
}

bool SingleOutputEnd(SingleOutput &single, bool ok, std::string &error) {
    SingleOutputState *state = single.state;
    if (!state) return false;
    Output &out = state->out;
    if (ok) {
        const int fd = out.fd;
        out.fd = -1;
        if (close(fd) != 0) {
            error = Failure("cannot write", PartPath(out), errno);
            ok = false;
        }
    }
    ok = OutputClose(out, ok, error);
    delete state;
    single.state = nullptr;
    single.fd = -1;
    return ok;
}

void RemovePartialCabinets() {
    const PartialSet *set = g_tracked.load();
    if (set && set->active) UndoPartialSet(*set);
}
