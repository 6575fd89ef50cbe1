// A literal, slow rendering of the MSZIP decoder with the classic tables,
// used only as the oracle that the real decoder is compared with, in the
// tests and in the fuzz target. It follows the text step by step: a 32-bit
// bit buffer filled one byte at a time with zero bytes past the end, the
// classic table builder (`MszipBuildTable`) writing two-level
// tables of (kind, bit count, value) entries into a 1100-slot area, the
// symbol decoding loop over those entries, and byte-by-byte match copies.
//
// The two open points of the format are decided as in the real decoder: a
// lookup in an empty code is a data error, and so is the spare pattern of a
// code-length code with a single one-bit code.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace mszipref {

enum Status { REF_OK = 0, REF_TOO_LARGE = 3, REF_DATA = 4 };

struct Entry {
    uint8_t kind = 0;
    uint8_t bits = 0;
    uint16_t value = 0;
    Entry *link = nullptr;
};

constexpr uint16_t kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// MszipBuildTable. Results: 0 complete or accepted, 1 incomplete, 2
// over-subscribed or too many codes, 3 out of table space.
inline int BuildTable(const unsigned *lengths, unsigned n, unsigned s, const uint16_t *base,
                      const uint8_t *extra, Entry *area, unsigned capacity, int *rootWidth) {
    if (n > 288) return 2;
    unsigned c[17] = {0};
    for (unsigned i = 0; i < n; i++) c[lengths[i]]++;
    if (c[0] == n) {
        *rootWidth = 0;
        return 0;
    }
    int l = *rootWidth;
    int k;
    for (k = 1; k <= 16; k++)
        if (c[k]) break;
    const int shortest = k;
    int g;
    for (g = 16; g > 0; g--)
        if (c[g]) break;
    if (l < shortest) l = shortest;
    if (l > g) l = g;
    *rootWidth = l;

    int y = 1 << shortest;
    for (int j = shortest; j < g; j++, y <<= 1)
        if ((y -= int(c[j])) < 0) return 2;
    if ((y -= int(c[g])) < 0) return 2;
    c[g] += unsigned(y);   // dummy codes of the longest length

    // Symbols ordered by (length, symbol); dummy codes come after them.
    unsigned v[288];
    unsigned realCodes = 0;
    {
        unsigned pos[17];
        unsigned acc = 0;
        for (int j = 1; j <= 16; j++) {
            pos[j] = acc;
            acc += c[j] - (j == g ? unsigned(y) : 0);
        }
        realCodes = acc;
        for (unsigned i = 0; i < n; i++)
            if (lengths[i]) v[pos[lengths[i]]++] = i;
    }

    unsigned used = 0;
    Entry *u[17] = {nullptr};   // table of each level
    unsigned zs[17] = {0};      // its number of entries
    unsigned xs[17] = {0};      // code prefix that opened each level's table
    unsigned i = 0;             // current code, bit-reversed
    int h = -1;
    int w = -l;
    unsigned p = 0;   // next symbol in v
    Entry *q = nullptr;
    unsigned z = 0;
    for (; k <= g; k++) {
        int a = int(c[k]);
        while (a--) {
            while (k > w + l) {
                h++;
                w += l;
                int zz = g - w;
                if (zz > l) zz = l;
                int j = k - w;
                int f = 1 << j;
                if (f > a + 1) {
                    f -= a + 1;
                    while (++j < zz) {
                        f <<= 1;
                        if (f <= int(c[w + j])) break;
                        f -= int(c[w + j]);
                    }
                }
                z = 1u << j;
                if (used + z > capacity) return 3;
                q = area + used;
                used += z;
                u[h] = q;
                zs[h] = z;
                if (h) {
                    xs[h] = i;
                    Entry r;
                    r.bits = uint8_t(l);
                    r.kind = uint8_t(16 + j);
                    r.link = q;
                    u[h - 1][i >> (w - l)] = r;
                }
            }
            Entry r;
            r.bits = uint8_t(k - w);
            if (p >= realCodes) {
                r.kind = 99;
            } else if (v[p] < s) {
                r.kind = uint8_t(v[p] < 256 ? 16 : 15);
                r.value = uint16_t(v[p]);
                p++;
            } else {
                r.kind = extra[v[p] - s];
                r.value = base[v[p] - s];
                p++;
            }
            const unsigned f = 1u << (k - w);
            for (unsigned j = i >> w; j < z; j += f) q[j] = r;
            unsigned bit = 1u << (k - 1);
            while (i & bit) {
                i ^= bit;
                bit >>= 1;
            }
            i ^= bit;
            while ((i & ((1u << w) - 1)) != xs[h]) {
                h--;
                w -= l;
                q = u[h];
                z = zs[h];
            }
        }
    }
    return (y != 0 && g != 1) ? 1 : 0;
}

