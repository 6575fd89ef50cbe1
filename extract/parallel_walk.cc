// The threads that decode folders ahead of the set walk. Each takes the next
// unit in order, copies its cabinet with a reader of its own and keeps the
// files of the unit's folder; the reader skips every other file without
// decoding it. Results are appended as files complete, so the walk takes
// them while the unit is still running.
//
// Two limits keep the threads from running away from the walk: a thread
// starts a unit only within a window of units past the one the walk is at,
// and staged files (each an open descriptor until the walk takes it) stay
// under a budget derived from the descriptor limit. The unit the walk waits
// for is exempt from both, so the walk never waits for a thread that waits
// for the walk.
#include "extract/parallel_walk.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "extract/output_tree.h"
#include "common/fd_io.h"

struct ParallelWalk {
    struct Unit {
        ParallelUnit what;
        std::deque<ParallelFile> files;   // deque: the walk holds pointers into it
        bool done = false;                // no more files will come
        bool released = false;            // the walk has passed it
    };
    std::vector<Unit> units;
    std::map<std::pair<uint32_t, uint16_t>, size_t> index;   // (copy, folder) -> unit
    int directoryFd = -1;
    int stagingFd = -1;
    size_t window = 0;
    unsigned stagedBudget = 0;
    std::mutex lock;
    std::condition_variable changed;   // for the threads: the walk moved on, a place came free
    std::condition_variable ready;     // for the walk: what it waits for is there
    // Guarded by `lock`.
    size_t next = 0;          // the next unit a thread takes
    size_t current = 0;       // the unit the walk has got to
    unsigned staged = 0;      // staged descriptors open
    bool stop = false;
    // What the walk waits for: so many files of unit `current`.
    size_t awaited = 0;
    std::vector<std::thread> threads;
};

