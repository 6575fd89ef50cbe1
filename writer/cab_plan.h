// The layout of a cabinet set as the writer builds it: which files make a
// folder, how large a folder may grow, which folders, file entries and
// block pieces each cabinet holds, and from that every size and offset that
// goes into the cabinets. Shared by the steps of the writer (grouping,
// encoding, placing, writing); not part of its public interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

namespace cabwriter {

// Consecutive files that make one folder.
struct Group {
    size_t first, end;
    bool stored;
    std::vector<size_t> twins;   // files whose entries share a stored file's data
};

// A file's share of a folder run.
struct RunFile {
    size_t index;          // into the caller's files
    uint32_t offset;       // uoffFolderStart
    uint32_t size;
    uint32_t entryBytes;   // its CFFILE entry with name and NUL
};

// The compressed blocks of a folder too large to hold in memory, in a
// temporary file without a name: block b's bytes are [at[b], at[b + 1]).
// Closes the file when it goes.
struct SpooledBlocks {
    int fd = -1;
    std::vector<uint64_t> at{0};
    SpooledBlocks() = default;
    SpooledBlocks(SpooledBlocks &&other) noexcept { *this = std::move(other); }
    SpooledBlocks &operator=(SpooledBlocks &&other) noexcept;
    ~SpooledBlocks();
};

// Files encoded together as one folder. A stored run keeps no bytes: its
// blocks carry only their sizes, and the data is read from the files when
// the blocks are written. A spooled run's blocks carry only their sizes too,
// their data waiting in `spooled`.
struct Run {
    std::vector<RunFile> files;
    uint64_t streamSize = 0;
    uint16_t typeCompress = 0;
    bool stored = false;
    uint32_t serial = 0;   // distinguishes folders across cabinets
    std::vector<EncodedBlock> blocks;
    SpooledBlocks spooled;
};

// Where the next block of a spooled run goes in its file, `bytes` long; the
// block is counted in `spooled` from then on.
uint64_t SpoolBlock(SpooledBlocks &spooled, size_t bytes);

// Compressed bytes of block `b` of a run.
inline uint32_t BlockBytes(const Run &run, size_t b) {
    if (run.stored) return run.blocks[b].uncompressedSize;
    if (run.spooled.fd >= 0) return uint32_t(run.spooled.at[b + 1] - run.spooled.at[b]);
    return uint32_t(run.blocks[b].data.size());
}

// The bytes of one block that land in one cabinet.
struct Piece {
    uint32_t block;        // index in the run
    uint64_t streamStart;  // the block's first input byte in the folder's stream
    uint32_t offset;       // into the block's compressed bytes
    uint32_t length;
    uint16_t cbUncomp;     // 0 for the first piece of a split block
    uint64_t at = 0;       // its data header, from the cabinet's data area (set when placed)
};

struct FolderPlan {
    uint16_t typeCompress;
    uint32_t serial;             // run the folder belongs to
    uint64_t dataOffset = 0;     // its first block, from the cabinet's data area
    uint32_t blockCount = 0;
    std::vector<Piece> pending;  // placed but not yet written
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
    uint64_t tableBytes = 0;   // header, reserve, strings, folder and file tables
    uint64_t dataBytes = 0;    // data blocks with their headers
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

// The layout's constants from the options; false with a message when the
// options cannot make a cabinet.
bool LayoutStart(Layout &L, const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                 const std::string &baseName, std::string &error);

// Header, reserve and strings of cabinet `k`. In a set the next-cabinet
// strings are counted for every cabinet: the last one merely ends smaller.
uint64_t LayoutOverhead(const Layout &L, uint32_t k);
// The CFFILE entry of a file, name and NUL included.
uint32_t EntryBytes(const CabWriterFile &f);

void LayoutOpenCabinet(Layout &L);

enum class Placed { kOk, kCut, kError };

// Places an encoded run from the open cabinet on, adding its folders,
// entries and pieces (the pieces are marked pending in each folder).
// kCut asks the caller to encode only the first `keep` files of the run.
Placed PlaceRun(Layout &L, const Run &run, size_t &keep, std::string &error);

// The tables of cabinet `k` (header to the end of the file table), with
// each folder's coffCabStart taken from its data offset; `last` ends the
// set. Their size is plan.tableBytes, less the next-cabinet strings for
// the last cabinet of a set.
void SerialiseTables(const Layout &L, uint32_t k, bool last, std::vector<uint8_t> &out);

// Start of the data area of cabinet `k`: the size of its tables.
uint64_t DataStart(const Layout &L, uint32_t k, bool last);

// A CFDATA header with its reserve for `bytes`, checksummed unless the
// options say otherwise, into `out` (resized to the header's size).
void DataHeader(const Layout &L, const uint8_t *bytes, uint32_t length, uint16_t cbUncomp,
                std::vector<uint8_t> &out);

// Where a piece's compressed bytes go: behind its data header.
uint64_t PieceBytesAt(const Layout &L, const Piece &piece);

// Start of the data area of a single cabinet with `folders` folders: its
// tables hold every file's entry, so they are known before any folder is
// encoded.
uint64_t SingleCabinetDataStart(const Layout &L, size_t folders);

// The limits of a folder's input. A single cabinet addresses at most
// MAX_COUNT blocks of a folder and no more bytes than it may hold; in a set
// only the 32-bit offsets limit it.
uint64_t HardFolderLimit(const Layout &L);
// The input after which a group of files ends: `limit`, within the hard
// limit and the options' maxFolderSize.
uint64_t GroupLimit(const Layout &L, uint64_t limit);
// Input above which a folder's compressed blocks wait in a file rather than
// in memory: only a single file larger than the grouping limit makes such
// a folder.
uint64_t HeldFolderLimit(const CabWriterOptions &o);
// Input of the groups that follow a folder cut at a cabinet boundary: about
// what a cabinet is expected to hold at the cut run's ratio.
uint64_t RegroupLimit(const Layout &L, const Run &cut);

// The run of a group: each file's offset in the folder's stream, the
// stream's size, and the type of its folder (`typeCompress` unless stored).
Run PlanRun(const Layout &L, const Group &g, uint16_t typeCompress);
// A stored run's blocks: their sizes only, the data stays in the files.
void PlanStoredBlocks(Run &run);

}  // namespace cabwriter
