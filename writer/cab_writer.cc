// Builds cabinets in steps: the files are tried for compressibility, grouped
// into folders, the folders encoded on worker threads, and placed in the plan
// one after the other in file order; each placed block is written at once and
// each cabinet's tables as soon as it is full. What decides the bytes (the
// groups, the encoders' output, the placing) never depends on the threads'
// timing, so any number of threads gives the same cabinets.
//
// Memory stays flat: an encoder reads its folder's input from the files in
// slices and keeps only its window of it; at most one folder per thread and
// one more wait encoded for their turn, each with at most the grouping
// limit of input (a folder beyond it, one large file, has its compressed
// blocks wait in a file without a name); and a stored folder is never held
// at all (its blocks are read from the files as they are written).
#include "writer/cab_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "codecs/codec.h"
#include "writer/cab_plan.h"
#include "writer/source_files.h"

namespace {

using cabfmt::MAX_COUNT;
constexpr uint64_t kSingleFolderStream = uint64_t(MAX_COUNT) * CODEC_MAX_BLOCK_SIZE;
// In a set, the files after a folder cut at a cabinet boundary are grouped
// by this many times the input a cabinet is expected to hold (at the cut
// folder's ratio): too little ends folders early (a new folder loses the
// compressor's history), too much has them cut and encoded again.
constexpr double kOvershoot = 2.0;
// The spool is copied into a cabinet in pieces of this size.
constexpr size_t kCopyChunk = 1 << 20;

unsigned ThreadCount(const CabWriterOptions &o) {
    if (o.threads) return o.threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs fn(context, i) for i in [0, count) on `threads` threads.
void ParallelFor(size_t count, unsigned threads, void (*fn)(void *, size_t), void *context) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;) fn(context, i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(threads, count); t++) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
}

// Step 1: which files go into stored folders of their own, and which of
// them repeat an earlier one.
struct Classify {
    const std::vector<CabWriterFile> *files;
    std::vector<size_t> candidates;
    std::vector<uint8_t> incompressible;   // per file
    std::vector<std::string> errors;       // per candidate
};

void ClassifyOne(void *context, size_t i) {
    auto *c = static_cast<Classify *>(context);
    const size_t file = c->candidates[i];
    bool incompressible = false;
    if (SourceIncompressible((*c->files)[file], incompressible, c->errors[i])) c->incompressible[file] = incompressible;
}

struct Classified {
    std::vector<uint8_t> incompressible;   // per file
    std::vector<size_t> twinOf;            // per file: SIZE_MAX, or the file it repeats
};

// Copies of a file that no longer goes into a stored folder go with it
// into the method's folder: afterwards every copy's first file is marked.
void DropOrphanCopies(Classified &c) {
    for (size_t i = 0; i < c.twinOf.size(); i++) {
        if (c.twinOf[i] == SIZE_MAX || c.incompressible[c.twinOf[i]]) continue;
        c.incompressible[i] = 0;
        c.twinOf[i] = SIZE_MAX;
    }
}

// A stored folder ends the method's folder before it: the files after it
// begin without the history of those before. That pays for a large file;
// a run of small marked files between two compressible files stays in the
// method's folder instead. (Copies take no place in the folders' order.)
void KeepFoldersWhole(const std::vector<CabWriterFile> &files, Classified &c) {
    const size_t n = files.size();
    auto inOrder = [&](size_t i) { return c.twinOf[i] == SIZE_MAX; };
    auto smallMarked = [&](size_t i) {
        return c.incompressible[i] && CabWriterFileSize(files[i]) < CAB_WRITER_STORED_ALONE;
    };
    size_t before = SIZE_MAX;   // the file before the run
    for (size_t i = 0; i < n;) {
        if (!inOrder(i) || !smallMarked(i)) {
            if (inOrder(i)) before = i;
            i++;
            continue;
        }
        size_t after = i;   // the file after the run, or n
        while (after < n && (!inOrder(after) || smallMarked(after))) after++;
        if (before != SIZE_MAX && !c.incompressible[before] && after < n && !c.incompressible[after])
            for (size_t k = i; k < after; k++)
                if (inOrder(k)) c.incompressible[k] = 0;
        i = after;
    }
}

