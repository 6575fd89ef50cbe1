// Helpers for the MSZIP tests and fuzz target: a deflate bit writer for
// hand-made streams, canonical Huffman codes, zlib folder compression, and
// a side-by-side run of the real decoder and the reference one.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/mszip/mszip.h"
#include "tests/test_mszip_reference.h"

namespace mszipt {

// Writes deflate bits lowest first after the "CK" prefix.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int count = 0;

    BitWriter() {
        bytes.push_back('C');
        bytes.push_back('K');
    }

    void Put(uint32_t value, int bits) {
        for (int i = 0; i < bits; i++) {
            acc |= uint64_t((value >> i) & 1) << count;
            if (++count == 8) Flush();
        }
    }
    // A Huffman code, sent most significant bit first.
    void PutCode(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--) Put((code >> i) & 1, 1);
    }
    void Flush() {
        bytes.push_back(uint8_t(acc));
        acc = 0;
        count = 0;
    }
    void Align() {
        if (count) Flush();
    }
    void PutByte(uint8_t b) { bytes.push_back(b); }
    std::vector<uint8_t> Finish() {
        Align();
        return bytes;
    }
};

// Canonical codes for the given lengths (0 = unused).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t> &lengths) {
    unsigned count[16] = {0};
    for (uint8_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {0};
    uint32_t code = 0;
    for (int len = 1; len < 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// The standard's fixed literal/length code.
inline std::vector<uint8_t> FixedLitLengths() {
    std::vector<uint8_t> l(288);
    for (int s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}

// Symbol and extra bits of a match length / distance.
inline void LengthSymbol(uint32_t length, uint32_t *symbol, uint32_t *extra, uint32_t *extraBits) {
    for (int i = 28; i >= 0; i--) {
        if (length >= mszipref::kLengthBase[i]) {
            *symbol = 257 + i;
            *extra = length - mszipref::kLengthBase[i];
            *extraBits = mszipref::kLengthExtra[i];
            return;
        }
    }
    abort();
}
inline void DistSymbol(uint32_t distance, uint32_t *symbol, uint32_t *extra, uint32_t *extraBits) {
    for (int i = 29; i >= 0; i--) {
        if (distance >= mszipref::kDistBase[i]) {
            *symbol = i;
            *extra = distance - mszipref::kDistBase[i];
            *extraBits = mszipref::kDistExtra[i];
            return;
        }
    }
    abort();
}

// Writes symbols with given literal/length and distance codes.
struct Coder {
    BitWriter &w;
    std::vector<uint8_t> litLengths, distLengths;
    std::vector<uint32_t> litCodes, distCodes;
    Coder(BitWriter &writer, std::vector<uint8_t> lit, std::vector<uint8_t> dist)
        : w(writer), litLengths(std::move(lit)), distLengths(std::move(dist)) {
        litCodes = CanonicalCodes(litLengths);
        distCodes = CanonicalCodes(distLengths);
    }
    void Symbol(uint32_t s) { w.PutCode(litCodes.at(s), litLengths.at(s)); }
    void Literal(uint8_t b) { Symbol(b); }
    void End() { Symbol(256); }
    void DistanceSymbol(uint32_t s) { w.PutCode(distCodes.at(s), distLengths.at(s)); }
    void Match(uint32_t length, uint32_t distance) {
        uint32_t s, e, eb;
        LengthSymbol(length, &s, &e, &eb);
        Symbol(s);
        w.Put(e, int(eb));
        DistSymbol(distance, &s, &e, &eb);
        DistanceSymbol(s);
        w.Put(e, int(eb));
    }
};

inline Coder FixedCoder(BitWriter &w) { return Coder(w, FixedLitLengths(), std::vector<uint8_t>(32, 5)); }

// Starts a block with the fixed codes (final or not) and returns its coder.
inline Coder FixedBlock(BitWriter &w, bool final) {
    w.Put(final, 1);
    w.Put(1, 2);
    return FixedCoder(w);
}

// A dynamic block header: the code-length code gives symbols 0..15 four
// bits each, and every length is sent as one such symbol.
inline void DynamicHeader(BitWriter &w, bool final, const std::vector<uint8_t> &lit,
                          const std::vector<uint8_t> &dist) {
    w.Put(final, 1);
    w.Put(2, 2);
    w.Put(uint32_t(lit.size() - 257), 5);
    w.Put(uint32_t(dist.size() - 1), 5);
    w.Put(19 - 4, 4);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; i++) w.Put(order[i] < 16 ? 4 : 0, 3);
    for (uint8_t l : lit) w.PutCode(l, 4);   // canonical code of symbol l is l itself here
    for (uint8_t l : dist) w.PutCode(l, 4);
}

// Compresses a folder with zlib as MSZIP blocks of 32768 bytes, each with
// the previous 32 KiB as dictionary.
inline std::vector<std::vector<uint8_t>> ZlibFolder(const std::vector<uint8_t> &data, int level, int strategy,
                                                    int memLevel = 8, int windowBits = 15) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t pos = 0; pos < data.size(); pos += 32768) {
        const size_t n = std::min<size_t>(32768, data.size() - pos);
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK) abort();
        if (pos) {
            const size_t h = std::min<size_t>(pos, 32768);
            if (deflateSetDictionary(&z, data.data() + pos - h, uInt(h)) != Z_OK) abort();
        }
        std::vector<uint8_t> out(2 + deflateBound(&z, uLong(n)) + 64);
        out[0] = 'C';
        out[1] = 'K';
        z.next_in = const_cast<Bytef *>(data.data() + pos);
        z.avail_in = uInt(n);
        z.next_out = out.data() + 2;
        z.avail_out = uInt(out.size() - 2);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        if (out.size() > 32780) {   // as the encoder does: a stored block instead
            out = {'C', 'K', 0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
            out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
        }
        blocks.push_back(std::move(out));
    }
    return blocks;
}

