// Fuzzes the LZX decoder with sequences of frames, resets and creation
// parameters taken from the input, and checks its output against the
// decoder's own exact loop: a second instance decodes the same frames with
// the fast loop off and the portable call translation, and the two must
// agree on every status and every byte.
//
// Input: window byte (mostly 15 to 17 bits, sometimes 18 to 21, sometimes
// any 32-bit number of bits from the next 4 bytes), block-size byte; then
// records of op (bit 0: reset first, bit 1: no output buffer, bits 2-3:
// the highest build of the fast loop and the call translation to use,
// bit 4: a null source for a record of no bytes, as the interface allows),
// 2 bytes output count, 2 bytes input length, that many input bytes (fewer if
// the input ends).
// Each frame's input stands in a buffer of exactly its size and the 8
// zeroed slack bytes the reader guarantees, so AddressSanitizer catches any
// read beyond them; the output buffer holds exactly the requested count
// (fuzz/fuzz_input.h).
//
// Creating a decoder allocates and clears its window (up to 2 MiB plus a
// little), which would cost more than most inputs take to decode; so one
// pair of decoders per window size serves every input, through Reset, and
// the part of the window an input may have written is cleared after it,
// so that each input starts from what a new decoder holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Pair {
    CodecHandle fast = nullptr, exact = nullptr;
};

LzxDecoder *DecoderOf(CodecHandle h) { return static_cast<LzxHandle *>(h)->decoder; }

// The pair for a valid window size, created on first use.
Pair &PairFor(uint32_t windowBits) {
    static Pair pairs[LZX_MAX_WINDOW_BITS + 1];
    Pair &p = pairs[windowBits];
    if (p.fast == nullptr) {
        uint32_t block = 0, bound = 0;
        if (LzxCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &p.fast) != CODEC_OK ||
            LzxCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &p.exact) != CODEC_OK)
            std::abort();
        DecoderOf(p.exact)->exactOnly = true;
        DecoderOf(p.exact)->maxBuild = LZX_BUILD_PORTABLE;
    }
    return p;
}

// Resets the instance and clears what `written` bytes of output since its
// creation or last clearing may have reached: a match may run up to its
// full length past a frame that then fails.
void Restore(CodecHandle h, uint64_t written) {
    if (LzxReset(h) != CODEC_OK) std::abort();
    LzxDecoder *d = DecoderOf(h);
    const uint64_t reach = written + LZX_MAX_MATCH + 16;
    if (reach >= d->windowSize) {
        std::memset(d->window, 0, d->windowSize + LZX_WINDOW_EXTRA);
    } else {
        std::memset(d->window, 0, size_t(reach));
        std::memset(d->window + d->windowSize, 0, LZX_WINDOW_EXTRA);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint32_t windowBits;
    if (data[0] < 250) {
        // Small windows most of the time: they cost least to clear and
        // wrap soonest.
        windowBits = data[0] < 200 ? 15 + data[0] % 3 : 18 + data[0] % 4;
        data += 1, size -= 1;
    } else {
        if (size < 6) return 0;
        std::memcpy(&windowBits, data + 1, 4);
        data += 5, size -= 5;
    }
    static const uint32_t kBlockSizes[] = {32768, 32768, 32768, 0, 1, 1000, 65536, 4096};
    const uint32_t requested = kBlockSizes[data[0] % 8];
    const uint32_t blockSize = requested == 0 || requested > 32768 ? 32768 : requested;
    data += 1, size -= 1;

    uint32_t bound = 0, block = requested;
    CodecStatus query = LzxCreate(&block, windowBits, nullptr, nullptr, &bound, nullptr);
    const bool valid = windowBits >= LZX_MIN_WINDOW_BITS && windowBits <= LZX_MAX_WINDOW_BITS;
    if ((query == CODEC_OK) != valid) std::abort();
    if (bound != blockSize + CODEC_LZX_MARGIN || block != blockSize) std::abort();
    if (!valid) {
        // Refused before anything is allocated.
        CodecHandle h = reinterpret_cast<CodecHandle>(1);
        if (LzxCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &h) != CODEC_ERR_BAD_PARAMETERS ||
            h != nullptr)
            std::abort();
        return 0;
    }
    Pair &pair = PairFor(windowBits);
    static_cast<LzxHandle *>(pair.fast)->maxBlockSize = blockSize;
    static_cast<LzxHandle *>(pair.exact)->maxBlockSize = blockSize;

    // After a failed frame the reader abandons the folder, and the two
    // loops need not leave the same state behind: they are compared again
    // only after a reset.
    bool comparable = true;
    uint64_t written = 0;
    FuzzRecord record;
    while (FuzzNextRecord(data, size, record)) {
        const uint8_t op = record.op;
        uint32_t count = record.count;
        if (op & 1) {
            if (LzxReset(pair.fast) != CODEC_OK || LzxReset(pair.exact) != CODEC_OK) std::abort();
            comparable = true;
        }
        // Each build the processor has gets its turn, whichever it would
        // choose; they decode alike, so switching between frames is fine.
        const uint8_t build = (op >> 2) & 3;
        DecoderOf(pair.fast)->maxBuild = build < LZX_BUILD_AVX512 ? build : LZX_BUILD_AVX512;
        // Counts of 0xFFxx ask for whole frames, the common case.
        if ((count >> 8) == 0xFF) count = 32768;
        if (count <= blockSize) written += count;
        static FuzzArea sourceArea, outArea, checkArea;
        uint8_t *source = FuzzBlockCopy(sourceArea, record);
        const bool noOutput = op & 2;
        uint8_t *out = noOutput ? nullptr : FuzzAreaTake(outArea, FUZZ_RECORD_MAX, count);
        uint8_t *check = noOutput ? nullptr : FuzzAreaTake(checkArea, FUZZ_RECORD_MAX, count);
        uint32_t produced = count, checked = count;
        const uint8_t *given = (op & 0x10) && record.length == 0 ? nullptr : source;
        CodecStatus s = LzxDecompress(pair.fast, given, record.length, out, &produced);
        CodecStatus e = LzxDecompress(pair.exact, given, record.length, check, &checked);
        if (produced != count || checked != count) std::abort();
        if (s == CODEC_ERR_BLOCK_TOO_LARGE && count <= blockSize) std::abort();
        if (s != CODEC_OK && s != CODEC_ERR_DATA && s != CODEC_ERR_BLOCK_TOO_LARGE) std::abort();
        if (comparable) {
            if (s != e) std::abort();   // the loops disagree on the frame's fate
            if (s == CODEC_OK && out && std::memcmp(out, check, count) != 0) std::abort();   // or on its bytes
            if (s == CODEC_ERR_DATA) comparable = false;
        }
    }
    Restore(pair.fast, written);
    Restore(pair.exact, written);
    return 0;
}
