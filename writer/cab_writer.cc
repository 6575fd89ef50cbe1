// Builds cabinets in memory: groups the files into folders, encodes each
// folder, distributes folders, file entries and blocks over the cabinets of
// a set, and serialises every cabinet with its checksums.
//
// A folder that runs into the next cabinet carries there only the files that
// began before the break: the reader extracts a cabinet's own files by
// positioning their folder from its first block in that cabinet, which for a
// continued folder 0 would start decoding in the middle of a stream. So when
// a folder meets a cabinet boundary with files not yet begun, it is cut after
// the last file that began, re-encoded, and the remaining files open a new
// folder.
#include "writer/cab_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cab/cab_reader.h"
#include "codecs/codec.h"

namespace {

constexpr uint32_t kHeaderBytes = CAB_HEADER_SIZE;
constexpr uint32_t kReserveSizeBytes = 4;
constexpr uint32_t kFolderFixed = 8;
constexpr uint32_t kFileFixed = 16;
constexpr uint32_t kDataFixed = 8;
constexpr uint32_t kMaxCount = 65535;          // 16-bit counts of the format
constexpr uint32_t kMaxNameBytes = 255;
constexpr uint64_t kMaxFolderStream = 0xFFFFFFFF;   // uoffFolderStart + cbFile
constexpr uint64_t kSingleFolderStream = uint64_t(kMaxCount) * CODEC_MAX_BLOCK_SIZE;
// In a set, a folder is first encoded with this many times the input that
// the open cabinet is expected to hold: too little ends the folder early
// (a new folder loses the compressor's history), too much wastes the work
// on the part cut off at the cabinet boundary.
constexpr double kOvershoot = 2.0;

// A file's share of a folder run.
struct RunFile {
    size_t index;          // into the caller's files
    uint32_t offset;       // uoffFolderStart
    uint32_t size;
    uint32_t entryBytes;   // its CFFILE entry with name and NUL
};

// Files encoded together as one folder.
struct Run {
    std::vector<RunFile> files;
    uint64_t streamSize = 0;
    uint16_t typeCompress = 0;
    uint32_t serial = 0;   // distinguishes folders across cabinets
    const std::vector<EncodedBlock> *blocks = nullptr;
};

// The bytes of one block that land in one cabinet.
struct Piece {
    const EncodedBlock *block;
    uint32_t offset;
    uint32_t length;
    uint16_t cbUncomp;   // 0 for the first piece of a split block
};

struct FolderPlan {
    uint16_t typeCompress;
    std::vector<Piece> pieces;
};

struct EntryPlan {
    size_t file;
    uint32_t offset;
    uint64_t end;          // offset + size, in the folder's stream
    uint32_t serial;       // folder run the file belongs to
    uint16_t iFolder;      // index in this cabinet, or a continuation mark
};

struct CabinetPlan {
    std::vector<FolderPlan> folders;
    std::vector<EntryPlan> entries;
    uint64_t size = 0;     // bytes so far, header and strings included
};

struct Layout {
    const std::vector<CabWriterFile> *files;
    const CabWriterOptions *options;
    std::string baseName;
    bool set;
    uint64_t capacity;
    uint32_t headerReserveBytes;   // reserve sizes and header reserve
    uint32_t folderBytes;
    uint32_t dataHeaderBytes;
    std::vector<CabinetPlan> cabinets;   // the last one is open
};

uint32_t StringBytes(const std::string &s) { return uint32_t(s.size()) + 1; }

uint64_t FileSize(const CabWriterFile &f) { return f.sourcePath.empty() ? f.data.size() : f.sourceSize; }

// Appends a file's contents to a folder's input.
bool AppendContents(const CabWriterFile &f, std::vector<uint8_t> &out, std::string &error) {
    if (f.sourcePath.empty()) {
        out.insert(out.end(), f.data.begin(), f.data.end());
        return true;
    }
    int fd = open(f.sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + f.sourcePath + ": " + std::strerror(errno);
        return false;
    }
    const size_t start = out.size();
    out.resize(start + size_t(f.sourceSize) + 1);   // one more byte shows growth
    size_t done = 0;
    while (done < f.sourceSize + 1) {
        ssize_t n = read(fd, out.data() + start + done, size_t(f.sourceSize) + 1 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + f.sourcePath + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    close(fd);
    out.resize(start + size_t(f.sourceSize));
    if (done != f.sourceSize) {
        error = f.sourcePath + " changed size while the cabinet was being written";
        return false;
    }
    return true;
}

// Header, reserve and strings of cabinet `k`. In a set the next-cabinet
// strings are counted for every cabinet: the last one merely ends smaller.
uint64_t Overhead(const Layout &L, uint32_t k) {
    uint64_t n = kHeaderBytes + L.headerReserveBytes;
    if (k > 0) n += StringBytes(CabinetSetName(L.baseName, k - 1)) + 1;   // name, empty disk
    if (L.set) n += StringBytes(CabinetSetName(L.baseName, k + 1)) + 1;
    return n;
}

void OpenCabinet(Layout &L) {
    CabinetPlan c;
    c.size = Overhead(L, uint32_t(L.cabinets.size()));
    L.cabinets.push_back(std::move(c));
}

bool IsFresh(const CabinetPlan &c) { return c.folders.empty() && c.entries.empty(); }

bool Fits(const Layout &L, const CabinetPlan &c, uint64_t bytes, size_t entries, bool newFolder,
          size_t folderPieces, bool newPiece) {
    return c.size + bytes <= L.capacity && c.entries.size() + entries <= kMaxCount &&
           c.folders.size() + (newFolder ? 1 : 0) <= kMaxCount &&
           folderPieces + (newPiece ? 1 : 0) <= kMaxCount;
}

int AddFolder(const Layout &L, CabinetPlan &c, uint16_t typeCompress) {
    c.folders.push_back({typeCompress, {}});
    c.size += L.folderBytes;
    return int(c.folders.size() - 1);
}

void AddEntries(CabinetPlan &c, const Run &run, size_t first, size_t end, int folder) {
    for (size_t i = first; i < end; i++) {
        const RunFile &f = run.files[i];
        c.entries.push_back({f.index, f.offset, uint64_t(f.offset) + f.size, run.serial,
                             uint16_t(folder)});
        c.size += f.entryBytes;
    }
}

void AddPiece(const Layout &L, CabinetPlan &c, int folder, const EncodedBlock &b, uint32_t offset,
              uint32_t length, uint16_t cbUncomp) {
    c.folders[folder].pieces.push_back({&b, offset, length, cbUncomp});
    c.size += L.dataHeaderBytes + length;
}

std::string SingleCabinetLimit(const CabinetPlan &c, size_t moreEntries) {
    if (c.entries.size() + moreEntries > kMaxCount)
        return "more than 65535 files do not fit in one cabinet; write a cabinet set instead";
    return "the files do not fit in one cabinet (at most " +
           std::to_string(CAB_WRITER_MAX_CABINET) + " bytes); write a cabinet set instead";
}

std::string TooSmall(const Layout &L, const std::string &what) {
    return "maximum cabinet size " + std::to_string(L.capacity) + " is too small for " + what;
}

enum class Placed { kOk, kCut, kError };

// Places an encoded run from the open cabinet on. kCut asks the caller to
// re-encode only the first `keep` files of the run.
Placed PlaceRun(Layout &L, const Run &run, size_t &keep, std::string &error) {
    const size_t cabinetCount = L.cabinets.size();
    const CabinetPlan saved = L.cabinets.back();
    auto fail = [&](Placed result) {
        L.cabinets.resize(cabinetCount);
        L.cabinets.back() = saved;
        return result;
    };
    const std::vector<EncodedBlock> &blocks = *run.blocks;
    const std::string &firstName = (*L.files)[run.files.front().index].name;

    if (blocks.empty()) {   // only empty files: a folder without blocks holds them
        uint64_t bytes = L.folderBytes;
        for (const RunFile &f : run.files) bytes += f.entryBytes;
        for (;;) {
            CabinetPlan &c = L.cabinets.back();
            if (Fits(L, c, bytes, run.files.size(), true, 0, false)) {
                int folder = AddFolder(L, c, run.typeCompress);
                AddEntries(c, run, 0, run.files.size(), folder);
                return Placed::kOk;
            }
            if (!L.set) {
                error = SingleCabinetLimit(c, run.files.size());
                return fail(Placed::kError);
            }
            if (IsFresh(c)) {
                error = TooSmall(L, "the entries of '" + firstName + "'");
                return fail(Placed::kError);
            }
            OpenCabinet(L);
        }
    }

    size_t nextFile = 0;   // first file of the run without an entry yet
    int folder = -1;       // the run's folder in the open cabinet
    bool crossed = false;  // the run has continued into a later cabinet
    uint64_t blockStart = 0;
    size_t b = 0;
    while (b < blocks.size()) {
        const EncodedBlock &blk = blocks[b];
        const uint32_t dataSize = uint32_t(blk.data.size());
        const uint64_t blockEnd = blockStart + blk.uncompressedSize;
        const bool last = b + 1 == blocks.size();
        // Entries of the files that begin in this block (the last block
        // takes the empty files at the end of the stream too).
        size_t endNew = nextFile;
        uint64_t entryBytes = 0;
        while (endNew < run.files.size() && (last || run.files[endNew].offset < blockEnd))
            entryBytes += run.files[endNew++].entryBytes;
        const size_t newCount = endNew - nextFile;

        CabinetPlan &c = L.cabinets.back();
        const uint64_t folderCost = folder < 0 ? L.folderBytes : 0;
        const size_t pieces = folder < 0 ? 0 : c.folders[folder].pieces.size();
        if (Fits(L, c, folderCost + entryBytes + L.dataHeaderBytes + dataSize, newCount, folder < 0,
                 pieces, true)) {
            if (folder < 0) folder = AddFolder(L, c, run.typeCompress);
            AddEntries(c, run, nextFile, endNew, folder);
            nextFile = endNew;
            AddPiece(L, c, folder, blk, 0, dataSize, uint16_t(blk.uncompressedSize));
            blockStart = blockEnd;
            b++;
            continue;
        }
        if (!L.set) {
            error = SingleCabinetLimit(c, newCount);
            return fail(Placed::kError);
        }
        if (folder < 0 && !IsFresh(c)) {   // begin the folder in a new cabinet
            OpenCabinet(L);
            continue;
        }

        // Split the block if its new entries, a data header and a byte fit.
        const uint64_t fixed = folderCost + entryBytes + L.dataHeaderBytes;
        uint32_t firstPiece = 0;
        if (L.options->splitBlocks && dataSize > 1 && Fits(L, c, fixed + 1, newCount, folder < 0, pieces, true))
            firstPiece = uint32_t(std::min<uint64_t>(L.capacity - c.size - fixed, dataSize - 1));
        const size_t begun = firstPiece ? endNew : nextFile;
        if (!crossed && begun < run.files.size()) {
            if (begun == 0) {
                error = TooSmall(L, "the first block of '" + firstName + "'");
                return fail(Placed::kError);
            }
            keep = begun;
            return fail(Placed::kCut);
        }
        if (!firstPiece && (folder < 0 || c.folders[folder].pieces.empty())) {
            error = TooSmall(L, "a data block of '" + firstName + "'");
            return fail(Placed::kError);
        }
        if (firstPiece) {
            if (folder < 0) folder = AddFolder(L, c, run.typeCompress);
            AddEntries(c, run, nextFile, endNew, folder);
            nextFile = endNew;
            AddPiece(L, c, folder, blk, 0, firstPiece, 0);
        }

        // Close the cabinet with the folder continuing: files whose data is
        // not complete before this block go on in the next cabinet.
        std::vector<EntryPlan> carried;
        for (EntryPlan &e : c.entries) {
            if (e.serial != run.serial || e.end <= blockStart) continue;
            e.iFolder = e.iFolder == CAB_FOLDER_CONTINUED_FROM_PREV ? CAB_FOLDER_CONTINUED_BOTH
                                                                     : CAB_FOLDER_CONTINUED_TO_NEXT;
            carried.push_back(e);
        }
        OpenCabinet(L);
        CabinetPlan &next = L.cabinets.back();
        folder = AddFolder(L, next, run.typeCompress);
        for (EntryPlan e : carried) {
            e.iFolder = CAB_FOLDER_CONTINUED_FROM_PREV;
            next.entries.push_back(e);
            next.size += kFileFixed + StringBytes((*L.files)[e.file].name);
        }
        crossed = true;
        const uint32_t second = dataSize - firstPiece;
        if (!Fits(L, next, firstPiece ? L.dataHeaderBytes + second : 0, 0, false, 0, firstPiece != 0)) {
            error = TooSmall(L, "the rest of a block that continues from '" +
                                    CabinetSetName(L.baseName, uint32_t(L.cabinets.size() - 2)) +
                                    "' with the entries of its files");
            return fail(Placed::kError);
        }
        if (firstPiece) {
            AddPiece(L, next, folder, blk, firstPiece, second, uint16_t(blk.uncompressedSize));
            blockStart = blockEnd;
            b++;
        }
    }
    return Placed::kOk;
}

// Margin a method's blocks may exceed 32768 compressed bytes by.
uint32_t CompressedBound(uint16_t method) {
    switch (method) {
    case CAB_COMP_NONE: return CODEC_MAX_BLOCK_SIZE;
    case CAB_COMP_MSZIP: return CODEC_MAX_BLOCK_SIZE + CODEC_MSZIP_MARGIN;
    case CAB_COMP_QUANTUM: return CODEC_MAX_BLOCK_SIZE + CODEC_QUANTUM_MARGIN;
    case CAB_COMP_LZX: return CODEC_MAX_BLOCK_SIZE + CODEC_LZX_MARGIN;
    default: return 0;
    }
}

// A buggy encoder must not produce a cabinet the reader rejects.
bool CheckBlocks(const std::vector<EncodedBlock> &blocks, uint64_t streamSize, uint16_t method,
                 std::string &error) {
    uint64_t total = 0;
    const uint32_t bound = std::min<uint32_t>(CompressedBound(method), 0xFFFF);
    for (const EncodedBlock &b : blocks) {
        bool ok = b.uncompressedSize >= 1 && b.uncompressedSize <= CODEC_MAX_BLOCK_SIZE &&
                  !b.data.empty() && b.data.size() <= bound &&
                  (method != CAB_COMP_NONE || b.data.size() == b.uncompressedSize);
        if (!ok) {
            error = "the encoder produced an invalid block";
            return false;
        }
        total += b.uncompressedSize;
    }
    if (total != streamSize) {
        error = "the encoder's blocks do not cover the input";
        return false;
    }
    return true;
}

struct ProgressRelay {
    EncoderProgressFn fn;
    void *context;
    uint64_t base;
};

void RelayProgress(void *context, uint64_t done) {
    auto *relay = static_cast<ProgressRelay *>(context);
    relay->fn(relay->context, relay->base + done);
}

void Put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

void PutString(std::vector<uint8_t> &out, const std::string &s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

void Serialise(const Layout &L, uint32_t k, bool last, std::vector<uint8_t> &out) {
    const CabWriterOptions &o = *L.options;
    const CabinetPlan &c = L.cabinets[k];
    const bool reserve = L.headerReserveBytes > 0;
    uint16_t flags = 0;
    if (k > 0) flags |= CAB_FLAG_PREV_CABINET;
    if (!last) flags |= CAB_FLAG_NEXT_CABINET;
    if (reserve) flags |= CAB_FLAG_RESERVE_PRESENT;

    uint64_t folderTable = kHeaderBytes + L.headerReserveBytes;
    if (k > 0) folderTable += StringBytes(CabinetSetName(L.baseName, k - 1)) + 1;
    if (!last) folderTable += StringBytes(CabinetSetName(L.baseName, k + 1)) + 1;
    uint64_t fileTable = folderTable + uint64_t(c.folders.size()) * L.folderBytes;
    uint64_t dataStart = fileTable;
    for (const EntryPlan &e : c.entries) dataStart += kFileFixed + StringBytes((*L.files)[e.file].name);
    uint64_t total = dataStart;
    for (const FolderPlan &f : c.folders)
        for (const Piece &p : f.pieces) total += L.dataHeaderBytes + p.length;

    out.clear();
    out.reserve(size_t(total));
    Put32(out, 0x4643534D);   // "MSCF"
    Put32(out, 0);
    Put32(out, uint32_t(total));
    Put32(out, 0);
    Put32(out, uint32_t(fileTable));
    Put32(out, 0);
    out.push_back(3);   // versionMinor
    out.push_back(1);   // versionMajor
    Put16(out, uint16_t(c.folders.size()));
    Put16(out, uint16_t(c.entries.size()));
    Put16(out, flags);
    Put16(out, o.setID);
    Put16(out, uint16_t(k));
    if (reserve) {
        Put16(out, o.reserveHeader);
        out.push_back(o.reserveFolder);
        out.push_back(o.reserveData);
        out.insert(out.end(), o.reserveHeader, o.reserveFill);
    }
    if (k > 0) {
        PutString(out, CabinetSetName(L.baseName, k - 1));
        PutString(out, "");
    }
    if (!last) {
        PutString(out, CabinetSetName(L.baseName, k + 1));
        PutString(out, "");
    }
    uint64_t data = dataStart;
    for (const FolderPlan &f : c.folders) {
        Put32(out, uint32_t(data));
        Put16(out, uint16_t(f.pieces.size()));
        Put16(out, f.typeCompress);
        out.insert(out.end(), o.reserveFolder, o.reserveFill);
        for (const Piece &p : f.pieces) data += L.dataHeaderBytes + p.length;
    }
    for (const EntryPlan &e : c.entries) {
        const CabWriterFile &f = (*L.files)[e.file];
        Put32(out, uint32_t(FileSize(f)));
        Put32(out, e.offset);
        Put16(out, e.iFolder);
        Put16(out, f.date);
        Put16(out, f.time);
        Put16(out, f.attribs);
        PutString(out, f.name);
    }
    for (const FolderPlan &f : c.folders) {
        for (const Piece &p : f.pieces) {
            const size_t at = out.size();
            Put32(out, 0);
            Put16(out, uint16_t(p.length));
            Put16(out, p.cbUncomp);
            out.insert(out.end(), o.reserveData, o.reserveFill);
            const uint8_t *bytes = p.block->data.data() + p.offset;
            out.insert(out.end(), bytes, bytes + p.length);
            if (o.checksums) {
                uint32_t sum = CabChecksum(bytes, p.length, 0);
                sum = CabChecksum(out.data() + at + 4, 4 + o.reserveData, sum);
                for (int i = 0; i < 4; i++) out[at + i] = uint8_t(sum >> (8 * i));
            }
        }
    }
}

}  // namespace

bool BuildCabinetsTo(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                     const std::string &baseName, CabWriterSinkFn sink, void *context,
                     std::string &error) {
    const EncoderOptions &enc = options.encoder;
    FolderEncodeFn encode = EncoderForMethod(enc.method);
    if (!encode) {
        error = "unknown compression method " + std::to_string(enc.method);
        return false;
    }
    const uint16_t typeCompress = EncoderTypeCompress(enc);

    Layout L;
    L.files = &files;
    L.options = &options;
    L.baseName = baseName;
    L.set = options.maxCabinetSize != 0;
    L.capacity = L.set ? std::min<uint64_t>(options.maxCabinetSize, CAB_WRITER_MAX_CABINET)
                       : CAB_WRITER_MAX_CABINET;
    const bool reserve = options.forceReserveFlag || options.reserveHeader || options.reserveFolder ||
                         options.reserveData;
    L.headerReserveBytes = reserve ? kReserveSizeBytes + options.reserveHeader : 0;
    L.folderBytes = kFolderFixed + options.reserveFolder;
    L.dataHeaderBytes = kDataFixed + options.reserveData;

    if (!L.set && files.size() > kMaxCount) {
        error = "more than 65535 files do not fit in one cabinet; write a cabinet set instead";
        return false;
    }
    size_t longestName = 0;
    for (const CabWriterFile &f : files) {
        if (f.name.empty() || f.name.size() > kMaxNameBytes || f.name.find('\0') != std::string::npos) {
            error = "'" + f.name.substr(0, 64) + "': a stored name must have 1 to 255 bytes and no NUL";
            return false;
        }
        if (FileSize(f) > kMaxFolderStream) {
            error = "'" + f.name + "' is larger than 4 GiB - 1 bytes";
            return false;
        }
        longestName = std::max(longestName, f.name.size());
    }
    if (L.set) {
        // Room for two cabinets' headers around one entry and one byte of data.
        uint64_t need = Overhead(L, 1) + L.folderBytes + kFileFixed + longestName + 1 + L.dataHeaderBytes + 1;
        if (L.capacity < need) {
            error = "maximum cabinet size " + std::to_string(options.maxCabinetSize) +
                    " is too small (at least " + std::to_string(need) + " bytes are needed)";
            return false;
        }
    }

    OpenCabinet(L);
    // encoded[serial] owns the blocks of folder run `serial`, which the
    // plans point into until the cabinets holding them are handed over.
    std::vector<std::vector<EncodedBlock>> encoded;
    size_t released = 0;    // runs whose blocks are freed
    uint32_t handed = 0;    // cabinets handed to the sink
    // Hands over every complete cabinet: all but the open one, or all of
    // them at the end.
    auto handOver = [&](bool end) {
        const size_t upto = end ? L.cabinets.size() : L.cabinets.size() - 1;
        if (upto > kMaxCount + 1u) {   // iCabinet is 16-bit
            error = "the set would need more than 65536 cabinets; allow larger cabinets";
            return false;
        }
        for (; handed < upto; handed++) {
            CabWriterCabinet c;
            c.name = CabinetSetName(baseName, handed);
            Serialise(L, handed, end && handed + 1 == L.cabinets.size(), c.bytes);
            if (c.bytes.size() > L.capacity) {   // the plan counts conservatively
                error = "internal error: cabinet " + c.name + " exceeds its size limit";
                return false;
            }
            if (!sink(context, c, error)) return false;
            L.cabinets[handed] = CabinetPlan();
        }
        // Runs before the first one with an entry in the open cabinet lie
        // wholly in cabinets handed over.
        uint32_t oldest = UINT32_MAX;
        if (!end)
            for (const EntryPlan &e : L.cabinets.back().entries) oldest = std::min(oldest, e.serial);
        for (; released < encoded.size() && released < oldest; released++)
            std::vector<EncodedBlock>().swap(encoded[released]);
        return true;
    };
    const uint64_t hardLimit = L.set ? kMaxFolderStream : std::min(kSingleFolderStream, L.capacity);
    // Raw over compressed bytes of the folders placed so far, guessed
    // before the first one.
    double ratio = enc.method == CAB_COMP_NONE ? 1.0 : 3.0;
    uint64_t rawSoFar = 0, compressedSoFar = 0;
    uint64_t done = 0;
    uint32_t serial = 0;
    size_t i = 0;
    while (i < files.size()) {
        // In a set, aim a folder at what the open cabinet can still hold,
        // so that cutting a folder at a cabinet boundary wastes little work.
        uint64_t softLimit = hardLimit;
        if (L.set) {
            uint64_t room = L.capacity - std::min(L.capacity, L.cabinets.back().size);
            if (room < L.capacity / 8) room = L.capacity;
            softLimit = uint64_t(double(room) * ratio * kOvershoot) + CODEC_MAX_BLOCK_SIZE;
        }
        if (options.maxFolderSize) softLimit = std::min<uint64_t>(softLimit, options.maxFolderSize);
        softLimit = std::min(softLimit, hardLimit);

        size_t j = i;
        uint64_t stream = 0;
        do {
            if (FileSize(files[j]) > hardLimit) {
                error = "'" + files[j].name + "' is too large for one cabinet (at most " +
                        std::to_string(hardLimit) + " bytes); write a cabinet set instead";
                return false;
            }
            stream += FileSize(files[j]);
            j++;
        } while (j < files.size() && j - i < kMaxCount && stream + FileSize(files[j]) <= softLimit);

        // The folder's input; a cut keeps a prefix of it.
        std::vector<uint8_t> joined;
        const uint8_t *input = nullptr;
        if (j - i == 1 && files[i].sourcePath.empty()) {
            input = files[i].data.data();
        } else {
            joined.reserve(size_t(stream) + 1);   // AppendContents reads one byte more
            for (size_t k = i; k < j; k++)
                if (!AppendContents(files[k], joined, error)) return false;
            input = joined.data();
        }

        for (;;) {
            Run run;
            run.typeCompress = typeCompress;
            run.serial = serial;
            for (size_t k = i; k < j; k++) {
                const CabWriterFile &f = files[k];
                run.files.push_back({k, uint32_t(run.streamSize), uint32_t(FileSize(f)),
                                     uint32_t(kFileFixed + f.name.size() + 1)});
                run.streamSize += FileSize(f);
            }
            EncoderOptions runOptions = enc;
            ProgressRelay relay{enc.progress, enc.progressContext, done};
            if (enc.progress) {
                runOptions.progress = RelayProgress;
                runOptions.progressContext = &relay;
            }
            std::vector<EncodedBlock> blocks;
            std::string encodeError;
            if (run.streamSize > 0 &&
                !encode(input, size_t(run.streamSize), runOptions, blocks, encodeError)) {
                error = encodeError.empty() ? "encoding failed" : encodeError;
                return false;
            }
            if (!CheckBlocks(blocks, run.streamSize, enc.method, error)) return false;
            encoded.push_back(std::move(blocks));
            run.blocks = &encoded.back();

            size_t keep = 0;
            Placed placed = PlaceRun(L, run, keep, error);
            if (placed == Placed::kError) return false;
            if (placed == Placed::kCut) {
                encoded.pop_back();
                j = i + keep;
                continue;
            }
            uint64_t compressed = 0;
            for (const EncodedBlock &b : encoded.back()) compressed += b.data.size();
            rawSoFar += run.streamSize;
            compressedSoFar += compressed;
            if (compressedSoFar > 0) ratio = std::max(1.0, double(rawSoFar) / double(compressedSoFar));
            done += run.streamSize;
            serial++;
            break;
        }
        i = j;
        if (!handOver(false)) return false;
    }
    return handOver(true);
}

namespace {

bool CollectCabinet(void *context, const CabWriterCabinet &cabinet, std::string &) {
    static_cast<std::vector<CabWriterCabinet> *>(context)->push_back(cabinet);
    return true;
}

}  // namespace

bool BuildCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &baseName, std::vector<CabWriterCabinet> &cabinets,
                   std::string &error) {
    cabinets.clear();
    if (BuildCabinetsTo(files, options, baseName, CollectCabinet, &cabinets, error)) return true;
    cabinets.clear();
    return false;
}
