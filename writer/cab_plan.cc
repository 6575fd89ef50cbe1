// The plan of a cabinet set: folders, entries and block pieces placed
// cabinet by cabinet, each cabinet's size kept as tables plus data as they
// grow, and the tables serialised from the same numbers, so that what the
// plan promised is what the cabinet holds.
//
// A folder that runs into the next cabinet carries there only the files that
// began before the break: the reader extracts a cabinet's own files by
// positioning their folder from its first block in that cabinet, which for a
// continued folder 0 would start decoding in the middle of a stream. So when
// a folder meets a cabinet boundary with files not yet begun, PlaceRun asks
// for it to be cut after the last file that began; the remaining files then
// open a new folder.
#include "writer/cab_plan.h"

#include <algorithm>

#include "cabin/cab_reader.h"
#include "cab/format.h"

namespace cabwriter {

namespace {

using cabfmt::MAX_COUNT;

// The largest stream a single cabinet addresses: MAX_COUNT full blocks.
constexpr uint64_t kSingleFolderStream = uint64_t(MAX_COUNT) * CODEC_MAX_BLOCK_SIZE;
// In a set, the files after a folder cut at a cabinet boundary are grouped
// by this many times the input a cabinet is expected to hold (at the cut
// folder's ratio): too little ends folders early (a new folder loses the
// compressor's history), too much has them cut and encoded again.
constexpr double kOvershoot = 2.0;

uint32_t StringBytes(const std::string &s) { return uint32_t(s.size()) + 1; }

bool IsFresh(const CabinetPlan &c) { return c.folders.empty() && c.entries.empty(); }

uint64_t PlannedSize(const CabinetPlan &c) { return c.tableBytes + c.dataBytes; }

bool Fits(const Layout &L, const CabinetPlan &c, uint64_t bytes, size_t entries, bool newFolder,
          size_t folderBlocks, bool newBlock) {
    return PlannedSize(c) + bytes <= L.capacity && c.entries.size() + entries <= MAX_COUNT &&
           c.folders.size() + (newFolder ? 1 : 0) <= MAX_COUNT &&
           folderBlocks + (newBlock ? 1 : 0) <= MAX_COUNT;
}

int AddFolder(const Layout &L, CabinetPlan &c, const Run &run) {
    FolderPlan f;
    f.typeCompress = run.typeCompress;
    f.serial = run.serial;
    f.dataOffset = c.dataBytes;
    c.folders.push_back(std::move(f));
    c.tableBytes += L.folderBytes;
    return int(c.folders.size() - 1);
}

void AddEntries(CabinetPlan &c, const Run &run, size_t first, size_t end, int folder) {
    for (size_t i = first; i < end; i++) {
        const RunFile &f = run.files[i];
        c.entries.push_back({f.index, f.offset, uint64_t(f.offset) + f.size, run.serial, uint16_t(folder)});
        c.tableBytes += f.entryBytes;
    }
}

void AddPiece(const Layout &L, CabinetPlan &c, int folder, Piece piece) {
    piece.at = c.dataBytes;
    c.folders[folder].pending.push_back(piece);
    c.folders[folder].blockCount++;
    c.dataBytes += L.dataHeaderBytes + piece.length;
}

std::string TooManyFiles() {
    return "more than " + std::to_string(MAX_COUNT) + " files do not fit in one cabinet; write a cabinet set instead";
}

std::string SingleCabinetLimit(const CabinetPlan &c, size_t moreEntries) {
    if (c.entries.size() + moreEntries > MAX_COUNT)
        return TooManyFiles();
    return "the files do not fit in one cabinet (at most " + std::to_string(CAB_WRITER_MAX_CABINET) +
           " bytes); write a cabinet set instead";
}

std::string TooSmall(const Layout &L, const std::string &what) {
    return "maximum cabinet size " + std::to_string(L.capacity) + " is too small for " + what;
}

// What PlaceRun undoes when it gives up: a run only ever appends to the
// open cabinet and opens new ones.
struct PlanMark {
    size_t cabinets, folders, entries;
    uint64_t tableBytes, dataBytes;
};

PlanMark Mark(const Layout &L) {
    const CabinetPlan &c = L.cabinets.back();
    return {L.cabinets.size(), c.folders.size(), c.entries.size(), c.tableBytes, c.dataBytes};
}

void Rewind(Layout &L, const PlanMark &m) {
    L.cabinets.resize(m.cabinets);
    CabinetPlan &c = L.cabinets.back();
    c.folders.resize(m.folders);
    c.entries.resize(m.entries);
    c.tableBytes = m.tableBytes;
    c.dataBytes = m.dataBytes;
}

// A run of only empty files: a folder without blocks holds them.
Placed PlaceEmptyRun(Layout &L, const Run &run, const PlanMark &mark, std::string &error) {
    uint64_t bytes = L.folderBytes;
    for (const RunFile &f : run.files) bytes += f.entryBytes;
    for (;;) {
        CabinetPlan &c = L.cabinets.back();
        if (Fits(L, c, bytes, run.files.size(), true, 0, false)) {
            int folder = AddFolder(L, c, run);
            AddEntries(c, run, 0, run.files.size(), folder);
            return Placed::kOk;
        }
        if (!L.set) error = SingleCabinetLimit(c, run.files.size());
        else if (IsFresh(c)) error = TooSmall(L, "the entries of '" + (*L.files)[run.files.front().index].name + "'");
        if (!L.set || IsFresh(c)) {
            Rewind(L, mark);
            return Placed::kError;
        }
        LayoutOpenCabinet(L);
    }
}

// Closes the open cabinet with the run's folder continuing into a new one:
// files whose data is not complete before `blockStart` go on there.
int ContinueFolder(Layout &L, const Run &run, uint64_t blockStart) {
    std::vector<EntryPlan> carried;
    for (EntryPlan &e : L.cabinets.back().entries) {
        if (e.serial != run.serial || e.end <= blockStart) continue;
        e.iFolder = e.iFolder == CAB_FOLDER_CONTINUED_FROM_PREV ? CAB_FOLDER_CONTINUED_BOTH
                                                                 : CAB_FOLDER_CONTINUED_TO_NEXT;
        carried.push_back(e);
    }
    LayoutOpenCabinet(L);
    CabinetPlan &next = L.cabinets.back();
    int folder = AddFolder(L, next, run);
    for (EntryPlan e : carried) {
        e.iFolder = CAB_FOLDER_CONTINUED_FROM_PREV;
        next.entries.push_back(e);
        next.tableBytes += EntryBytes((*L.files)[e.file]);
    }
    return folder;
}

}  // namespace

uint32_t EntryBytes(const CabWriterFile &f) { return cabfmt::FILE_FIXED + StringBytes(f.name); }

uint64_t LayoutOverhead(const Layout &L, uint32_t k) {
    uint64_t n = CAB_HEADER_SIZE + L.headerReserveBytes;
    if (k > 0) n += StringBytes(CabinetSetName(L.baseName, k - 1)) + 1;   // name, empty disk
    if (L.set) n += StringBytes(CabinetSetName(L.baseName, k + 1)) + 1;
    return n;
}

void LayoutOpenCabinet(Layout &L) {
    CabinetPlan c;
    c.tableBytes = LayoutOverhead(L, uint32_t(L.cabinets.size()));
    L.cabinets.push_back(std::move(c));
}

bool LayoutStart(Layout &L, const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                 const std::string &baseName, std::string &error) {
    L.files = &files;
    L.options = &options;
    L.baseName = baseName;
    L.set = options.maxCabinetSize != 0;
    L.capacity = L.set ? std::min<uint64_t>(options.maxCabinetSize, CAB_WRITER_MAX_CABINET) : CAB_WRITER_MAX_CABINET;
    const bool reserve = options.forceReserveFlag || options.reserveHeader || options.reserveFolder ||
                         options.reserveData;
    L.headerReserveBytes = reserve ? cabfmt::RESERVE_SIZES + options.reserveHeader : 0;
    L.folderBytes = cabfmt::FOLDER_FIXED + options.reserveFolder;
    L.dataHeaderBytes = cabfmt::DATA_FIXED + options.reserveData;
    L.cabinets.clear();
    if (!L.set && files.size() > MAX_COUNT) {
        error = TooManyFiles();
        return false;
    }
    size_t longestName = 0;
    for (const CabWriterFile &f : files) {
        if (f.name.empty() || f.name.size() > cabfmt::MAX_STRING || f.name.find('\0') != std::string::npos) {
            error = "'" + f.name.substr(0, 64) + "': a stored name must have 1 to 255 bytes and no NUL";
            return false;
        }
        if (CabWriterFileSize(f) > 0xFFFFFFFFu) {   // uoffFolderStart + cbFile
            error = "'" + f.name + "' is larger than 4 GiB - 1 bytes";
            return false;
        }
        longestName = std::max(longestName, f.name.size());
    }
    if (L.set) {
        // Room for two cabinets' headers around one entry and one byte of data.
        uint64_t need = LayoutOverhead(L, 1) + L.folderBytes + cabfmt::FILE_FIXED + longestName + 1 +
                        L.dataHeaderBytes + 1;
        if (L.capacity < need) {
            error = "maximum cabinet size " + std::to_string(options.maxCabinetSize) + " is too small (at least " +
                    std::to_string(need) + " bytes are needed)";
            return false;
        }
    }
    LayoutOpenCabinet(L);
    return true;
}

Placed PlaceRun(Layout &L, const Run &run, size_t &keep, std::string &error) {
    const PlanMark mark = Mark(L);
    auto fail = [&](Placed result) {
        Rewind(L, mark);
        return result;
    };
    if (run.blocks.empty()) return PlaceEmptyRun(L, run, mark, error);
    const std::string &firstName = (*L.files)[run.files.front().index].name;

    size_t nextFile = 0;   // first file of the run without an entry yet
    int folder = -1;       // the run's folder in the open cabinet
    bool crossed = false;  // the run has continued into a later cabinet
    uint64_t blockStart = 0;
    size_t b = 0;
    while (b < run.blocks.size()) {
        const uint32_t dataSize = BlockBytes(run, b);
        const uint32_t blockSize = run.blocks[b].uncompressedSize;
        const uint64_t blockEnd = blockStart + blockSize;
        const bool last = b + 1 == run.blocks.size();
        // Entries of the files that begin in this block (the last block
        // takes the empty files at the end of the stream too).
        size_t endNew = nextFile;
        uint64_t entryBytes = 0;
        while (endNew < run.files.size() && (last || run.files[endNew].offset < blockEnd))
            entryBytes += run.files[endNew++].entryBytes;
        const size_t newCount = endNew - nextFile;

        CabinetPlan &c = L.cabinets.back();
        const uint64_t folderCost = folder < 0 ? L.folderBytes : 0;
        const size_t blocks = folder < 0 ? 0 : c.folders[folder].blockCount;
        if (Fits(L, c, folderCost + entryBytes + L.dataHeaderBytes + dataSize, newCount, folder < 0, blocks, true)) {
            if (folder < 0) folder = AddFolder(L, c, run);
            AddEntries(c, run, nextFile, endNew, folder);
            nextFile = endNew;
            AddPiece(L, c, folder, {uint32_t(b), blockStart, 0, dataSize, uint16_t(blockSize)});
            blockStart = blockEnd;
            b++;
            continue;
        }
        if (!L.set) {
            error = SingleCabinetLimit(c, newCount);
            return fail(Placed::kError);
        }
        if (folder < 0 && !IsFresh(c)) {   // begin the folder in a new cabinet
            LayoutOpenCabinet(L);
            continue;
        }

        // Split the block if its new entries, a data header and a byte fit.
        const uint64_t fixed = folderCost + entryBytes + L.dataHeaderBytes;
        uint32_t firstPiece = 0;
        if (L.options->splitBlocks && dataSize > 1 && Fits(L, c, fixed + 1, newCount, folder < 0, blocks, true))
            firstPiece = uint32_t(std::min<uint64_t>(L.capacity - PlannedSize(c) - fixed, dataSize - 1));
        const size_t begun = firstPiece ? endNew : nextFile;
        if (!crossed && begun < run.files.size()) {
            if (begun == 0) {
                error = TooSmall(L, "the first block of '" + firstName + "'");
                return fail(Placed::kError);
            }
            keep = begun;
            return fail(Placed::kCut);
        }
        if (!firstPiece && (folder < 0 || c.folders[folder].blockCount == 0)) {
            error = TooSmall(L, "a data block of '" + firstName + "'");
            return fail(Placed::kError);
        }
        if (firstPiece) {
            if (folder < 0) folder = AddFolder(L, c, run);
            AddEntries(c, run, nextFile, endNew, folder);
            nextFile = endNew;
            AddPiece(L, c, folder, {uint32_t(b), blockStart, 0, firstPiece, 0});
        }
        folder = ContinueFolder(L, run, blockStart);
        crossed = true;
        const uint32_t second = dataSize - firstPiece;
        CabinetPlan &next = L.cabinets.back();
        if (!Fits(L, next, firstPiece ? L.dataHeaderBytes + second : 0, 0, false, 0, firstPiece != 0)) {
            error = TooSmall(L, "the rest of a block that continues from '" +
                                    CabinetSetName(L.baseName, uint32_t(L.cabinets.size() - 2)) +
                                    "' with the entries of its files");
            return fail(Placed::kError);
        }
        if (firstPiece) {
            AddPiece(L, next, folder, {uint32_t(b), blockStart, firstPiece, second, uint16_t(blockSize)});
            blockStart = blockEnd;
            b++;
        }
    }
    return Placed::kOk;
}

uint64_t DataStart(const Layout &L, uint32_t k, bool last) {
    uint64_t n = L.cabinets[k].tableBytes;
    if (L.set && last) n -= StringBytes(CabinetSetName(L.baseName, k + 1)) + 1;
    return n;
}

void SerialiseTables(const Layout &L, uint32_t k, bool last, std::vector<uint8_t> &out) {
    using namespace cabfmt;
    const CabWriterOptions &o = *L.options;
    const CabinetPlan &c = L.cabinets[k];
    const uint64_t dataStart = DataStart(L, k, last);
    const bool next = L.set && !last;
    out.assign(size_t(dataStart), 0);
    uint8_t *p = out.data();
    uint16_t flags = 0;
    if (k > 0) flags |= CAB_FLAG_PREV_CABINET;
    if (next) flags |= CAB_FLAG_NEXT_CABINET;
    if (L.headerReserveBytes) flags |= CAB_FLAG_RESERVE_PRESENT;

    uint64_t at = CAB_HEADER_SIZE;
    if (L.headerReserveBytes) {
        Put16(p + at, o.reserveHeader);
        p[at + 2] = o.reserveFolder;
        p[at + 3] = o.reserveData;
        std::fill(p + at + RESERVE_SIZES, p + at + L.headerReserveBytes, o.reserveFill);
        at += L.headerReserveBytes;
    }
    auto putString = [&](const std::string &s) {
        std::copy(s.begin(), s.end(), p + at);
        at += StringBytes(s);
    };
    if (k > 0) {
        putString(CabinetSetName(L.baseName, k - 1));
        putString("");
    }
    if (next) {
        putString(CabinetSetName(L.baseName, k + 1));
        putString("");
    }
    for (const FolderPlan &f : c.folders) {
        Put32(p + at + FOLDER_COFF_CAB_START, uint32_t(dataStart + f.dataOffset));
        Put16(p + at + FOLDER_C_CF_DATA, uint16_t(f.blockCount));
        Put16(p + at + FOLDER_TYPE_COMPRESS, f.typeCompress);
        std::fill(p + at + FOLDER_FIXED, p + at + L.folderBytes, o.reserveFill);
        at += L.folderBytes;
    }
    const uint64_t fileTable = at;
    for (const EntryPlan &e : c.entries) {
        const CabWriterFile &f = (*L.files)[e.file];
        Put32(p + at + FILE_CB_FILE, uint32_t(CabWriterFileSize(f)));
        Put32(p + at + FILE_UOFF_FOLDER_START, e.offset);
        Put16(p + at + FILE_I_FOLDER, e.iFolder);
        Put16(p + at + FILE_DATE, f.date);
        Put16(p + at + FILE_TIME, f.time);
        Put16(p + at + FILE_ATTRIBS, f.attribs);
        at += FILE_FIXED;
        putString(f.name);
    }
    Put32(p + HDR_SIGNATURE, SIGNATURE);
    Put32(p + HDR_CB_CABINET, uint32_t(dataStart + c.dataBytes));
    Put32(p + HDR_COFF_FILES, uint32_t(fileTable));
    Put16(p + HDR_VERSION, VERSION);
    Put16(p + HDR_C_FOLDERS, uint16_t(c.folders.size()));
    Put16(p + HDR_C_FILES, uint16_t(c.entries.size()));
    Put16(p + HDR_FLAGS, flags);
    Put16(p + HDR_SET_ID, o.setID);
    Put16(p + HDR_I_CABINET, uint16_t(k));
}

void DataHeader(const Layout &L, const uint8_t *bytes, uint32_t length, uint16_t cbUncomp, std::vector<uint8_t> &out) {
    using namespace cabfmt;
    const CabWriterOptions &o = *L.options;
    out.assign(L.dataHeaderBytes, o.reserveFill);
    Put32(out.data() + DATA_CSUM, 0);
    Put16(out.data() + DATA_CB_DATA, uint16_t(length));
    Put16(out.data() + DATA_CB_UNCOMP, cbUncomp);
    if (o.checksums) {
        uint32_t sum = CabChecksum(bytes, length, 0);
        sum = CabChecksum(out.data() + DATA_CB_DATA, L.dataHeaderBytes - DATA_CB_DATA, sum);
        Put32(out.data() + DATA_CSUM, sum);
    }
}

uint64_t SpoolBlock(SpooledBlocks &spooled, size_t bytes) {
    const uint64_t at = spooled.at.back();
    spooled.at.push_back(at + bytes);
    return at;
}

uint64_t PieceBytesAt(const Layout &L, const Piece &piece) { return piece.at + L.dataHeaderBytes; }

uint64_t SingleCabinetDataStart(const Layout &L, size_t folders) {
    uint64_t n = LayoutOverhead(L, 0) + uint64_t(folders) * L.folderBytes;
    for (const CabWriterFile &f : *L.files) n += EntryBytes(f);
    return n;
}

uint64_t HardFolderLimit(const Layout &L) { return L.set ? 0xFFFFFFFFu : std::min(kSingleFolderStream, L.capacity); }

uint64_t GroupLimit(const Layout &L, uint64_t limit) {
    limit = std::min(limit, HardFolderLimit(L));
    if (L.options->maxFolderSize) limit = std::min(limit, L.options->maxFolderSize);
    return limit;
}

uint64_t HeldFolderLimit(const CabWriterOptions &o) {
    return o.maxFolderSize ? std::min(o.maxFolderSize, CAB_WRITER_FOLDER_INPUT) : CAB_WRITER_FOLDER_INPUT;
}

uint64_t RegroupLimit(const Layout &L, const Run &cut) {
    uint64_t compressed = 0;
    for (size_t b = 0; b < cut.blocks.size(); b++) compressed += BlockBytes(cut, b);
    const double ratio = std::max(1.0, double(cut.streamSize) / double(std::max<uint64_t>(compressed, 1)));
    return uint64_t(double(L.capacity) * ratio * kOvershoot) + CODEC_MAX_BLOCK_SIZE;
}

Run PlanRun(const Layout &L, const Group &g, uint16_t typeCompress) {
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

void PlanStoredBlocks(Run &run) {
    for (uint64_t pos = 0; pos < run.streamSize; pos += CODEC_MAX_BLOCK_SIZE)
        run.blocks.push_back({{}, uint32_t(std::min<uint64_t>(CODEC_MAX_BLOCK_SIZE, run.streamSize - pos))});
}

}  // namespace cabwriter
