// The steps BuildCabinetsTo takes, one file each: the files are tried for
// compressibility (classify.cc), grouped into folders (grouping.cc), each
// folder encoded with its blocks checked (encode_run.cc) on worker threads
// (encode_pool.cc), and placed in the plan and written one after the other
// in file order (placing.cc). Not part of the writer's public interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "writer/cab_plan.h"

namespace cabwriter {

// Threads: the number the options ask for (0: one per core), and fn(context,
// i) for i in [0, count) on that many threads.
unsigned ThreadCount(const CabWriterOptions &o);
void ParallelFor(size_t count, unsigned threads, void (*fn)(void *, size_t), void *context);

// Step 1: which files go into stored folders of their own, and which of
// them repeat an earlier one.
struct Classified {
    std::vector<uint8_t> incompressible;   // per file
    std::vector<size_t> twinOf;            // per file: SIZE_MAX, or the file it repeats
};
bool ClassifyFiles(const std::vector<CabWriterFile> &files, const CabWriterOptions &options, Classified &out,
                   std::string &error);

// Step 2: the group that begins with file `i`: the files up to `limit`
// bytes of input (see GroupLimit), or the one incompressible file.
bool NextGroup(const Layout &L, const std::vector<uint8_t> &incompressible, size_t i, uint64_t limit, Group &g,
               std::string &error);
// Every group of a build, decided before any is encoded. A copy joins the
// group of the file it repeats.
bool GroupFiles(const Layout &L, const Classified &classified, std::vector<Group> &groups, std::string &error);
// The groups that replace `cut` once its first `keep` files are all that
// fit: those files, then the rest in groups of about what a cabinet holds
// (RegroupLimit of the cut run).
bool RegroupCut(const Layout &L, const std::vector<uint8_t> &incompressible, const Group &cut, size_t keep,
                uint64_t limit, std::vector<Group> &parts, std::string &error);

// Step 3: a run's blocks, its input read from the files in slices and each
// block checked as it arrives. A stored run gets only their sizes.
bool EncodeRun(const Layout &L, Run &run, const EncoderOptions &encoder, std::string &error);
// Bytes [at, at + size) of a run's stream, read from its files.
bool ReadStored(const Layout &L, const Run &run, uint64_t at, uint8_t *out, size_t size, std::string &error);

// The worker threads encode the groups of `queue`, the order in which the
// placing thread takes them, starting only those within `window` of its
// front; each result waits in its task. The placing thread may put groups
// at the front (the parts of a folder cut at a cabinet boundary), which
// the workers then take before those further back.
struct EncodeTask {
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
    std::deque<EncodeTask> tasks;   // by id; a task stays in place while others are added
    std::deque<size_t> queue;       // ids not yet taken, in placing order
    size_t window = 1;
    bool stop = false;
    std::atomic<uint64_t> done{0};   // input bytes encoded, all threads
    std::vector<std::thread> threads;
};

// Starts the workers for `groups` groups of folders of type `typeCompress`.
void PoolStart(EncodePool &pool, const Layout &L, uint16_t typeCompress, size_t groups);
// Queues groups in their order, before everything queued (front) or after.
void PoolQueue(EncodePool &pool, const std::vector<Group> &groups, bool counted, bool front);
// Takes the group at the front of the queue once it is encoded, reporting
// progress meanwhile; false when the queue is empty (`error` empty) or the
// group failed.
bool PoolTake(EncodePool &pool, Group &group, Run &run, std::string &error);
void PoolStop(EncodePool &pool);
// Passes the input encoded so far to the options' progress callback.
void ReportProgress(const CabWriterOptions &o, uint64_t done);

// Step 4: the placed blocks and the full cabinets go to the sink.
struct Writer {
    Layout *layout = nullptr;
    const CabWriterSink *sink = nullptr;
    uint32_t open = 0;             // first cabinet not yet written whole
    uint64_t written = 0;          // data bytes of cabinet `open` written so far, to check the plan
    uint64_t reservedTables = 0;   // single cabinet: where its data begins
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> header;
};

// Places the queued groups in order, and writes each placed block and each
// full cabinet.
bool PlaceAll(Writer &w, EncodePool &pool, const std::vector<uint8_t> &incompressible, std::string &error);
// Writes the tables of cabinet `k` and, in a set, its data from the spool;
// `last` ends the set.
bool CloseCabinet(Writer &w, uint32_t k, bool last, std::string &error);

// File operations the writer's steps share: a file without a name in
// `dir` (gone when closed, whatever ends the process), and whole writes and
// reads at an offset, failing with a message that names `what`.
int CreateAnonymousFile(const std::string &dir, std::string &error);
bool WriteFully(int fd, uint64_t offset, const uint8_t *bytes, size_t size, const std::string &what,
                std::string &error);
bool ReadFully(int fd, uint64_t offset, uint8_t *bytes, size_t size, const std::string &what, std::string &error);

}  // namespace cabwriter