struct Decoder {
    bool last = false;
    const uint8_t *in = nullptr;
    uint32_t inLength = 0;
    uint32_t pos = 0;
    uint8_t *start = nullptr;
    uint8_t *cursor = nullptr;
    uint32_t remaining = 0;
    uint32_t bitbuf = 0;
    uint32_t bitcount = 0;
    Entry area[1100];
    Entry fixedLit[520];
    Entry fixedDist[32];
    int fixedLitWidth = 9, fixedDistWidth = 5;

    Decoder() {
        unsigned lengths[288];
        for (unsigned s = 0; s < 144; s++) lengths[s] = 8;
        for (unsigned s = 144; s < 256; s++) lengths[s] = 9;
        for (unsigned s = 256; s < 280; s++) lengths[s] = 7;
        for (unsigned s = 280; s < 288; s++) lengths[s] = 8;
        if (BuildTable(lengths, 288, 257, kLengthBase, kLengthExtra, fixedLit, 520, &fixedLitWidth) != 0) abort();
        for (unsigned s = 0; s < 30; s++) lengths[s] = 5;
        if (BuildTable(lengths, 30, 0, kDistBase, kDistExtra, fixedDist, 32, &fixedDistWidth) != 1) abort();
    }

    void Need(uint32_t n) {
        while (bitcount < n) {
            uint32_t byte = 0;
            if (pos < inLength) byte = in[pos++];
            bitbuf |= byte << bitcount;
            bitcount += 8;
        }
    }
    void Drop(uint32_t n) {
        bitbuf >>= n;
        bitcount -= n;
    }
    uint32_t Bits(uint32_t n) const { return bitbuf & ((1u << n) - 1); }

    // One symbol; null on an invalid code or a lookup in an empty code.
    const Entry *Decode(const Entry *table, int width) {
        if (width == 0) return nullptr;
        Need(uint32_t(width));
        const Entry *e = &table[Bits(uint32_t(width))];
        while (e->kind > 16) {
            if (e->kind == 99) return nullptr;
            Drop(e->bits);
            const uint32_t j = e->kind - 16u;
            Need(j);
            e = &e->link[Bits(j)];
        }
        Drop(e->bits);
        return e;
    }

    void Put(uint8_t byte) {
        *cursor++ = byte;
        remaining--;
    }

    // Returns false on a data error; stops when the output is full.
    bool Codes(const Entry *lit, int litWidth, const Entry *dist, int distWidth) {
        for (;;) {
            const Entry *e = Decode(lit, litWidth);
            if (!e) return false;
            if (e->kind == 16) {
                Put(uint8_t(e->value));
                if (!remaining) return true;
                continue;
            }
            if (e->kind == 15) return true;
            Need(e->kind);
            const uint32_t length = e->value + Bits(e->kind);
            Drop(e->kind);
            const Entry *d = Decode(dist, distWidth);
            if (!d) return false;
            Need(d->kind);
            const uint32_t distance = d->value + Bits(d->kind);
            Drop(d->kind);
            uint8_t *src = distance <= uint32_t(cursor - start) ? cursor - distance
                                                                 : cursor - distance + 32768;
            for (uint32_t n = 0; n < length; n++) {
                Put(*src++);
                if (src == start + 32768) src = start;
                if (!remaining) return true;
            }
        }
    }