bool ClassifyFiles(const std::vector<CabWriterFile> &files, const CabWriterOptions &options, Classified &out,
                   std::string &error) {
    Classify c{&files, {}, std::vector<uint8_t>(files.size(), 0), {}};
    if (options.storeIncompressible && options.encoder.method != CAB_COMP_NONE)
        for (size_t i = 0; i < files.size(); i++)
            if (CabWriterFileSize(files[i]) >= CAB_WRITER_TRIAL_MIN) c.candidates.push_back(i);
    c.errors.resize(c.candidates.size());
    ParallelFor(c.candidates.size(), ThreadCount(options), ClassifyOne, &c);
    for (const std::string &e : c.errors) {   // the first failure in file order
        if (!e.empty()) {
            error = e;
            return false;
        }
    }
    // Copies of one incompressible content (the same compressed file
    // shipped twice) share one stored folder, which a reader reads again
    // for each copy at the cost of a read. In a set a copy could land in a
    // later cabinet than its folder, so there every copy is stored.
    out.twinOf.assign(files.size(), SIZE_MAX);
    if (options.maxCabinetSize == 0 && !SourceTwins(files, c.incompressible, out.twinOf, error)) return false;
    // A window beyond the trial's (a method's own choice of window) reaches
    // other repetition across files.
    if (CabMethodOf(options.encoder.method)->windowHighest &&
        !SourceRepeatsNearby(files, uint64_t(1) << options.encoder.windowBits, c.incompressible, out.twinOf, error))
        return false;
    out.incompressible = std::move(c.incompressible);
    DropOrphanCopies(out);
    KeepFoldersWhole(files, out);
    DropOrphanCopies(out);
    return true;
}

// Step 2: consecutive files that make one folder.
struct Group {
    size_t first, end;
    bool stored;
    std::vector<size_t> twins;   // files whose entries share a stored file's data
};

// Largest input of one folder: a single cabinet addresses at most MAX_COUNT
// blocks of a folder and no more bytes than it may hold.
uint64_t HardFolderLimit(const Layout &L) {
    return L.set ? 0xFFFFFFFFu : std::min(kSingleFolderStream, L.capacity);
}

// The group that begins with file `i`: the files up to `limit` bytes of
// input, or the one incompressible file.
bool NextGroup(const Layout &L, const std::vector<uint8_t> &incompressible, size_t i, uint64_t limit, Group &g,
               std::string &error) {
    const std::vector<CabWriterFile> &files = *L.files;
    const uint64_t hardLimit = HardFolderLimit(L);
    limit = std::min(limit, hardLimit);
    if (L.options->maxFolderSize) limit = std::min(limit, L.options->maxFolderSize);
    size_t j = i;
    uint64_t stream = 0;
    do {
        if (CabWriterFileSize(files[j]) > hardLimit) {
            error = "'" + files[j].name + "' is too large for one cabinet (at most " + std::to_string(hardLimit) +
                    " bytes); write a cabinet set instead";
            return false;
        }
        stream += CabWriterFileSize(files[j]);
        j++;
    } while (!incompressible[i] && j < files.size() && !incompressible[j] && j - i < MAX_COUNT &&
             stream + CabWriterFileSize(files[j]) <= limit);
    g = {i, j, L.options->encoder.method == CAB_COMP_NONE || incompressible[i], {}};
    return true;
}

// Step 2 for a single cabinet: every group, decided before any is encoded.
// A copy joins the group of the file it repeats, which ClassifyFiles left
// marked: a stored group of that one file.
bool GroupFiles(const Layout &L, const Classified &classified, std::vector<Group> &groups, std::string &error) {
    const size_t n = L.files->size();
    std::vector<std::vector<size_t>> copies(n);
    for (size_t j = 0; j < n; j++)
        if (classified.twinOf[j] != SIZE_MAX) copies[classified.twinOf[j]].push_back(j);
    for (size_t i = 0; i < n;) {
        if (classified.twinOf[i] != SIZE_MAX) {
            i++;
            continue;
        }
        groups.emplace_back();
        if (!NextGroup(L, classified.incompressible, i, UINT64_MAX, groups.back(), error)) return false;
        groups.back().twins = std::move(copies[i]);
        i = groups.back().end;
    }
    return true;
}

