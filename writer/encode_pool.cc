// The writer's threads: a parallel loop for the trial compressions, and the
// pool of workers that encode the groups of folders ahead of the placing
// thread.
#include <algorithm>
#include <chrono>

#include "writer/build_steps.h"

namespace cabwriter {

// Uses the options' thread count when it is nonzero; otherwise the hardware's count, which may be
// reported as 0 and is then raised to 1.
unsigned ThreadCount(const CabWriterOptions &o) {
    if (o.threads) return o.threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

// The calling thread is a worker too, and the call returns only after every index below count has
// been passed to fn once. With count 0, no thread starts and fn is never called.
void ParallelFor(size_t count, unsigned threads, void (*fn)(void *, size_t), void *context) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic post-increment hands each index to exactly one thread; a thread stops at its
        // first index at or past count.
        for (size_t i; (i = next++) < count;) fn(context, i);
    };
    std::vector<std::thread> pool;
    // t starts at 1 because the caller runs work() itself: threads 4 and count 2 start one extra
    // thread.
    for (unsigned t = 1; t < std::min<size_t>(threads, count); t++) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
}

namespace {

struct WorkerProgress {
    EncodePool *pool;
    uint64_t last;
};

// The encoder reports a total for its own run, so only the increase over the last report is added
// to the pool's shared total; a repeated or smaller report adds nothing.
void OnWorkerProgress(void *context, uint64_t done) {
    auto *p = static_cast<WorkerProgress *>(context);
    if (done > p->last) p->pool->done += done - p->last;
    p->last = std::max(p->last, done);
}

// The first task within the window that no worker has started, or null.
EncodeTask *NextTask(EncodePool &pool) {
    // Only the first `window` queued tasks may start, which keeps workers at most a few groups
    // ahead of the thread taking results.
    for (size_t i = 0; i < std::min(pool.window, pool.queue.size()); i++)
        if (!pool.tasks[pool.queue[i]].started) return &pool.tasks[pool.queue[i]];
    return nullptr;
}

// Each worker holds the mutex only to pick a task and to publish its result, and encodes with it
// released. Once stop is set, a waiting worker returns without starting any further queued task.
void Work(EncodePool *pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        EncodeTask *task = nullptr;
        pool->changed.wait(lock, [&] { return pool->stop || (task = NextTask(*pool)) != nullptr; });
        if (pool->stop) return;
        // Marking it while the lock is held keeps any other worker from taking the same task.
        task->started = true;
        const Group group = task->group;
        const bool counted = task->counted;
        lock.unlock();
        Run run = PlanRun(*pool->layout, group, pool->typeCompress);
        EncoderOptions encoder = pool->layout->options->encoder;
        WorkerProgress progress{pool, 0};
        // A task queued as not counted encodes without progress reports, and `progress.last`
        // starts from 0 for each run.
        encoder.progress = counted ? OnWorkerProgress : nullptr;
        encoder.progressContext = &progress;
        std::string error;
        const bool ok = EncodeRun(*pool->layout, run, encoder, error);
        // EncodeRun only plans the blocks of a stored run and makes no progress calls, so its
        // bytes are added here.
        if (run.stored && counted)   // the copies of a stored file count as done with it
            for (const RunFile &f : run.files) pool->done += f.size;
        lock.lock();
        task->run = std::move(run);
        task->error = std::move(error);
        task->ok = ok;
        task->done = true;
        // Wakes a PoolTake waiting on this task, as well as idle workers.
        pool->changed.notify_all();
    }
}

}  // namespace

// Starts no more workers than there are groups and at least one: 8 threads and 3 groups give 3
// workers and a window of 4 tasks.
void PoolStart(EncodePool &pool, const Layout &L, uint16_t typeCompress, size_t groups) {
    pool.layout = &L;
    pool.typeCompress = typeCompress;
    const unsigned threads = unsigned(std::min<size_t>(ThreadCount(*L.options), std::max<size_t>(groups, 1)));
    pool.window = threads + 1;
    for (unsigned t = 0; t < threads; t++) pool.threads.emplace_back(Work, &pool);
}

// New tasks get the next ids; with `front` they go ahead of every waiting task in their given
// order, so they are encoded and taken next.
void PoolQueue(EncodePool &pool, const std::vector<Group> &groups, bool counted, bool front) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::vector<size_t> ids;
    for (const Group &g : groups) {
        ids.push_back(pool.tasks.size());
        EncodeTask task;
        task.group = g;
        task.counted = counted;
        pool.tasks.push_back(std::move(task));
    }
    pool.queue.insert(front ? pool.queue.begin() : pool.queue.end(), ids.begin(), ids.end());
    pool.changed.notify_all();
}

// Stop is set with the mutex held so that a worker's wait predicate sees it; workers still
// encoding finish their run before they return.
void PoolStop(EncodePool &pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stop = true;
    }
    pool.changed.notify_all();
    for (std::thread &t : pool.threads) t.join();
    pool.threads.clear();
}

void ReportProgress(const CabWriterOptions &o, uint64_t done) {
    if (o.encoder.progress) o.encoder.progress(o.encoder.progressContext, done);
}

// Results come back strictly in queue order. False with no error means the queue is empty; false
// with an error means the front task failed.
bool PoolTake(EncodePool &pool, Group &group, Run &run, std::string &error) {
    const CabWriterOptions &o = *pool.layout->options;
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (pool.queue.empty()) return false;
    EncodeTask &task = pool.tasks[pool.queue.front()];
    while (!task.done) {
        // Wakes at least every 100 ms to report progress while the front task is still running.
        pool.changed.wait_for(lock, std::chrono::milliseconds(100));
        // The callback runs with the lock released, so workers are not held up by it.
        lock.unlock();
        ReportProgress(o, pool.done);
        lock.lock();
    }
    // Popping the front moves the window on by one; the notify lets a worker start the task that
    // just entered it.
    pool.queue.pop_front();
    group = task.group;
    run = std::move(task.run);
    task.run = Run();
    if (!task.ok) error = std::move(task.error);
    pool.changed.notify_all();
    return task.ok;
}

}  // namespace cabwriter
