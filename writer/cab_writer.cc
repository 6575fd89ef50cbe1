// Builds cabinets in steps (see build_steps.h): the files are tried for
// compressibility, grouped into folders, the folders encoded on worker
// threads, and placed in the plan one after the other in file order; each
// placed block is written at once and each cabinet's tables as soon as it is
// full. What decides the bytes (the groups, the encoders' output, the
// placing) never depends on the threads' timing, so any number of threads
// gives the same cabinets.
//
// Memory stays flat: an encoder reads its folder's input from the files in
// slices and keeps only its window of it; at most one folder per thread and
// one more wait encoded for their turn, each with at most the grouping
// limit of input (a folder beyond it, one large file, has its compressed
// blocks wait in a file without a name); and a stored folder is never held
// at all (its blocks are read from the files as they are written).
#include "writer/cab_writer.h"

#include <algorithm>
#include <cstdlib>

#include "writer/build_steps.h"

using namespace cabwriter;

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
        w.reservedTables = SingleCabinetDataStart(L, groups.size());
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
