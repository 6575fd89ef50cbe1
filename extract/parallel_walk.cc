// The threads that decode folders ahead of the walk. Each takes the next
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
//
// Threads stop early (the rest left to the walk) when the user cancels, when
// the walk sheds them for want of space, and start no further unit once a
// staged file met a full file system.
#include "extract/parallel_walk.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/fd_io.h"
#include "extract/cabinet_reads.h"

struct ParallelWalk {
    struct Unit {
        ParallelUnit what;
        std::deque<ParallelFile> files;   // deque: the walk holds pointers into it
        bool done = false;                // no more files will come
        bool released = false;            // the walk has passed it
    };
    std::vector<Unit> units;
    std::map<std::pair<uint32_t, uint16_t>, size_t> index;   // (copy, folder) -> unit
    ParallelSource source;
    OutputStaging staging;
    const std::atomic<int32_t> *cancel = nullptr;
    // Set once: the threads are to stop (the walk stops or sheds them), or
    // a staged file found the file system full (no further unit starts).
    std::atomic<bool> halt{false};
    std::atomic<bool> spaceShort{false};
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
    bool shed = false;        // results are given no more
    unsigned running = 0;     // threads not yet ended
    // What the walk waits for: so many files of unit `current`.
    size_t awaited = 0;
    std::vector<std::thread> threads;
};