    bool Stored() {
        Drop(bitcount % 8);
        Need(16);
        const uint32_t len = Bits(16);
        Drop(16);
        Need(16);
        const uint32_t nlen = Bits(16);
        Drop(16);
        if (len != (nlen ^ 0xFFFF)) return false;
        if (bitcount != 0) abort();   // the bit buffer is empty here by construction
        if (len > inLength - pos) return false;
        const uint8_t *from = in + pos;
        pos += len;
        const uint32_t n = len < remaining ? len : remaining;
        std::memcpy(cursor, from, n);
        cursor += n;
        remaining -= n;
        return true;
    }

    bool Dynamic() {
        Need(5);
        const uint32_t hlit = Bits(5) + 257;
        Drop(5);
        Need(5);
        const uint32_t hdist = Bits(5) + 1;
        Drop(5);
        Need(4);
        const uint32_t hclen = Bits(4) + 4;
        Drop(4);
        if (hlit > 286 || hdist > 30) return false;
        unsigned lengths[320] = {0};
        for (uint32_t i = 0; i < hclen; i++) {
            Need(3);
            lengths[kOrder[i]] = Bits(3);
            Drop(3);
        }
        for (uint32_t i = hclen; i < 19; i++) lengths[kOrder[i]] = 0;
        int width = 7;
        if (BuildTable(lengths, 19, 19, nullptr, nullptr, area, 900, &width) != 0) return false;
        const uint32_t total = hlit + hdist;
        uint32_t i = 0;
        unsigned previous = 0;
        unsigned all[320] = {0};
        while (i < total) {
            if (width == 0) return false;   // lookup in an empty code
            Need(uint32_t(width));
            const Entry *e = &area[Bits(uint32_t(width))];
            if (e->kind == 99) return false;   // spare pattern of a one-code code
            Drop(e->bits);
            const unsigned symbol = e->value;
            if (symbol < 16) {
                all[i++] = symbol;
                previous = symbol;
                continue;
            }
            uint32_t repeat;
            unsigned value;
            if (symbol == 16) {
                Need(2);
                repeat = Bits(2) + 3;
                Drop(2);
                value = previous;
            } else if (symbol == 17) {
                Need(3);
                repeat = Bits(3) + 3;
                Drop(3);
                value = 0;
                previous = 0;
            } else {
                Need(7);
                repeat = Bits(7) + 11;
                Drop(7);
                value = 0;
                previous = 0;
            }
            if (i + repeat > total) return false;
            while (repeat--) all[i++] = value;
        }
        int litWidth = 9, distWidth = 6;
        if (BuildTable(all, hlit, 257, kLengthBase, kLengthExtra, area, 900, &litWidth) != 0) return false;
        if (BuildTable(all + hlit, hdist, 0, kDistBase, kDistExtra, area + 900, 200, &distWidth) != 0)
            return false;
        return Codes(area, litWidth, area + 900, distWidth);
    }

    // The whole of MszipDecompress after the tag check.
    int Decompress(uint32_t blockSize, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                   uint32_t *outputCount) {
        if (*outputCount > blockSize || inputLength > blockSize + 12) return REF_TOO_LARGE;
        if (inputLength < 2 || input[0] != 0x43 || input[1] != 0x4B) return REF_DATA;
        in = input + 2;
        inLength = inputLength - 2;
        pos = 0;
        start = cursor = output;
        remaining = blockSize;
        bitbuf = 0;
        bitcount = 0;
        last = false;
        while (!last && remaining > 0) {
            Need(1);
            last = Bits(1);
            Drop(1);
            Need(2);
            const uint32_t type = Bits(2);
            Drop(2);
            bool ok;
            if (type == 0)
                ok = Stored();
            else if (type == 1)
                ok = Codes(fixedLit, fixedLitWidth, fixedDist, fixedDistWidth);
            else if (type == 2)
                ok = Dynamic();
            else
                ok = false;
            if (!ok) return REF_DATA;
        }
        if (uint32_t(cursor - start) > *outputCount) return REF_DATA;
        *outputCount = uint32_t(cursor - start);
        return REF_OK;
    }
};

}  // namespace mszipref
