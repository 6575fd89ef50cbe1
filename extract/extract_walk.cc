// The walk shared by every extraction: the table scan that finds the units,
// the number of threads worth starting, and files decoded on other threads
// handed to the caller as its reader would hand them.
#include "extract/extract_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd_io.h"

namespace {

// Fewer bytes than this in the units do not pay for the threads: starting
// them, a codec each, a reader positioned for every folder, and above all
// the walk waiting for them, which on a busy machine costs a wake-up each
// time. Below it a cabinet decodes in a few tens of milliseconds on one
// thread, and -j 2 would be no faster than -j 1 (bench_sfx measures it).
constexpr uint64_t kBytesWorthThreads = 8u << 20;

// One cabinet's scan: where each folder's entries lie in its file table.
//
// The units are the folders a copy of their cabinet decodes whole, from
// their first block: all but a folder continued from the previous cabinet
// (folder 0, when files continue from there) and one continued into the
// next (the last, when files continue into it; the highest folder with
// files of its own stands for it, which at worst keeps one folder too many
// on the walk's reader).
//
// Each folder's entries are located in the file table as well (an entry is
// 16 bytes and its name), so that a thread reads only those; when some
// entry went by unseen (the reader passes over entries naming no folder
// without a word) the positions are not known and threads read it all.
struct CabinetScan {
    ExtractScan *scan = nullptr;
    bool sawInfo = false;
    struct Span {
        int64_t offset = -1;           // of its first entry
        uint32_t first = 0, last = 0;  // indices of its first and last entries
        uint64_t bytes = 0;
    };
    std::map<uint16_t, Span> folders;
    bool fromPrevious = false;
    bool intoNext = false;
    int64_t entryOffset = -1;   // of the next entry; -1 before the table
    uint32_t entriesSeen = 0;
    uint32_t entriesListed = 0;
};

// Counts an entry of the table; `folder` is a folder index of its own or
// CAB_FOLDER_CONTINUED_FROM_PREV for an entry a thread never needs.
void ScanEntry(CabinetScan &t, const CabNotification &n, uint16_t folder) {
    if (folder < CAB_FOLDER_CONTINUED_FROM_PREV) {
        CabinetScan::Span &span = t.folders[folder];
        if (span.offset < 0) {
            span.offset = t.entryOffset;
            span.first = t.entriesSeen;
        }
        span.last = t.entriesSeen;
        span.bytes += uint32_t(n.value);
    }
    t.entryOffset += 16 + int64_t(std::strlen(n.string1)) + 1;
    t.entriesSeen++;
}

int ScanNotify(int kind, CabNotification *n) {
    CabinetScan &t = *static_cast<CabinetScan *>(n->userData);
    if (kind == CAB_NOTIFY_CABINET_INFO && !t.sawInfo) {
        t.sawInfo = true;
        t.scan->next = n->string1 ? n->string1 : "";
    } else if (kind == CAB_NOTIFY_ENUMERATE && t.entryOffset < 0) {
        t.entryOffset = n->value;
        t.entriesListed = n->iFolder;
    } else if (kind == CAB_NOTIFY_COPY_FILE) {
        t.scan->bytes += uint32_t(n->value);
        if (n->iFolder >= CAB_FOLDER_CONTINUED_FROM_PREV) t.intoNext = true;
        ScanEntry(t, *n, n->iFolder);
    } else if (kind == CAB_NOTIFY_PARTIAL_FILE) {
        t.fromPrevious = true;
        ScanEntry(t, *n, CAB_FOLDER_CONTINUED_FROM_PREV);
    } else if (kind == CAB_NOTIFY_NEXT_CABINET) {
        return -1;
    }
    return 0;
}

void AddUnits(CabinetScan &t, uint32_t copy, const std::string &cabinet) {
    const bool located = t.entriesSeen == t.entriesListed;
    const uint16_t last = t.folders.empty() ? 0 : t.folders.rbegin()->first;
    for (const auto &[folder, span] : t.folders) {
        if ((t.intoNext && folder == last) || (t.fromPrevious && folder == 0)) continue;
        const bool known = located && span.offset <= 0x7FFFFFFF;
        t.scan->units.push_back({copy, cabinet, folder, known ? int32_t(span.offset) : -1,
                                 uint16_t(span.last - span.first + 1)});
        t.scan->unitBytes += span.bytes;
    }
}

// Writes a decoded file's bytes to the output the handler opened, through
// the caller's write. False when they cannot be read back and the output is
// empty again, for the reader to write; when it cannot be emptied, the
// output fails as after a failed write.
bool CopyDecoded(int handle, const ParallelFile &f, const ExtractFileOps &ops, void *user) {
    if (f.fd < 0) return f.counted && ops.write(user, handle, nullptr, f.size) == int32_t(f.size);
    static thread_local char buffer[1 << 16];
    uint64_t done = 0;
    while (done < f.size) {
        const size_t want = size_t(std::min<uint64_t>(sizeof buffer, f.size - done));
        const int64_t got = FdPreadFull(f.fd, buffer, want, done);
        if (got != int64_t(want)) {
            const int error = got < 0 ? errno : EIO;
            if (done == 0 || (ftruncate(handle, 0) == 0 && lseek(handle, 0, SEEK_SET) == 0)) return false;
            ops.failed(user, error);
            return true;
        }
        ops.write(user, handle, buffer, uint32_t(got));   // failures show at the close, as the reader's do
        done += uint64_t(got);
    }
    return true;
}

// A file another thread has decoded: offered to the handler as the reader
// would offer it, then written or taken over, then closed as the reader
// would close it. The reader itself skips the file (0); it decodes it only
// when the bytes cannot be had from the other thread after all.
int TakeDecoded(ExtractWalk &walk, const CabNotification &n, ParallelFile &f, const ExtractFileOps &ops, void *user) {
    const int staged = f.fd;
    int handle = ops.copyFile(user, n, staged);
    bool written = true;
    if (handle > 0 && staged >= 0 && handle == f.fd) {
        f.fd = -1;   // the handler owns it now
        if (ops.takenOver) ops.takenOver(user, f.size);
    } else if (handle > 0 && f.size > 0) {
        written = CopyDecoded(handle, f, ops, user);
    }
    ParallelWalkTaken(walk.parallel, f);
    if (handle <= 0 || !written) return handle;
    CabNotification closing = n;
    closing.handle = handle;
    closing.value = 0;
    if (closing.attribs & CAB_ATTR_RUN_AFTER_EXTRACT) {
        closing.attribs &= uint16_t(~CAB_ATTR_RUN_AFTER_EXTRACT);
        closing.value = 1;
    }
    return ops.closeFile(user, closing) == 1 ? 0 : -1;
}

}  // namespace

