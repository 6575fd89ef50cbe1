// Byte-by-byte cabinet layout for reader tests.
#include "tests/support/raw_cabinet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cabin/cab_reader.h"

namespace {

// Little-endian writers: Put32(b, 0x12345678) appends 78 56 34 12, low half first.
void Put8(Bytes &b, uint8_t v) { b.push_back(v); }
void Put16(Bytes &b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes &b, uint32_t v) { Put16(b, uint16_t(v)); Put16(b, uint16_t(v >> 16)); }
// Overwrites four bytes in place; `at` must point at bytes already written by a Put32 placeholder.
void Patch32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
// Appends the string and its NUL terminator.
void PutString(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

}  // namespace

// Fields whose value depends on later layout go in as zero and are patched: coffFiles once the
// folder table ends, each folder's start when its blocks begin, and cbCabinet once every block is
// written.
Bytes Serialize(const RawCabinet &c) {
    Bytes b;
    Put32(b, 0x4643534D);
    Put32(b, 0);
    size_t cbCabinetAt = b.size();
    Put32(b, 0);
    Put32(b, 0);
    size_t coffFilesAt = b.size();
    Put32(b, 0);
    Put32(b, 0);
    Put16(b, c.version);
    Put16(b, uint16_t(c.folders.size()));
    Put16(b, uint16_t(c.files.size()));
    Put16(b, uint16_t((c.prevFlag ? CAB_FLAG_PREV_CABINET : 0) | (c.nextFlag ? CAB_FLAG_NEXT_CABINET : 0) |
                      (c.reserveFlag ? CAB_FLAG_RESERVE_PRESENT : 0)));
    Put16(b, c.setID);
    Put16(b, c.iCabinet);
    // The three reserve sizes and the header reserve bytes appear only with reserveFlag; the
    // filler counts up from 0xA0 so a misplaced read shows.
    if (c.reserveFlag) {
        Put16(b, c.cbCFHeader);
        Put8(b, c.cbCFFolder);
        Put8(b, c.cbCFData);
        for (int i = 0; i < c.cbCFHeader; i++) Put8(b, uint8_t(0xA0 + i));
    }
    // The previous-cabinet strings always come before the next-cabinet strings.
    if (c.prevFlag) { PutString(b, c.prevCabinet); PutString(b, c.prevDisk); }
    if (c.nextFlag) { PutString(b, c.nextCabinet); PutString(b, c.nextDisk); }
    std::vector<size_t> startAt;
    for (const auto &f : c.folders) {
        startAt.push_back(b.size());
        Put32(b, 0);
        Put16(b, uint16_t(f.blocks.size()));
        Put16(b, f.typeCompress);
        // The per-folder reserve bytes follow cbCFFolder alone, not reserveFlag.
        for (int i = 0; i < c.cbCFFolder; i++) Put8(b, uint8_t(0xB0 + i));
    }
    Patch32(b, coffFilesAt, uint32_t(b.size()));
    for (const auto &f : c.files) {
        Put32(b, f.cbFile);
        Put32(b, f.uoffFolderStart);
        Put16(b, f.iFolder);
        Put16(b, f.date);
        Put16(b, f.time);
        Put16(b, f.attribs);
        PutString(b, f.name);
    }
    for (size_t i = 0; i < c.folders.size(); i++) {
        // Blocks are laid out folder by folder in table order, each folder's start patched to the
        // current end.
        Patch32(b, startAt[i], uint32_t(b.size()));
        for (const auto &blk : c.folders[i].blocks) {
            Bytes header;
            // cbData comes from the actual data length; cbUncomp is taken as given.
            Put16(header, uint16_t(blk.data.size()));
            Put16(header, blk.cbUncomp);
            for (int k = 0; k < c.cbCFData; k++) Put8(header, uint8_t(0xC0 + k));
            uint32_t csum = 0;
            if (blk.checksum) {
                // Sums the data first, then uses that sum to seed the sum over cbData, cbUncomp
                // and the block reserve; the csum field itself is never summed.
                csum = CabChecksum(blk.data.data(), uint32_t(blk.data.size()), 0);
                // csumXor is applied after the sum, so csumXor = 1 flips only the lowest bit of
                // the stored value.
                csum = CabChecksum(header.data(), uint32_t(header.size()), csum) ^ blk.csumXor;
            }
            Put32(b, csum);
            b.insert(b.end(), header.begin(), header.end());
            b.insert(b.end(), blk.data.begin(), blk.data.end());
        }
    }
    // cbCabinet is the final length of the whole buffer.
    Patch32(b, cbCabinetAt, uint32_t(b.size()));
    return b;
}

// cbUncomp equals the data length and checksum defaults to on.
RawBlock StoredBlock(const Bytes &data) { return RawBlock{data, uint16_t(data.size())}; }

Bytes Pattern(size_t length, uint8_t seed) {
    Bytes b(length);
    // Repeats every 251 bytes; seed 250 gives 250, 0, 1, 2, ...
    for (size_t i = 0; i < length; i++) b[i] = uint8_t((i + seed) % 251);
    return b;
}

// b.at throws std::out_of_range past the end, which is how ParseCabinet stops on a cabinet that
// runs out.
static uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
static uint32_t Le32(const std::vector<uint8_t> &b, size_t at) { return Le16(b, at) | (uint32_t(Le16(b, at + 2)) << 16); }

// Reads up to the NUL and leaves `at` just past it; without a NUL, b.at throws at the end.
static std::string CString(const std::vector<uint8_t> &b, size_t &at) {
    std::string s;
    while (b.at(at)) s += char(b[at++]);
    at++;
    return s;
}

ParsedCabinet ParseCabinet(const std::vector<uint8_t> &b) {
    ParsedCabinet p;
    EXPECT_EQ(0, std::memcmp(b.data(), "MSCF", 4));
    p.cbCabinet = Le32(b, 8);
    p.coffFiles = Le32(b, 16);
    p.version = Le16(b, 24);
    p.cFolders = Le16(b, 26);
    p.cFiles = Le16(b, 28);
    p.flags = Le16(b, 30);
    p.setID = Le16(b, 32);
    p.iCabinet = Le16(b, 34);
    // Fixed header fields sit at the offsets Serialize writes them; the optional parts start at
    // 36.
    size_t at = 36;
    if (p.flags & CAB_FLAG_RESERVE_PRESENT) {
        p.cbCFHeader = Le16(b, 36);
        p.cbCFFolder = b.at(38);
        p.cbCFData = b.at(39);
        // Four bytes of reserve sizes at 36..39, then the header reserve: cbCFHeader 6 puts the
        // strings at 46.
        at = 40 + p.cbCFHeader;
    }
    if (p.flags & CAB_FLAG_PREV_CABINET) {
        p.prev = CString(b, at);
        p.prevDisk = CString(b, at);
    }
    if (p.flags & CAB_FLAG_NEXT_CABINET) {
        p.next = CString(b, at);
        p.nextDisk = CString(b, at);
    }
    // Each folder entry is 8 bytes plus cbCFFolder reserve: two folders with cbCFFolder 4 take 24
    // bytes.
    for (int i = 0; i < p.cFolders; i++, at += 8 + p.cbCFFolder)
        p.folders.push_back({Le32(b, at), Le16(b, at + 4), Le16(b, at + 6), {}});
    EXPECT_EQ(at, p.coffFiles);
    // Continues from coffFiles even after a mismatch, so later checks still run.
    at = p.coffFiles;
    for (int i = 0; i < p.cFiles; i++) {
        ParsedFile f{Le32(b, at), Le32(b, at + 4), Le16(b, at + 8), Le16(b, at + 10),
                     Le16(b, at + 12), Le16(b, at + 14), {}};
        // Sixteen fixed bytes per file entry before its name.
        at += 16;
        f.name = CString(b, at);
        p.files.push_back(f);
    }
    for (ParsedFolder &f : p.folders) {
        EXPECT_EQ(at, f.coffCabStart);   // blocks follow each other without gaps
        at = f.coffCabStart;
        for (int i = 0; i < f.cCFData; i++) {
            // csum at 0, cbData at 4, cbUncomp at 6; headerAt keeps the block start for
            // BlockChecksum.
            ParsedBlock blk{Le32(b, at), Le16(b, at + 4), Le16(b, at + 6), at};
            f.blocks.push_back(blk);
            // Header of 8 plus cbCFData reserve bytes, then cbData data bytes.
            at += 8 + p.cbCFData + blk.cbData;
        }
    }
    // The last block must end exactly at the end of the buffer.
    EXPECT_EQ(at, b.size());
    return p;
}

// Same order as Serialize: data first, then the four bytes after csum plus the block reserve,
// seeded with the data sum.
uint32_t BlockChecksum(const std::vector<uint8_t> &b, const ParsedCabinet &p, const ParsedBlock &blk) {
    uint32_t sum = CabChecksum(b.data() + blk.headerAt + 8 + p.cbCFData, blk.cbData, 0);
    return CabChecksum(b.data() + blk.headerAt + 4, 4 + p.cbCFData, sum);
}

