// Fuzzes the Quantum decoder with sequences of blocks, resets and creation
// parameters taken from the input, and checks its output against the
// decoder's own exact loop: a second instance decodes the same blocks with
// the fast loop off, and the two must agree on every status and byte.
//
// Input: window bits byte, two bytes of block size; then records of
//   op (bit 0: reset first), 2 bytes output count, 2 bytes input length,
//   that many input bytes (fewer if the input ends).
// Each block's input stands in a buffer of exactly its size with the input
// slack behind it (fuzz/fuzz_input.h); the slack is poisoned under
// AddressSanitizer, since the decoder must not read past the source at all.
//
// One pair of decoders per window size serves every input, through Reset:
// creating one allocates and clears a window of up to 2 MiB, which costs
// more than most inputs take to decode. The part of the window an input
// may have written is cleared after it, so that each input starts from what
// a new decoder holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/quantum/quantum.h"
#include "codecs/quantum/quantum_internal.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Pair {
    QuantumDecoder *fast = nullptr, *exact = nullptr;
};

Pair &PairFor(uint32_t windowBits) {
    static Pair pairs[QUANTUM_MAX_WINDOW_BITS + 1];
    Pair &p = pairs[windowBits];
    if (p.fast == nullptr) {
        uint32_t block = 0, bound = 0;
        CodecHandle fast, exact;
        if (QuantumCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &fast) != CODEC_OK ||
            QuantumCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &exact) != CODEC_OK)
            std::abort();
        p.fast = static_cast<QuantumDecoder *>(fast);
        p.exact = static_cast<QuantumDecoder *>(exact);
        p.exact->exactOnly = true;
    }
    return p;
}

// Resets the instance and clears the window bytes that `written` bytes of
// output since the last clearing can have reached.
void Restore(QuantumDecoder *d, uint64_t written) {
    if (QuantumReset(d) != CODEC_OK) std::abort();
    std::memset(d->window, 0, size_t(written < d->windowSize ? written : d->windowSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    // Mostly valid windows, sometimes the values around the valid range.
    const int32_t w = data[0] < 240 ? 10 + data[0] % 12 : int32_t(data[0] % 16) + 4;
    uint32_t blockSize = uint32_t(data[1] | data[2] << 8);
    data += 3, size -= 3;

    const uint32_t windowBits = uint32_t(w);
    const bool valid = windowBits >= QUANTUM_MIN_WINDOW_BITS && windowBits <= QUANTUM_MAX_WINDOW_BITS;
    uint32_t bound = 0, block = blockSize;
    CodecStatus query = QuantumCreate(&block, windowBits, nullptr, nullptr, &bound, nullptr);
    if ((query == CODEC_OK) != valid || (w >= 10 && w <= 21) != valid) std::abort();
    if (!valid) {
        // Refused before anything is allocated.
        CodecHandle h = reinterpret_cast<CodecHandle>(1);
        if (QuantumCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &h) != CODEC_ERR_BAD_PARAMETERS ||
            h != nullptr)
            std::abort();
        return 0;
    }
    if (block == 0 || block > 32768 || bound != block + CODEC_QUANTUM_MARGIN) std::abort();
    Pair &pair = PairFor(windowBits);
    pair.fast->blockSize = pair.exact->blockSize = block;

    // After a failed block the reader abandons the folder; the two loops
    // are compared again only after a reset.
    bool comparable = true;
    uint64_t written = 0;
    FuzzRecord record;
    while (FuzzNextRecord(data, size, record)) {
        const uint32_t count = record.count, length = record.length;
        if (record.op & 1) {
            if (QuantumReset(pair.fast) != CODEC_OK || QuantumReset(pair.exact) != CODEC_OK) std::abort();
            comparable = true;
        }
        if (count <= block) written += count;
        static FuzzArea inArea, outArea, checkArea;
        uint8_t *in = FuzzBlockCopy(inArea, record);
        FUZZ_POISON(in + length, CODEC_INPUT_SLACK);
        // Counts above the block size must be refused untouched.
        uint8_t *out = FuzzAreaTake(outArea, FUZZ_RECORD_MAX, count);
        uint8_t *check = FuzzAreaTake(checkArea, FUZZ_RECORD_MAX, count);
        uint32_t asked = count, checked = count;
        CodecStatus s = QuantumDecompress(pair.fast, in, length, out, &asked);
        CodecStatus e = QuantumDecompress(pair.exact, in, length, check, &checked);
        if (asked != count || checked != count) std::abort();
        if (count > block ? s != CODEC_ERR_BLOCK_TOO_LARGE : s != CODEC_OK && s != CODEC_ERR_DATA)
            std::abort();
        if (comparable) {
            if (s != e) std::abort();   // the loops disagree on the block's fate
            if (s == CODEC_OK && std::memcmp(out, check, count) != 0) std::abort();   // or on its bytes
            if (s == CODEC_ERR_DATA) comparable = false;
        }
    }
    Restore(pair.fast, written);
    Restore(pair.exact, written);
    return 0;
}