inline void *TestAlloc(uint32_t size) { return std::malloc(size); }
inline void TestFree(void *p) { std::free(p); }

// One block through both decoders, each with its own 32768-byte window.
// Ours runs twice: over its one window, and as the reader drives it, with
// two windows in turn (each block decoded into the one that does not hold
// the window before it); both must end with the same status, count and
// window.
struct PairResult {
    int ours, ref;
    uint32_t oursCount, refCount;
};

struct Pair {
    CodecHandle handle = nullptr, turnHandle = nullptr;
    uint32_t blockSize;
    std::unique_ptr<mszipref::Decoder> ref{new mszipref::Decoder};
    std::vector<uint8_t> windowOurs = std::vector<uint8_t>(32768, 0);
    std::vector<uint8_t> windowRef = std::vector<uint8_t>(32768, 0);
    std::vector<uint8_t> windowsTurn[2] = {std::vector<uint8_t>(32768 + CODEC_OUTPUT_SLACK, 0),
                                           std::vector<uint8_t>(32768 + CODEC_OUTPUT_SLACK, 0)};
    int turn = 0;              // windowsTurn[turn] holds the window
    bool turnAgrees = true;    // the two runs of ours agreed on status and count so far

    explicit Pair(uint32_t size = 32768) {
        uint32_t bound;
        blockSize = size;
        if (MszipCreate(&blockSize, 0, TestAlloc, TestFree, &bound, &handle) != CODEC_OK) abort();
        uint32_t turnSize = size;
        if (MszipCreate(&turnSize, 0, TestAlloc, TestFree, &bound, &turnHandle) != CODEC_OK) abort();
    }
    ~Pair() {
        MszipDestroy(handle);
        MszipDestroy(turnHandle);
    }
    void Fill(const uint8_t *bytes) {
        std::memcpy(windowOurs.data(), bytes, 32768);
        std::memcpy(windowRef.data(), bytes, 32768);
        std::memcpy(windowsTurn[turn].data(), bytes, 32768);
    }
    PairResult Run(const uint8_t *data, uint32_t size, uint32_t outputCount = 32768) {
        PairResult r;
        r.oursCount = r.refCount = outputCount;
        r.ours = MszipDecompress(handle, data, size, windowOurs.data(), &r.oursCount);
        r.ref = ref->Decompress(blockSize, data, size, windowRef.data(), &r.refCount);
        uint32_t turnCount = outputCount;
        const int turnStatus = MszipDecompressFrom(turnHandle, data, size, windowsTurn[turn].data(),
                                                   windowsTurn[turn ^ 1].data(), &turnCount);
        turn ^= 1;
        turnAgrees = turnAgrees && turnStatus == r.ours && turnCount == r.oursCount;
        return r;
    }
    bool Same() const {
        return windowOurs == windowRef && turnAgrees &&
               std::equal(windowRef.begin(), windowRef.end(), windowsTurn[turn].begin());
    }
};

}  // namespace mszipt
