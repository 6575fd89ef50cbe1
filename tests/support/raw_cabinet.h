// Cabinets laid out byte by byte from the format tables, independent of the
// writer in writer/, so that the reader is checked against more than our own
// writer (every field can be set, including wrong ones); and cabinets walked
// by the same tables, so that every offset and size the writer puts in one
// is checked by more than our own reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct RawBlock {
    Bytes data;
    uint16_t cbUncomp;
    bool checksum = true;       // false: csum 0
    uint32_t csumXor = 0;       // flips bits of the stored checksum
};

struct RawFolder {
    uint16_t typeCompress = 0;
    std::vector<RawBlock> blocks;
};

struct RawFile {
    std::string name;
    uint32_t cbFile = 0;
    uint32_t uoffFolderStart = 0;
    uint16_t iFolder = 0;
    uint16_t date = 0x5A21;   // 2025-01-01
    uint16_t time = 0x6000;   // 12:00:00
    uint16_t attribs = 0x20;
};

struct RawCabinet {
    uint16_t version = 0x0103;
    uint16_t setID = 0x1234;
    uint16_t iCabinet = 0;
    bool reserveFlag = false;
    uint16_t cbCFHeader = 0;
    uint8_t cbCFFolder = 0;
    uint8_t cbCFData = 0;
    bool prevFlag = false, nextFlag = false;
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
    std::vector<RawFolder> folders;
    std::vector<RawFile> files;
};

// Lays out header, reserve, strings, folder table, file table, then each
// folder's blocks; offsets and checksums are computed.
Bytes Serialize(const RawCabinet &cabinet);

// A stored block of the given bytes.
RawBlock StoredBlock(const Bytes &data);
// Bytes 0, 1, 2, ... (mod 251) of the given length, offset by `seed`.
Bytes Pattern(size_t length, uint8_t seed = 0);

// What ParseCabinet finds.
struct ParsedBlock {
    uint32_t csum;
    uint16_t cbData, cbUncomp;
    size_t headerAt;   // offset of the CFDATA header
};
struct ParsedFolder {
    uint32_t coffCabStart;
    uint16_t cCFData, typeCompress;
    std::vector<ParsedBlock> blocks;
};
struct ParsedFile {
    uint32_t cbFile, uoff;
    uint16_t iFolder, date, time, attribs;
    std::string name;
};
struct ParsedCabinet {
    uint32_t cbCabinet, coffFiles;
    uint16_t version, cFolders, cFiles, flags, setID, iCabinet;
    uint16_t cbCFHeader = 0;
    uint8_t cbCFFolder = 0, cbCFData = 0;
    std::string prev, prevDisk, next, nextDisk;
    std::vector<ParsedFolder> folders;
    std::vector<ParsedFile> files;
};

// Walks a cabinet by its tables: the folder table right after the header
// and strings, the file table at coffFiles right after it, each folder's
// blocks at its coffCabStart directly after the previous one's, and the
// cabinet ending with the last block at cbCabinet. Each rule broken is a
// test failure; running past the end throws.
ParsedCabinet ParseCabinet(const std::vector<uint8_t> &b);

// The checksum block `blk` should carry.
uint32_t BlockChecksum(const std::vector<uint8_t> &b, const ParsedCabinet &p, const ParsedBlock &blk);