Run MakeRun(const Layout &L, const Group &g, uint16_t typeCompress) {
    Run run;
    run.stored = g.stored;
    run.typeCompress = g.stored ? CAB_COMP_NONE : typeCompress;
    for (size_t k = g.first; k < g.end; k++) {
        const CabWriterFile &f = (*L.files)[k];
        run.files.push_back({k, uint32_t(run.streamSize), uint32_t(CabWriterFileSize(f)), EntryBytes(f)});
        run.streamSize += CabWriterFileSize(f);
    }
    for (size_t k : g.twins)   // the one file's copies, at its offset
        run.files.push_back({k, 0, uint32_t(CabWriterFileSize((*L.files)[k])), EntryBytes((*L.files)[k])});
    return run;
}

// Bytes [at, at + size) of a run's stream, read from its files.
bool ReadStored(const Layout &L, const Run &run, uint64_t at, uint8_t *out, size_t size, std::string &error) {
    // From the first file at the last offset not beyond `at`: the copies
    // of a stored file follow it at its offset, and it is the one read.
    const auto past = std::upper_bound(run.files.begin(), run.files.end(), at,
                                       [](uint64_t v, const RunFile &rf) { return v < rf.offset; });
    const uint32_t from = std::prev(past)->offset;
    auto f = std::partition_point(run.files.begin(), past, [&](const RunFile &rf) { return rf.offset < from; });
    for (; size > 0; ++f) {
        if (f == run.files.end()) {
            error = "internal error: read beyond a folder";
            return false;
        }
        const uint64_t in = at - f->offset;
        if (in >= f->size) continue;   // empty files, or the one just finished
        const size_t n = size_t(std::min<uint64_t>(size, f->size - in));
        if (!SourceRead((*L.files)[f->index], -1, in, out, n, error)) return false;
        at += n;
        out += n;
        size -= n;
    }
    return true;
}

// Where a run's encoder reads its stream and puts its blocks. A buggy
// encoder must not produce a cabinet the reader rejects, so every block is
// checked as it arrives.
struct RunStream {
    const Layout *layout;
    Run *run;
    uint32_t bound;     // largest compressed block
    uint64_t covered;   // input bytes of the blocks so far
    bool spool;         // blocks go to run->spooled
};

bool ReadRunStream(void *context, uint64_t offset, uint8_t *out, size_t size, std::string &error) {
    const auto *s = static_cast<const RunStream *>(context);
    return ReadStored(*s->layout, *s->run, offset, out, size, error);
}

bool PutRunBlock(void *context, EncodedBlock &&block, std::string &error) {
    auto *s = static_cast<RunStream *>(context);
    Run &run = *s->run;
    const bool ok = block.uncompressedSize >= 1 && block.uncompressedSize <= CODEC_MAX_BLOCK_SIZE &&
                    !block.data.empty() && block.data.size() <= s->bound &&
                    (run.typeCompress != CAB_COMP_NONE || block.data.size() == block.uncompressedSize) &&
                    s->covered + block.uncompressedSize <= run.streamSize;
    if (!ok) {
        error = "the encoder produced an invalid block";
        return false;
    }
    s->covered += block.uncompressedSize;
    if (!s->spool) {
        run.blocks.push_back(std::move(block));
        return true;
    }
    SpooledBlocks &spooled = run.spooled;
    if (spooled.fd < 0 && (spooled.fd = CreateAnonymousFile(s->layout->options->spoolDirectory, error)) < 0)
        return false;
    if (!WriteFully(spooled.fd, spooled.at.back(), block.data.data(), block.data.size(), "the temporary file", error))
        return false;
    spooled.at.push_back(spooled.at.back() + block.data.size());
    run.blocks.push_back({{}, block.uncompressedSize});
    return true;
}