namespace {

constexpr size_t kFilesPerWake = 16;

// A thread's reader context: the POSIX file context first, so that the
// shipped open operation can take the whole record as its own.
struct Worker {
    CabPosixFiles files;
    ParallelWalk *walk;
    size_t unit;
    ParallelFile file;   // the file being decoded
    uint64_t written;    // its bytes so far
    bool active;         // a file of the unit is being decoded
    bool positioned;     // the copy has been sent to the unit's entries
};

// Handle of a file whose bytes are only counted: above any descriptor the
// process can have open.
constexpr int COUNT_ONLY_HANDLE = 0x7FFF0000;

int32_t WorkerWrite(void *context, int handle, const void *buffer, uint32_t count) {
    auto &w = *static_cast<Worker *>(context);
    if (handle != COUNT_ONLY_HANDLE && FdWriteFull(handle, buffer, count) != int32_t(count)) return -1;
    w.written += count;
    return int32_t(count);
}

// Gives a staged file's place back; wakes the threads only when one may
// be waiting for a place. Called with the lock held.
void FreePlace(ParallelWalk &pw) {
    if (pw.staged-- >= pw.stagedBudget) pw.changed.notify_all();
}

void DropStaged(ParallelWalk &pw, int &fd) {
    if (fd < 0) return;
    close(fd);
    fd = -1;
    std::lock_guard<std::mutex> hold(pw.lock);
    FreePlace(pw);
}

// Only after a failed write: the reader closes the output it gave up.
int WorkerClose(void *context, int handle) {
    auto &w = *static_cast<Worker *>(context);
    if (handle == w.file.fd) DropStaged(*w.walk, w.file.fd);
    return 0;
}

bool UnitWanted(ParallelWalk &pw, size_t unit) { return !pw.stop && !pw.units[unit].released; }

int WorkerCopy(Worker &w, const CabNotification &n) {
    ParallelWalk &pw = *w.walk;
    ParallelWalk::Unit &unit = pw.units[w.unit];
    if (n.iFolder != unit.what.folder) return 0;
    w.file = ParallelFile();
    w.file.name = n.string1;
    w.file.size = uint32_t(n.value);
    w.file.date = n.date;
    w.file.time = n.time;
    w.file.attribs = n.attribs;
    w.written = 0;
    {
        std::unique_lock<std::mutex> hold(pw.lock);
        if (pw.stagingFd >= 0 && w.file.size > 0)
            pw.changed.wait(hold, [&] {
                return !UnitWanted(pw, w.unit) || pw.staged < pw.stagedBudget || w.unit <= pw.current;
            });
        if (!UnitWanted(pw, w.unit)) return -1;
        if (pw.stagingFd >= 0 && w.file.size > 0) pw.staged++;
    }
    if (pw.stagingFd < 0 || w.file.size == 0) {
        w.active = true;
        return COUNT_ONLY_HANDLE;
    }
    // The staged file lives on the target's file system, so that it can be
    // linked into place rather than copied.
    int fd = OutputStagedFile(pw.stagingFd);
    if (fd < 0) {
        std::lock_guard<std::mutex> hold(pw.lock);
        FreePlace(pw);
        return -1;   // the walk decodes the rest of this folder itself
    }
    w.file.fd = fd;
    w.active = true;
    return fd;
}

int WorkerNotify(int kind, CabNotification *n) {
    Worker &w = *static_cast<Worker *>(n->userData);
    ParallelWalk &pw = *w.walk;
    switch (kind) {
    case CAB_NOTIFY_COPY_FILE:
        return WorkerCopy(w, *n);
    case CAB_NOTIFY_CLOSE_FILE: {
        // On a refusal the file stays active, and is dropped after the copy.
        std::lock_guard<std::mutex> hold(pw.lock);
        if (w.written != w.file.size || !UnitWanted(pw, w.unit)) return -1;
        w.file.staged = w.file.fd >= 0;
        pw.units[w.unit].files.push_back(w.file);
        w.file.fd = -1;
        w.active = false;
        if (w.unit == pw.current && pw.units[w.unit].files.size() == pw.awaited) pw.ready.notify_one();
        return 1;
    }
    case CAB_NOTIFY_ENUMERATE: {
        // Straight to the folder's entries, and no further than its last.
        const ParallelUnit &unit = pw.units[w.unit].what;
        if (!w.positioned && unit.tableOffset >= 0) {
            n->value = unit.tableOffset;
            n->iFolder = unit.entries;
        }
        w.positioned = true;
        return 0;
    }
    case CAB_NOTIFY_NEXT_CABINET:
        return -1;   // a unit's folder lies in its cabinet alone
    default:
        return 0;
    }
}

void WorkerRun(ParallelWalk *pw) {
    Worker w{};
    w.files = {pw->directoryFd, 0};
    w.walk = pw;
    w.file.fd = -1;
    CabIo io = *CabPosixIo();
    io.write = WorkerWrite;
    io.close = WorkerClose;
    CabError error{};
    CabReader *reader = CabReaderCreateEx(&io, &w, 1, &error);
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pw->lock);
            pw->changed.wait(hold, [&] {
                return pw->stop || pw->next >= pw->units.size() || pw->next <= pw->current + pw->window;
            });
            if (pw->stop || pw->next >= pw->units.size()) break;
            w.unit = pw->next++;
        }
        // Without a reader every unit ends at once with no files: the walk
        // decodes them all itself.
        w.positioned = false;
        if (reader) CabReaderCopy(reader, pw->units[w.unit].what.cabinet.c_str(), "", 0, WorkerNotify, nullptr, &w);
        if (w.active) DropStaged(*pw, w.file.fd);   // a file cut short
        w.active = false;
        std::lock_guard<std::mutex> hold(pw->lock);
        pw->units[w.unit].done = true;
        if (w.unit == pw->current) pw->ready.notify_one();
    }
    if (reader) CabReaderDestroy(reader);
}

