// The cabinet writer: lays out headers, folders, file entries and data
// blocks, and splits large contents into a set of cabinets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/encoder.h"

// One member file. `name` is the stored name: relative, with '\' between
// directory levels, in the Western code page (or UTF-8 with attribute 0x80).
struct CabWriterFile {
    std::string name;
    std::vector<uint8_t> data;
    uint16_t date = 0;      // DOS date
    uint16_t time = 0;      // DOS time
    uint16_t attribs = 0x20;
};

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
    // Largest uncompressed stream of one folder before a new one is begun;
    // 0 for the writer's default.
    uint64_t maxFolderSize = 0;
};

// One cabinet of a set, in memory.
struct CabWriterCabinet {
    std::string name;           // file name, e.g. "OUT.cab", "OUT2.cab"
    std::vector<uint8_t> bytes;
};

// Builds the cabinet (or set) in memory. `baseName` names the first cabinet;
// later ones insert their number before the extension ("OUT2.cab").
bool BuildCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &baseName, std::vector<CabWriterCabinet> &cabinets,
                   std::string &error);

// Builds and writes the set next to `outPath`; `written` receives the paths.
bool WriteCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &outPath, std::vector<std::string> *written,
                   std::string &error);