void RestartRun(void *context) {
    auto *s = static_cast<RunStream *>(context);
    s->covered = 0;
    s->run->blocks.clear();
    s->run->spooled.at.assign(1, 0);
}

// Input above which a folder's compressed blocks wait in a file rather than
// in memory: only a single file larger than the grouping limit makes such
// a folder.
uint64_t HeldFolderLimit(const CabWriterOptions &o) {
    return o.maxFolderSize ? std::min(o.maxFolderSize, CAB_WRITER_FOLDER_INPUT) : CAB_WRITER_FOLDER_INPUT;
}

// Step 3: a run's blocks, its input read from the files in slices. A
// stored run gets only their sizes.
bool EncodeRun(const Layout &L, Run &run, const EncoderOptions &encoder, std::string &error) {
    if (run.stored) {
        for (uint64_t pos = 0; pos < run.streamSize; pos += CODEC_MAX_BLOCK_SIZE)
            run.blocks.push_back({{}, uint32_t(std::min<uint64_t>(CODEC_MAX_BLOCK_SIZE, run.streamSize - pos))});
        return true;
    }
    if (run.streamSize == 0) return true;
    RunStream stream{&L, &run, std::min<uint32_t>(CabMethodBlockBound(*CabMethodOf(encoder.method)), 0xFFFF), 0,
                     run.streamSize > HeldFolderLimit(*L.options)};
    const FolderSource input{run.streamSize, ReadRunStream, &stream};
    const BlockSink output{PutRunBlock, RestartRun, &stream};
    std::string encodeError;
    if (!EncoderForMethod(encoder.method)(input, encoder, output, encodeError)) {
        error = encodeError.empty() ? "encoding failed" : encodeError;
        return false;
    }
    if (stream.covered != run.streamSize) {
        error = "the encoder's blocks do not cover the input";
        return false;
    }
    return true;
}

// The worker threads encode the groups of `queue`, the order in which the
// placing thread takes them, starting only those within `window` of its
// front; each result waits in its task. The placing thread may put groups
// at the front (the parts of a folder cut at a cabinet boundary), which
// the workers then take before those further back.
struct Task {
    Group group;
    bool counted;   // its input counts towards progress (not a second encoding)
    bool started = false, done = false, ok = false;
    Run run;
    std::string error;
};

struct EncodePool {
    const Layout *layout;
    uint16_t typeCompress;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;     // by id; a task stays in place while others are added
    std::deque<size_t> queue;   // ids not yet taken, in placing order
    size_t window = 1;
    bool stop = false;
    std::atomic<uint64_t> done{0};   // input bytes encoded, all threads
    std::vector<std::thread> threads;
};

struct WorkerProgress {
    EncodePool *pool;
    uint64_t last;
};

void OnWorkerProgress(void *context, uint64_t done) {
    auto *p = static_cast<WorkerProgress *>(context);
    if (done > p->last) p->pool->done += done - p->last;
    p->last = std::max(p->last, done);
}

// The first task within the window that no worker has started, or null.
Task *NextTask(EncodePool &pool) {
    for (size_t i = 0; i < std::min(pool.window, pool.queue.size()); i++)
        if (!pool.tasks[pool.queue[i]].started) return &pool.tasks[pool.queue[i]];
    return nullptr;
}

void Work(EncodePool *pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        Task *task = nullptr;
        pool->changed.wait(lock, [&] { return pool->stop || (task = NextTask(*pool)) != nullptr; });
        if (pool->stop) return;
        task->started = true;
        const Group group = task->group;
        const bool counted = task->counted;
        lock.unlock();
        Run run = MakeRun(*pool->layout, group, pool->typeCompress);
        EncoderOptions encoder = pool->layout->options->encoder;
        WorkerProgress progress{pool, 0};
        encoder.progress = counted ? OnWorkerProgress : nullptr;
        encoder.progressContext = &progress;
        std::string error;
        const bool ok = EncodeRun(*pool->layout, run, encoder, error);
        if (run.stored && counted)   // the copies of a stored file count as done with it
            for (const RunFile &f : run.files) pool->done += f.size;
        lock.lock();
        task->run = std::move(run);
        task->error = std::move(error);
        task->ok = ok;
        task->done = true;
        pool->changed.notify_all();
    }
}