bool ExtractScanCabinet(CabReader *reader, const std::string &name, uint32_t copy, ExtractScan &scan, CabError &error,
                        bool &sawInfo) {
    CabinetScan t;
    t.scan = &scan;
    error = CabError{};
    const bool ok = CabReaderCopy(reader, name.c_str(), "", 0, ScanNotify, nullptr, &t);
    sawInfo = t.sawInfo;
    if (ok) AddUnits(t, copy, name);
    return ok;
}

unsigned ExtractThreadsFor(const ExtractScan &scan, unsigned requested) {
    if (scan.units.size() < 2 || scan.unitBytes < kBytesWorthThreads) return 1;
    return std::max(1u, requested);
}

bool ExtractWalkStart(ExtractWalk &walk, ExtractScan &scan, const ParallelOptions &options) {
    walk.parallel = nullptr;
    if (options.threads <= 1 || scan.units.size() < 2) return false;
    walk.parallel = ParallelWalkStart(std::move(scan.units), options);
    return walk.parallel != nullptr;
}

void ExtractWalkBeginCopy(ExtractWalk &walk, uint32_t copy, const std::string &name) {
    walk.copy = copy;
    walk.copyName = name;
    walk.offered.clear();
}

int ExtractWalkCopy(ExtractWalk &walk, const CabNotification &n, const ExtractFileOps &ops, void *user) {
    if (walk.parallel && n.iFolder < CAB_FOLDER_CONTINUED_FROM_PREV) {
        const uint32_t ordinal = walk.offered[n.iFolder]++;
        if (ParallelFile *f = ParallelWalkTake(walk.parallel, walk.copy, walk.copyName, n.iFolder, ordinal, n))
            return TakeDecoded(walk, n, *f, ops, user);
    }
    return ops.copyFile(user, n, -1);
}

bool ExtractWalkMakeRoom(void *context) { return ParallelWalkShed(static_cast<ExtractWalk *>(context)->parallel); }

void ExtractWalkStop(ExtractWalk &walk) {
    ParallelWalkStop(walk.parallel);
    walk.parallel = nullptr;
}
