// Encode-and-decode fuzzing of the writer, shared by one target per method:
// the input chooses the options and the files, BuildCabinets writes the
// cabinet or the set in memory, and the reader extracts the whole set back
// through its memory table, one copy per cabinet as a real caller does,
// following files into the next cabinets. Every file must come back once,
// byte for byte, with its date, time and attributes; the writer may refuse
// only a maximum cabinet size too small for what it must hold.
//
// Input:
//   byte 0: bits 0-2 the window (small ones most often), bits 3-7 the level;
//   byte 1: bits 0-1 a set (0: one cabinet; otherwise the maximum cabinet
//           size comes from byte 2), bit 2 no stored folders for
//           incompressible files, bit 3 no blocks split across cabinets,
//           bit 4 no checksums, bit 5 reserve areas, bit 6 two encoding
//           threads, bit 7 (LZX) call translation forced on;
//   byte 2: bits 0-3 the maximum cabinet size of a set, bits 4-7 the most
//           input of a folder;
//   then one record per file: a kind byte (bits 0-2 how the contents are
//   made, bits 3-5 the attributes, bits 6-7 the date, bit 6 also a name
//   with a character beyond ASCII), followed by what that kind reads:
//     0, 1  literal: 2 bytes length, then that many bytes of the input;
//     2     empty;
//     3     a copy of an earlier file: 1 byte chooses which;
//     4     incompressible: 2 bytes size (in units of 8 bytes), 1 byte seed;
//     5     a pattern repeated: 1 byte pattern length, 2 bytes size (in
//           units of 8), then the pattern's bytes;
//     6     an earlier file with one byte changed: 1 byte which, 2 bytes
//           where;
//     7     two earlier files one after the other: 2 bytes which.
// Records stop at the end of the input, after kMaxFiles files, or once the
// files hold kMaxTotal bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cab/format.h"
#include "cab/methods.h"
#include "cabin/cab_reader.h"
#include "writer/cab_writer.h"

namespace fuzzwrite {

constexpr size_t kMaxFiles = 48;
constexpr size_t kMaxTotal = 128 << 10;

inline void Check(bool condition, const char *what, const std::string &detail = "") {
    if (condition) return;
    std::fprintf(stderr, "fuzz_write: %s %s\n", what, detail.c_str());
    std::abort();
}

// Reads the input front to back; past its end every read yields zeros.
struct Input {
    const uint8_t *data;
    size_t size;
    bool Empty() const { return size == 0; }
    uint8_t Byte() {
        if (size == 0) return 0;
        size--;
        return *data++;
    }
    uint32_t Word() {
        uint32_t low = Byte();
        return low | uint32_t(Byte()) << 8;
    }
};

// Bytes that no method compresses, the same for the same seed.
inline void AppendNoise(std::vector<uint8_t> &out, size_t n, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out.push_back(uint8_t(x >> 11));
    }
}

inline std::vector<uint8_t> MakeContents(uint8_t kind, Input &in, const std::vector<CabWriterFile> &files,
                                         size_t room) {
    std::vector<uint8_t> out;
    auto earlier = [&](uint8_t which) -> const std::vector<uint8_t> * {
        return files.empty() ? nullptr : &files[which % files.size()].data;
    };
    switch (kind & 7) {
    case 0:
    case 1: {
        size_t n = std::min<size_t>(std::min<size_t>(in.Word(), in.size), room);
        out.assign(in.data, in.data + n);
        in.data += n, in.size -= n;
        break;
    }
    case 2: break;
    case 3:
        if (const auto *f = earlier(in.Byte())) out = *f;
        break;
    case 4: {
        const size_t n = size_t(in.Word()) * 8;
        AppendNoise(out, std::min(n, room), in.Byte());
        break;
    }
    case 5: {
        const size_t patternLength = 1 + in.Byte() % 32;
        const size_t n = std::min(size_t(in.Word()) * 8, room);
        uint8_t pattern[32];
        for (size_t i = 0; i < patternLength; i++) pattern[i] = in.Byte();
        for (size_t i = 0; i < n; i++) out.push_back(pattern[i % patternLength]);
        break;
    }
    case 6: {
        const auto *f = earlier(in.Byte());
        const uint32_t where = in.Word();
        if (f) out = *f;
        if (!out.empty()) out[where % out.size()] ^= 0x5A;
        break;
    }
    default: {
        const auto *a = earlier(in.Byte());
        const auto *b = earlier(in.Byte());
        if (a) out = *a;
        if (b) out.insert(out.end(), b->begin(), b->end());
        break;
    }
    }
    if (out.size() > room) out.resize(room);
    return out;
}