void PoolStart(EncodePool &pool, const Layout &L, uint16_t typeCompress, size_t groups) {
    pool.layout = &L;
    pool.typeCompress = typeCompress;
    const unsigned threads = unsigned(std::min<size_t>(ThreadCount(*L.options), std::max<size_t>(groups, 1)));
    pool.window = threads + 1;
    for (unsigned t = 0; t < threads; t++) pool.threads.emplace_back(Work, &pool);
}

// Queues groups in their order, before everything queued (front) or after.
void PoolQueue(EncodePool &pool, const std::vector<Group> &groups, bool counted, bool front) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::vector<size_t> ids;
    for (const Group &g : groups) {
        ids.push_back(pool.tasks.size());
        Task task;
        task.group = g;
        task.counted = counted;
        pool.tasks.push_back(std::move(task));
    }
    pool.queue.insert(front ? pool.queue.begin() : pool.queue.end(), ids.begin(), ids.end());
    pool.changed.notify_all();
}

void PoolStop(EncodePool &pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stop = true;
    }
    pool.changed.notify_all();
    for (std::thread &t : pool.threads) t.join();
    pool.threads.clear();
}

void Report(const CabWriterOptions &o, uint64_t done) {
    if (o.encoder.progress) o.encoder.progress(o.encoder.progressContext, done);
}

// Takes the group at the front of the queue once it is encoded, reporting
// progress meanwhile; false when the queue is empty (`error` empty) or the
// group failed.
bool PoolTake(EncodePool &pool, Group &group, Run &run, std::string &error) {
    const CabWriterOptions &o = *pool.layout->options;
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (pool.queue.empty()) return false;
    Task &task = pool.tasks[pool.queue.front()];
    while (!task.done) {
        pool.changed.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        Report(o, pool.done);
        lock.lock();
    }
    pool.queue.pop_front();
    group = task.group;
    run = std::move(task.run);
    task.run = Run();
    if (!task.ok) error = std::move(task.error);
    pool.changed.notify_all();
    return task.ok;
}

// Step 4: the placed blocks and the full cabinets go to the sink.
struct Writer {
    Layout *layout = nullptr;
    const CabWriterSink *sink = nullptr;
    uint32_t open = 0;          // first cabinet not yet written whole
    uint64_t written = 0;       // data bytes of cabinet `open` written so far
    uint64_t reservedTables = 0;   // single cabinet: where its data begins
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> header;
};

bool WritePiece(Writer &w, const Run &run, const Piece &p, std::string &error) {
    const Layout &L = *w.layout;
    const uint8_t *bytes;
    if (run.stored) {
        w.buffer.resize(p.length);
        if (!ReadStored(L, run, p.streamStart + p.offset, w.buffer.data(), p.length, error)) return false;
        bytes = w.buffer.data();
    } else if (run.spooled.fd >= 0) {
        w.buffer.resize(p.length);
        if (!ReadFully(run.spooled.fd, run.spooled.at[p.block] + p.offset, w.buffer.data(), p.length,
                       "the temporary file", error))
            return false;
        bytes = w.buffer.data();
    } else {
        bytes = run.blocks[p.block].data.data() + p.offset;
    }
    DataHeader(L, bytes, p.length, p.cbUncomp, w.header);
    const CabWriterSink &s = *w.sink;
    void *c = s.context;
    bool ok = L.set ? s.spoolWrite(c, w.written, w.header.data(), w.header.size(), error) &&
                          s.spoolWrite(c, w.written + w.header.size(), bytes, p.length, error)
                    : s.write(c, w.reservedTables + w.written, w.header.data(), w.header.size(), error) &&
                          s.write(c, w.reservedTables + w.written + w.header.size(), bytes, p.length, error);
    w.written += w.header.size() + p.length;
    return ok;
}