// Closes a result's staged file unless it was taken over, and gives its
// place in the budget back. Called with the lock held.
void Untake(ParallelWalk &pw, ParallelFile &f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    if (f.staged) FreePlace(pw);
    f.staged = false;
}

// Closes the staged files of a unit the walk has passed. Called with the
// lock held.
void Release(ParallelWalk &pw, ParallelWalk::Unit &unit) {
    if (unit.released) return;
    unit.released = true;
    for (ParallelFile &f : unit.files) Untake(pw, f);
}

}  // namespace

ParallelWalk *ParallelWalkStart(std::vector<ParallelUnit> units, unsigned threads, int directoryFd,
                                int stagingFd) {
    auto *pw = new ParallelWalk;
    for (ParallelUnit &u : units) {
        pw->index[{u.copy, u.folder}] = pw->units.size();
        pw->units.push_back({std::move(u), {}, false, false});
    }
    pw->directoryFd = directoryFd;
    pw->stagingFd = stagingFd;
    // A thread on every processor leaves processors idle at the end, while
    // the last folders of the others finish one by one. One thread more
    // than there are processors shares them out, and they stay busy to the
    // end; with fewer threads than processors, as many as asked.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = threads >= processors ? threads + 1 : threads;
    pw->window = 2 * size_t(workers);
    // Staged files hold descriptors: as many as the limit allows (raised to
    // its ceiling), less the two cabinet descriptors of each reader and a
    // margin for the tree and the rest.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
            getrlimit(RLIMIT_NOFILE, &limit);
        }
        rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_cur, 65536);
        const rlim_t margin = 128 + 2 * rlim_t(workers + 1);
        pw->stagedBudget = usable > margin ? unsigned(usable - margin) : 0;
    }
    for (unsigned i = 0; i < workers; i++) pw->threads.emplace_back(WorkerRun, pw);
    return pw;
}

ParallelFile *ParallelWalkTake(ParallelWalk *pw, uint32_t copy, const std::string &cabinet, uint16_t folder,
                               uint32_t ordinal, const CabNotification &n) {
    auto found = pw->index.find({copy, folder});
    if (found == pw->index.end()) return nullptr;
    const size_t u = found->second;
    ParallelWalk::Unit &unit = pw->units[u];
    if (unit.what.cabinet != cabinet) return nullptr;
    std::unique_lock<std::mutex> hold(pw->lock);
    if (u > pw->current) {
        for (size_t i = pw->current; i < u; i++) Release(*pw, pw->units[i]);
        pw->current = u;
        pw->changed.notify_all();
    }
    if (unit.released) return nullptr;
    // Once the walk has caught up with the thread it waits for a few files
    // at a time rather than being woken for each.
    if (unit.files.size() <= ordinal && !unit.done) {
        pw->awaited = ordinal + 1 + kFilesPerWake;
        pw->ready.wait(hold, [&] { return unit.files.size() >= pw->awaited || unit.done || unit.released; });
        pw->awaited = 0;
    }
    if (unit.files.size() <= ordinal) return nullptr;
    ParallelFile &f = unit.files[ordinal];
    // The same entry as the walk's reader sees, or none of it is used.
    if (f.name != n.string1 || f.size != uint32_t(n.value) || f.date != n.date || f.time != n.time ||
        f.attribs != n.attribs)
        return nullptr;
    return &f;
}

void ParallelWalkTaken(ParallelWalk *pw, ParallelFile &file) {
    std::lock_guard<std::mutex> hold(pw->lock);
    Untake(*pw, file);
}

void ParallelWalkStop(ParallelWalk *pw) {
    if (!pw) return;
    {
        std::lock_guard<std::mutex> hold(pw->lock);
        pw->stop = true;
        pw->changed.notify_all();
    }
    for (std::thread &t : pw->threads) t.join();
    for (ParallelWalk::Unit &unit : pw->units) Release(*pw, unit);
    delete pw;
}