// What the reader hands back: one output at a time, in memory.
struct Extracted {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, CabNotification> entries;   // date, time, attributes at close
    std::vector<uint8_t> open;
    bool isOpen = false;
    std::string next;   // the cabinet after the one a copy started at
    bool sawInfo = false;
};

constexpr int kOutputHandle = 5;
inline Extracted *current;

inline int OutOpen(void *, const char *, int, int) { return -1; }
inline int32_t OutRead(void *, int, void *, uint32_t) { return -1; }
inline int32_t OutWrite(void *, int h, const void *bytes, uint32_t count) {
    if (h != kOutputHandle || !current->isOpen) return -1;
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    current->open.insert(current->open.end(), b, b + count);
    return int32_t(count);
}
inline int OutClose(void *, int h) { return h == kOutputHandle ? 0 : -1; }
inline int32_t OutSeek(void *, int, int32_t, int) { return -1; }
inline void *Alloc(uint32_t n) { return std::malloc(n ? n : 1); }
inline void Free(void *p) { std::free(p); }
const CabIo kOutputs{Alloc, Free, OutOpen, OutRead, OutWrite, OutClose, OutSeek};

inline int Notify(int kind, CabNotification *n) {
    Extracted &x = *current;
    switch (kind) {
    case CAB_NOTIFY_CABINET_INFO:
        // The copy's own cabinet names the one where the next copy starts.
        if (!x.sawInfo) x.next = n->string1;
        x.sawInfo = true;
        return 0;
    case CAB_NOTIFY_PARTIAL_FILE: return 0;   // extracted by an earlier copy
    case CAB_NOTIFY_COPY_FILE:
        Check(!x.isOpen, "two outputs open at once");
        Check(!x.files.count(n->string1), "file extracted twice:", n->string1);
        x.open.clear();
        x.isOpen = true;
        return kOutputHandle;
    case CAB_NOTIFY_CLOSE_FILE:
        Check(x.isOpen && n->handle == kOutputHandle, "close without an open output");
        x.files[n->string1].swap(x.open);
        x.entries[n->string1] = *n;
        x.isOpen = false;
        return 1;
    case CAB_NOTIFY_NEXT_CABINET: return n->errorCode == 0 ? 0 : -1;
    default: return 0;
    }
}