// Writes the tables of cabinet `k` and, in a set, its data from the spool.
bool CloseCabinet(Writer &w, uint32_t k, bool last, std::string &error) {
    Layout &L = *w.layout;
    const CabWriterSink &s = *w.sink;
    CabinetPlan &c = L.cabinets[k];
    const uint64_t dataStart = DataStart(L, k, last);
    if (dataStart + c.dataBytes > L.capacity || c.dataBytes != w.written ||
        (!L.set && dataStart != w.reservedTables)) {
        error = "internal error: cabinet " + CabinetSetName(L.baseName, k) + " differs from its plan";
        return false;
    }
    if (L.set && !s.begin(s.context, k, CabinetSetName(L.baseName, k), error)) return false;
    SerialiseTables(L, k, last, w.buffer);
    if (!s.write(s.context, 0, w.buffer.data(), w.buffer.size(), error)) return false;
    for (uint64_t at = 0; L.set && at < c.dataBytes; at += kCopyChunk) {
        const size_t n = size_t(std::min<uint64_t>(kCopyChunk, c.dataBytes - at));
        w.buffer.resize(n);
        if (!s.spoolRead(s.context, at, w.buffer.data(), n, error) ||
            !s.write(s.context, dataStart + at, w.buffer.data(), n, error))
            return false;
    }
    if (!s.finish(s.context, dataStart + c.dataBytes, error)) return false;
    CabinetPlan().folders.swap(c.folders);
    std::vector<EntryPlan>().swap(c.entries);
    w.written = 0;
    return true;
}

// Writes the pieces the run just placed, and every cabinet it filled.
bool WritePlaced(Writer &w, const Run &run, std::string &error) {
    Layout &L = *w.layout;
    if (L.cabinets.size() > MAX_COUNT + 1u) {   // iCabinet is 16-bit
        error = "the set would need more than " + std::to_string(MAX_COUNT + 1u) +
                " cabinets; allow larger cabinets";
        return false;
    }
    for (uint32_t k = w.open; k < L.cabinets.size(); k++) {
        for (FolderPlan &f : L.cabinets[k].folders) {
            for (const Piece &p : f.pending)
                if (!WritePiece(w, run, p, error)) return false;
            f.pending.clear();
        }
        if (k + 1 < L.cabinets.size()) {
            if (!CloseCabinet(w, k, false, error)) return false;
            w.open = k + 1;
        }
    }
    return true;
}

// Places the queued groups in order, and writes each placed block and each
// full cabinet. A group that meets a cabinet boundary with files not yet
// begun (only in a set) is cut: the files that began go back to the front
// of the queue as a group of their own, to be encoded again, and the rest
// follow as groups of about what a cabinet holds, so that a small cabinet
// size does not have each long group cut and encoded again many times.
// Everything depends on the encoded sizes alone, never on the timing.
bool PlaceAll(Writer &w, EncodePool &pool, const std::vector<uint8_t> &incompressible, std::string &error) {
    Layout &L = *w.layout;
    for (uint32_t serial = 0;;) {
        Group g;
        Run run;
        if (!PoolTake(pool, g, run, error)) return error.empty();
        run.serial = serial;
        size_t keep = 0;
        const Placed placed = PlaceRun(L, run, keep, error);
        if (placed == Placed::kError) return false;
        if (placed == Placed::kOk) {
            if (!WritePlaced(w, run, error)) return false;
            serial++;
            Report(*L.options, pool.done);
            continue;
        }
        uint64_t compressed = 0;
        for (size_t b = 0; b < run.blocks.size(); b++) compressed += BlockBytes(run, b);
        const double ratio = std::max(1.0, double(run.streamSize) / double(std::max<uint64_t>(compressed, 1)));
        const uint64_t aim = uint64_t(double(L.capacity) * ratio * kOvershoot) + CODEC_MAX_BLOCK_SIZE;
        std::vector<Group> parts{{g.first, g.first + keep, g.stored, {}}};
        for (size_t i = parts.back().end; i < g.end; i = parts.back().end) {
            parts.emplace_back();
            if (!NextGroup(L, incompressible, i, aim, parts.back(), error)) return false;
            parts.back().end = std::min(parts.back().end, g.end);
        }
        PoolQueue(pool, parts, false, true);
    }
}

}  // namespace

