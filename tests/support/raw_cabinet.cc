// Byte-by-byte cabinet layout for reader tests.
#include "tests/support/raw_cabinet.h"

#include "cab/cab_reader.h"

namespace {

void Put8(Bytes &b, uint8_t v) { b.push_back(v); }
void Put16(Bytes &b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes &b, uint32_t v) { Put16(b, uint16_t(v)); Put16(b, uint16_t(v >> 16)); }
void Patch32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
void PutString(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

}  // namespace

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
    if (c.reserveFlag) {
        Put16(b, c.cbCFHeader);
        Put8(b, c.cbCFFolder);
        Put8(b, c.cbCFData);
        for (int i = 0; i < c.cbCFHeader; i++) Put8(b, uint8_t(0xA0 + i));
    }
    if (c.prevFlag) { PutString(b, c.prevCabinet); PutString(b, c.prevDisk); }
    if (c.nextFlag) { PutString(b, c.nextCabinet); PutString(b, c.nextDisk); }
    std::vector<size_t> startAt;
    for (const auto &f : c.folders) {
        startAt.push_back(b.size());
        Put32(b, 0);
        Put16(b, uint16_t(f.blocks.size()));
        Put16(b, f.typeCompress);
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
        Patch32(b, startAt[i], uint32_t(b.size()));
        for (const auto &blk : c.folders[i].blocks) {
            Bytes header;
            Put16(header, uint16_t(blk.data.size()));
            Put16(header, blk.cbUncomp);
            for (int k = 0; k < c.cbCFData; k++) Put8(header, uint8_t(0xC0 + k));
            uint32_t csum = 0;
            if (blk.checksum) {
                csum = CabChecksum(blk.data.data(), uint32_t(blk.data.size()), 0);
                csum = CabChecksum(header.data(), uint32_t(header.size()), csum) ^ blk.csumXor;
            }
            Put32(b, csum);
            b.insert(b.end(), header.begin(), header.end());
            b.insert(b.end(), blk.data.begin(), blk.data.end());
        }
    }
    Patch32(b, cbCabinetAt, uint32_t(b.size()));
    return b;
}

RawBlock StoredBlock(const Bytes &data) { return RawBlock{data, uint16_t(data.size())}; }

Bytes Pattern(size_t length, uint8_t seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; i++) b[i] = uint8_t((i + seed) % 251);
    return b;
}
