// The cabinet writer: lays out headers, folders, file entries and data
// blocks, and splits large contents into a set of cabinets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/encoder.h"

// Input after which a folder ends (see CabWriterOptions::maxFolderSize).
constexpr uint64_t CAB_WRITER_FOLDER_INPUT = 32u << 20;
// Smallest file given a trial compression.
constexpr uint64_t CAB_WRITER_TRIAL_MIN = 4096;
// Smallest file stored apart even where that ends the method's folder
// between compressible files.
constexpr uint64_t CAB_WRITER_STORED_ALONE = 32768;

// One member file. `name` is the stored name: relative, with '\' between
// directory levels, in the Western code page (or UTF-8 with attribute 0x80).
struct CabWriterFile {
    std::string name;
    std::vector<uint8_t> data;
    uint16_t date = 0;      // DOS date
    uint16_t time = 0;      // DOS time
    uint16_t attribs = 0x20;
    // Instead of `data`: the contents are read from this file, which must
    // then hold exactly `sourceSize` bytes, only when its folder is encoded,
    // so that a large input need not be held in memory at once.
    std::string sourcePath;
    uint64_t sourceSize = 0;
};

// The number of bytes a file stores.
inline uint64_t CabWriterFileSize(const CabWriterFile &f) { return f.sourcePath.empty() ? f.data.size() : f.sourceSize; }

struct CabWriterOptions {
    EncoderOptions encoder;
    // 0: one cabinet. Otherwise no cabinet of the set exceeds this many
    // bytes; folders, blocks and files continue into the next cabinet.
    uint32_t maxCabinetSize = 0;
    uint16_t setID = 0;
    // Reserve areas; reserveHeader > 0 or either of the others > 0 sets
    // the reserve flag (forceReserveFlag sets it with all three at 0).
    uint16_t reserveHeader = 0;
    uint8_t reserveFolder = 0;
    uint8_t reserveData = 0;
    bool forceReserveFlag = false;
    // Write block checksums (0 in every csum otherwise).
    bool checksums = true;
    // Largest uncompressed stream of one folder (a single larger file still
    // gets a folder of its own); 0: as large as the format allows. Folders
    // of moderate size let a reader decode them on separate threads, and no
    // window reaches further back than 2 MiB anyway. In a set a folder also
    // ends at the first cabinet boundary after which files would begin, so
    // that each cabinet's own files can be extracted by a copy of that
    // cabinet alone.
    uint64_t maxFolderSize = CAB_WRITER_FOLDER_INPUT;
    // In a set, let a block straddle two cabinets (first piece with
    // cbUncomp 0) so that every cabinet is filled to the limit.
    bool splitBlocks = true;
    // Byte that fills every reserve area.
    uint8_t reserveFill = 0;
    // A file of at least CAB_WRITER_TRIAL_MIN bytes that a trial
    // compression shrinks by less than 2 % goes into a stored folder of its
    // own, whatever the method: compressing it again gains nothing and
    // costs time on both sides. A smaller one does so only where that does
    // not end the method's folder between compressible files, whose history
    // it would cost (a larger one, from CAB_WRITER_STORED_ALONE, always).
    // Exact copies share one stored folder; a file that recurs in part
    // within the method's window stays in the method's folder.
    bool storeIncompressible = true;
    // Threads that encode folders; 0: one per core. The cabinets are the
    // same byte for byte whatever the number.
    unsigned threads = 0;
    // Where the compressed blocks of a folder larger than the grouping
    // limit (a single large file) wait until they are placed, in a file
    // without a name; empty: $TMPDIR or /tmp (WriteCabinets: the output's
    // directory).
    std::string spoolDirectory;
};

// Largest cabinet the writer produces: the reader addresses a cabinet with
// signed 32-bit offsets.
constexpr uint32_t CAB_WRITER_MAX_CABINET = 0x7FFFFFFF;

// Name of cabinet `index` (0-based) of a set whose first cabinet is
// `baseName`: "OUT.cab", "OUT2.cab", "OUT3.cab", ...
std::string CabinetSetName(const std::string &baseName, uint32_t index);

// One cabinet of a set, in memory.
struct CabWriterCabinet {
    std::string name;           // file name, e.g. "OUT.cab", "OUT2.cab"
    std::vector<uint8_t> bytes;
};

// Builds the cabinet (or set) in memory. `baseName` names the first cabinet;
// later ones insert their number before the extension ("OUT2.cab").
// options.encoder.progress, if set, receives the number of input bytes
// encoded so far over all folders, always on the calling thread.
// A folder that crosses into the next cabinet ends with the last file that
// began before the boundary: a reader starting at a later cabinet decodes
// that cabinet's folder 0 from its first block, so files beginning there
// must lie in a folder of their own.
bool BuildCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &baseName, std::vector<CabWriterCabinet> &cabinets,
                   std::string &error);

// Where BuildCabinetsTo puts the cabinets, one after the other: each is
// begun, written at offsets (a single cabinet gets its data blocks first,
// at their final places behind room kept for the tables, then the tables),
// and finished. A cabinet of a set learns the size of its tables only when
// it is full, so its data goes to the spool first (written from offset 0
// on, read back when the cabinet is written, then written again from 0 for
// the next one). Any operation may fail with a message, which stops the
// build.
struct CabWriterSink {
    bool (*begin)(void *context, uint32_t index, const std::string &name, std::string &error);
    bool (*write)(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &error);
    bool (*finish)(void *context, uint64_t size, std::string &error);
    bool (*spoolWrite)(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &error);
    bool (*spoolRead)(void *context, uint64_t offset, uint8_t *bytes, size_t size, std::string &error);
    void *context;
};

// BuildCabinets through a sink: memory then holds each encoder's window,
// the compressed blocks of the folders encoded and not yet placed (one per
// thread and one more, each of at most maxFolderSize of input; those of a
// single larger file wait in a file in options.spoolDirectory) and the
// tables of one cabinet.
bool BuildCabinetsTo(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                     const std::string &baseName, const CabWriterSink &sink, std::string &error);

// Builds and writes the set next to `outPath` (all of it or, on failure,
// nothing, with any earlier file of the same names as it was); `written`
// receives the paths.
bool WriteCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &outPath, std::vector<std::string> *written,
                   std::string &error);

// One file written in place of `path` the way WriteCabinets writes a
// cabinet: under the temporary name path + ".part" (created afresh, never
// through a link), renamed into place by SingleOutputEnd, and an earlier
// file of that name kept as it was on failure or on a signal handled with
// RemovePartialCabinets.
struct SingleOutputState;
struct SingleOutput {
    SingleOutputState *state = nullptr;
    int fd = -1;                  // the temporary file, open for reading and writing
    std::string temporaryPath;    // its name, for messages
};
bool SingleOutputBegin(const std::string &path, SingleOutput &out, std::string &error);
// With `ok`, closes the file and renames it into place (false with a
// message when that fails); otherwise removes it. Either way the earlier
// file is back if the new one is not in place.
bool SingleOutputEnd(SingleOutput &out, bool ok, std::string &error);

// For a handler of SIGINT, SIGTERM and the like: removes the cabinets of
// the set WriteCabinets is writing at that moment (their temporary files,
// and those already renamed while the set is not complete), or the
// temporary file of a SingleOutput, so that an interrupted run leaves
// nothing behind. Async-signal-safe; does nothing outside them. One output
// is tracked at a time: one begun while another is under way is written
// without this clean-up.
void RemovePartialCabinets();