bool BuildCabinetsTo(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                     const std::string &baseName, const CabWriterSink &sink, std::string &error) {
    if (!EncoderForMethod(options.encoder.method)) {
        error = "unknown compression method " + std::to_string(options.encoder.method);
        return false;
    }
    Layout L;
    Classified classified;
    std::vector<Group> groups;
    if (!LayoutStart(L, files, options, baseName, error) || !ClassifyFiles(files, options, classified, error) ||
        !GroupFiles(L, classified, groups, error))
        return false;

    Writer w;
    w.layout = &L;
    w.sink = &sink;
    if (!L.set) {
        // One folder a group, and every file's entry: the tables are known.
        w.reservedTables = LayoutOverhead(L, 0) + uint64_t(groups.size()) * L.folderBytes;
        for (const CabWriterFile &f : files) w.reservedTables += EntryBytes(f);
        if (!sink.begin(sink.context, 0, L.baseName, error)) return false;
    }
    EncodePool pool;
    PoolStart(pool, L, EncoderTypeCompress(options.encoder), groups.size());
    PoolQueue(pool, groups, true, false);
    bool ok = PlaceAll(w, pool, classified.incompressible, error);
    PoolStop(pool);
    for (; ok && w.open + 1 < L.cabinets.size(); w.open++) ok = CloseCabinet(w, w.open, false, error);
    return ok && CloseCabinet(w, w.open, true, error);
}

namespace {

// The in-memory sink of BuildCabinets.
struct MemorySink {
    std::vector<CabWriterCabinet> *cabinets;
    std::vector<uint8_t> spool;
};

bool PutAt(std::vector<uint8_t> &to, uint64_t offset, const uint8_t *bytes, size_t size) {
    if (to.size() < offset + size) to.resize(size_t(offset + size));
    std::copy(bytes, bytes + size, to.begin() + ptrdiff_t(offset));
    return true;
}

bool MemoryBegin(void *context, uint32_t, const std::string &name, std::string &) {
    static_cast<MemorySink *>(context)->cabinets->push_back({name, {}});
    return true;
}

bool MemoryWrite(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &) {
    return PutAt(static_cast<MemorySink *>(context)->cabinets->back().bytes, offset, bytes, size);
}

bool MemoryFinish(void *context, uint64_t size, std::string &error) {
    if (static_cast<MemorySink *>(context)->cabinets->back().bytes.size() == size) return true;
    error = "internal error: a cabinet is not the size of its plan";
    return false;
}

bool MemorySpoolWrite(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &) {
    return PutAt(static_cast<MemorySink *>(context)->spool, offset, bytes, size);
}

bool MemorySpoolRead(void *context, uint64_t offset, uint8_t *bytes, size_t size, std::string &) {
    const std::vector<uint8_t> &spool = static_cast<MemorySink *>(context)->spool;
    std::copy(spool.begin() + ptrdiff_t(offset), spool.begin() + ptrdiff_t(offset + size), bytes);
    return true;
}

}  // namespace

bool BuildCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &baseName, std::vector<CabWriterCabinet> &cabinets, std::string &error) {
    cabinets.clear();
    MemorySink memory{&cabinets, {}};
    const CabWriterSink sink{MemoryBegin, MemoryWrite, MemoryFinish, MemorySpoolWrite, MemorySpoolRead, &memory};
    CabWriterOptions o = options;
    if (o.spoolDirectory.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        o.spoolDirectory = tmp && *tmp ? tmp : "/tmp";
    }
    if (BuildCabinetsTo(files, o, baseName, sink, error)) return true;
    cabinets.clear();
    return false;
}
