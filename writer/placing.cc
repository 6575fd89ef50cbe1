// Step 4 of a build: the encoded runs are placed in the plan one after the
// other in file order; each placed block is written at once, where the plan
// put it, and each cabinet's tables as soon as it is full.
#include <algorithm>

#include "writer/build_steps.h"

namespace cabwriter {

namespace {

// The spool is copied into a cabinet in pieces of this size.
constexpr size_t kCopyChunk = 1 << 20;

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
    // A set's data waits in the spool until its cabinet's tables are known;
    // a single cabinet's goes behind the room kept for its tables.
    const uint64_t base = L.set ? 0 : w.reservedTables;
    auto put = L.set ? s.spoolWrite : s.write;
    const bool ok = put(c, base + p.at, w.header.data(), w.header.size(), error) &&
                    put(c, base + PieceBytesAt(L, p), bytes, p.length, error);
    w.written += w.header.size() + p.length;
    return ok;
}

// Writes the pieces the run just placed, and every cabinet it filled.
bool WritePlaced(Writer &w, const Run &run, std::string &error) {
    Layout &L = *w.layout;
    if (L.cabinets.size() > cabfmt::MAX_COUNT + 1u) {   // iCabinet is 16-bit
        error = "the set would need more than " + std::to_string(cabfmt::MAX_COUNT + 1u) +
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

}  // namespace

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

// A group that meets a cabinet boundary with files not yet begun (only in
// a set) is cut: the files that began go back to the front of the queue as
// a group of their own, to be encoded again, and the rest follow as groups
// of about what a cabinet holds, so that a small cabinet size does not have
// each long group cut and encoded again many times. Everything depends on
// the encoded sizes alone, never on the timing.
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
            ReportProgress(*L.options, pool.done);
            continue;
        }
        std::vector<Group> parts;
        if (!RegroupCut(L, incompressible, g, keep, RegroupLimit(L, run), parts, error)) return false;
        PoolQueue(pool, parts, false, true);
    }
}

}  // namespace cabwriter