namespace {

constexpr size_t kFilesPerWake = 16;

// A thread's reader context: the cabinets come through `reads` or
// `memory`, whose tables pass the output handles on to the worker's own
// operations.
struct Worker {
    CabinetReads reads;
    CabMemoryFiles memory{};
    ParallelWalk *walk = nullptr;
    size_t unit = 0;
    ParallelFile file;         // the file being decoded
    uint64_t written = 0;      // its bytes so far
    bool active = false;       // a file of the unit is being decoded
    bool positioned = false;   // the copy has been sent to the unit's entries
};

bool Halted(const ParallelWalk &pw) {
    return pw.halt.load(std::memory_order_relaxed) || (pw.cancel && pw.cancel->load(std::memory_order_relaxed));
}

// Handle of a file whose bytes are only counted: above any descriptor the
// process can have open.
constexpr int COUNT_ONLY_HANDLE = 0x7FFF0000;

int32_t WorkerWrite(void *context, int handle, const void *buffer, uint32_t count) {
    auto &w = *static_cast<Worker *>(context);
    if (Halted(*w.walk)) return -1;
    if (handle != COUNT_ONLY_HANDLE && FdWriteFull(handle, buffer, count) != int32_t(count)) {
        if (errno == ENOSPC || errno == EDQUOT) w.walk->spaceShort.store(true);
        return -1;
    }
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

int WorkerNoOpen(void *, const char *, int, int) { return -1; }
int32_t WorkerNoRead(void *, int, void *, uint32_t) { return -1; }
int32_t WorkerNoSeek(void *, int, int32_t, int) { return -1; }

// What a thread's reader does with the outputs it is given: the staged
// files and the count-only handle. Cabinets come from the table in front.
const CabIo kWorkerOutputs{nullptr, nullptr, WorkerNoOpen, WorkerNoRead, WorkerWrite, WorkerClose, WorkerNoSeek};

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
    if (Halted(pw)) return -1;
    const bool staging = pw.staging.targetFd >= 0 && w.file.size > 0;
    {
        std::unique_lock<std::mutex> hold(pw.lock);
        if (staging)
            pw.changed.wait(hold, [&] {
                return !UnitWanted(pw, w.unit) || pw.staged < pw.stagedBudget || w.unit <= pw.current;
            });
        if (!UnitWanted(pw, w.unit)) return -1;
        if (staging) pw.staged++;
    }
    if (!staging) {
        w.file.counted = true;
        w.active = true;
        return COUNT_ONLY_HANDLE;
    }
    // The staged file lives on the target's file system, so that it can be
    // linked into place rather than copied, and has its final mode.
    int fd = OutputStagedFile(pw.staging, n.attribs);
    if (fd < 0) {
        if (errno == ENOSPC || errno == EDQUOT) pw.spaceShort.store(true);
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
        // A staged file gets its mode and times here, off the walk's thread.
        const uint16_t attribs = uint16_t(n->attribs | (n->value == 1 ? CAB_ATTR_RUN_AFTER_EXTRACT : 0));
        if (w.written != w.file.size || Halted(pw) ||
            (w.file.fd >= 0 && !OutputStagedSeal(pw.staging, w.file.fd, n->date, n->time, attribs)))
            return -1;
        std::lock_guard<std::mutex> hold(pw.lock);
        if (!UnitWanted(pw, w.unit)) return -1;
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
    Worker w;
    w.walk = pw;
    const CabIo *io;
    void *context;
    if (pw->source.memory) {
        w.memory.files = pw->source.memory;
        w.memory.count = 1;
        w.memory.other = &kWorkerOutputs;
        w.memory.otherContext = &w;
        io = CabMemoryIo();
        context = &w.memory;
    } else {
        w.reads.directory = pw->source.directoryFd;
        w.reads.other = &kWorkerOutputs;
        w.reads.otherContext = &w;
        io = CabinetReadsIo();
        context = &w.reads;
    }
    CabError error{};
    CabReader *reader = CabReaderCreateEx(io, context, 1, &error);
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pw->lock);
            // Short of space, no unit is begun before the walk gets to it.
            pw->changed.wait(hold, [&] {
                if (pw->stop || pw->next >= pw->units.size() || Halted(*pw)) return true;
                return pw->next <= pw->current + (pw->spaceShort.load() ? 0 : pw->window);
            });
            if (pw->stop || pw->next >= pw->units.size() || Halted(*pw)) break;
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
    CabinetReadsRelease(w.reads);
    // A unit no thread is left to take is the walk's to decode.
    std::lock_guard<std::mutex> hold(pw->lock);
    pw->running--;
    pw->ready.notify_one();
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

ParallelWalk *ParallelWalkStart(std::vector<ParallelUnit> units, const ParallelOptions &options) {
    auto *pw = new ParallelWalk;
    for (ParallelUnit &u : units) {
        pw->index[{u.copy, u.folder}] = pw->units.size();
        pw->units.push_back({std::move(u), {}, false, false});
    }
    pw->source = options.source;
    pw->staging = options.staging;
    pw->cancel = options.cancel;
    const unsigned threads = options.threads;
    // A thread on every processor leaves processors idle at the end, while
    // the last folders of the others finish one by one. One thread more
    // than there are processors shares them out, and they stay busy to the
    // end; with fewer threads than processors, as many as asked.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = threads >= processors ? threads + 1 : threads;
    pw->window = 2 * size_t(workers);
    // Staged files hold descriptors: as many as the limit allows (raised to
    // its ceiling), less the cabinet descriptor of each thread, the two of
    // the walk's reader and a margin for the tree and the rest.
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
    pw->running = workers;
    for (unsigned i = 0; i < workers; i++) pw->threads.emplace_back(WorkerRun, pw);
    return pw;
}

namespace {

// Stops the threads and waits for them.
void Halt(ParallelWalk &pw) {
    {
        std::lock_guard<std::mutex> hold(pw.lock);
        pw.stop = true;
        pw.halt.store(true);
        pw.changed.notify_all();
    }
    for (std::thread &t : pw.threads) t.join();
    pw.threads.clear();
}

}  // namespace

ParallelFile *ParallelWalkTake(ParallelWalk *pw, uint32_t copy, const std::string &cabinet, uint16_t folder,
                               uint32_t ordinal, const CabNotification &n) {
    auto found = pw->index.find({copy, folder});
    if (found == pw->index.end()) return nullptr;
    const size_t u = found->second;
    ParallelWalk::Unit &unit = pw->units[u];
    if (unit.what.cabinet != cabinet) return nullptr;
    std::unique_lock<std::mutex> hold(pw->lock);
    if (pw->shed) return nullptr;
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
        pw->ready.wait(hold, [&] {
            return unit.files.size() >= pw->awaited || unit.done || unit.released || (u >= pw->next && !pw->running);
        });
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

bool ParallelWalkShed(ParallelWalk *pw) {
    if (!pw || pw->shed) return false;
    Halt(*pw);
    std::lock_guard<std::mutex> hold(pw->lock);
    pw->shed = true;
    for (ParallelWalk::Unit &unit : pw->units) Release(*pw, unit);
    return true;
}

void ParallelWalkStop(ParallelWalk *pw) {
    if (!pw) return;
    Halt(*pw);
    {
        std::lock_guard<std::mutex> hold(pw->lock);
        for (ParallelWalk::Unit &unit : pw->units) Release(*pw, unit);
    }
    delete pw;
}