inline int FuzzWriteOneInput(uint16_t method, const uint8_t *data, size_t size) {
    Input in{data, size};
    const uint8_t shape = in.Byte(), flags = in.Byte(), sizes = in.Byte();

    CabWriterOptions options;
    options.encoder.method = method;
    static const int kLzxWindows[8] = {15, 15, 15, 16, 16, 17, 19, 21};
    static const int kQuantumWindows[8] = {10, 11, 12, 14, 15, 16, 18, 21};
    options.encoder.windowBits = method == CAB_COMP_LZX ? kLzxWindows[shape & 7] : kQuantumWindows[shape & 7];
    const CabMethod &facts = *CabMethodOf(method);
    options.encoder.level = facts.levelLowest + (shape >> 3) % (facts.levelHighest - facts.levelLowest + 1);
    options.encoder.e8 = (flags & 0x80) ? 1 : -1;
    // Cabinet sizes from just above the smallest a set allows to a few
    // folders' worth.
    static const uint32_t kCabinetSizes[16] = {300,   400,   600,   1000,   1500,   2500,   4000,   7000,
                                               12000, 20000, 33000, 50000, 70000, 100000, 160000, 300000};
    if (flags & 3) options.maxCabinetSize = kCabinetSizes[sizes & 15];
    // Folder limits around the block size, so that files larger than a
    // folder, and folders cut at their limit, come cheap.
    static const uint64_t kFolderSizes[16] = {CAB_WRITER_FOLDER_INPUT, CAB_WRITER_FOLDER_INPUT, 0, 1, 4096, 16384,
                                              20000, 32767, 32768, 32769, 40000, 50000, 65536, 65537,
                                              70000, 100000};
    options.maxFolderSize = kFolderSizes[sizes >> 4];
    options.storeIncompressible = !(flags & 4);
    options.splitBlocks = !(flags & 8);
    options.checksums = !(flags & 16);
    if (flags & 32) {
        options.reserveHeader = uint16_t(sizes * 3);
        options.reserveFolder = uint8_t(sizes >> 2);
        options.reserveData = uint8_t(sizes & 7);
        options.reserveFill = shape;
        options.forceReserveFlag = true;
    }
    options.threads = (flags & 64) ? 2 : 1;
    options.setID = uint16_t(shape * 257);

    std::vector<CabWriterFile> files;
    size_t total = 0;
    static const uint16_t kAttributes[8] = {0x20, 0x00, 0x01, 0x21, 0x22, 0x24, 0x60, 0x27};
    while (!in.Empty() && files.size() < kMaxFiles && total < kMaxTotal) {
        const uint8_t kind = in.Byte();
        CabWriterFile f;
        f.data = MakeContents(kind, in, files, kMaxTotal - total);
        total += f.data.size();
        const size_t i = files.size();
        // Names in a few directories, some with characters beyond ASCII.
        f.name = (i % 3 ? "" : "d" + std::to_string(i % 4) + "\\") + "f" + std::to_string(i) +
                 ((kind & 0x40) ? "\xe9.txt" : ".bin");
        f.attribs = kAttributes[(kind >> 3) & 7];
        f.date = uint16_t(0x2100 + (kind >> 6) * 37 + i);
        f.time = uint16_t(kind * 101 + i);
        files.push_back(std::move(f));
    }

    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    if (!BuildCabinets(files, options, "t.cab", cabinets, error)) {
        Check(options.maxCabinetSize != 0 && error.find(" is too small") != std::string::npos,
              "the writer refused:", error);
        return 0;
    }
    Check(!cabinets.empty(), "no cabinet written");
    for (const CabWriterCabinet &c : cabinets) {
        Check(options.maxCabinetSize == 0 || c.bytes.size() <= options.maxCabinetSize, "cabinet too large:",
              c.name);
    }
    Check(options.maxCabinetSize != 0 || cabinets.size() == 1, "a set where none was asked for");

    std::vector<CabMemoryFile> memory;
    for (const CabWriterCabinet &c : cabinets) memory.push_back({c.name.c_str(), c.bytes.data(), c.bytes.size()});
    CabMemoryFiles table{};
    table.files = memory.data();
    table.count = uint32_t(memory.size());
    table.other = &kOutputs;
    Extracted x;
    current = &x;
    CabError readError{};
    CabReader *reader = CabReaderCreateEx(CabMemoryIo(), &table, 1, &readError);
    Check(reader != nullptr, "no reader");
    std::string name = cabinets.front().name;
    for (size_t copies = 0; !name.empty(); copies++) {
        Check(copies < cabinets.size(), "the set loops");
        x.next.clear();
        x.sawInfo = false;
        const bool copied = CabReaderCopy(reader, name.c_str(), "", 0, Notify, nullptr, nullptr);
        Check(copied, "extraction failed at", name + " with error " + std::to_string(readError.code));
        name = x.next;
    }
    CabReaderDestroy(reader);
    current = nullptr;

    Check(x.files.size() == files.size(), "files missing from the set");
    for (const CabWriterFile &f : files) {
        auto it = x.files.find(f.name);
        Check(it != x.files.end(), "file not extracted:", f.name);
        Check(it->second == f.data, "file differs:", f.name);
        const CabNotification &entry = x.entries[f.name];
        Check(entry.date == f.date && entry.time == f.time, "date or time differs:", f.name);
        const uint16_t attribs = uint16_t(entry.attribs | (entry.value ? CAB_ATTR_RUN_AFTER_EXTRACT : 0));
        Check((attribs & ~CAB_ATTR_NAME_IS_UTF) == f.attribs, "attributes differ:", f.name);
    }
    for (uint32_t handle : table.file) Check(handle == 0, "a cabinet was left open");
    return 0;
}

}  // namespace fuzzwrite
