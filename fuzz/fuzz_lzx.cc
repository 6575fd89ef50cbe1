// Fuzzes the LZX decoder with sequences of frames, resets and creation
// parameters taken from the input.
//
// Input: window byte (mostly 15 to 21 bits, sometimes any 32-bit number of
// bits from the next 4 bytes), block-size byte; then records of op (bit 0: reset
// first, bit 1: no output buffer, bits 2-3: the highest build of the fast
// loop and the call translation to use), 2 bytes output count, 2 bytes input
// length, that many input bytes (fewer if the input ends).
// Each frame gets a buffer of its own holding exactly the input and the 8
// zeroed slack bytes the reader guarantees, so AddressSanitizer catches any
// read beyond them; the output buffer holds exactly the requested count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint32_t windowBits;
    if (data[0] < 250) {
        // Small windows most of the time: creating a large one costs more
        // than decoding a few frames.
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
    const bool valid = windowBits >= 15 && windowBits <= 21;
    if ((query == CODEC_OK) != valid) std::abort();
    if (bound != blockSize + 6144 || block != blockSize) std::abort();
    CodecHandle h = nullptr;
    CodecStatus created = LzxCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &h);
    if ((created == CODEC_OK) != valid) std::abort();
    if (created != CODEC_OK) {
        if (h != nullptr) std::abort();
        return 0;
    }

    FuzzRecord record;
    while (FuzzNextRecord(data, size, record)) {
        const uint8_t op = record.op;
        uint32_t count = record.count;
        if (op & 1) {
            if (LzxReset(h) != CODEC_OK) std::abort();
        }
        // Each build the processor has gets its turn, whichever it would
        // choose; they decode alike, so switching between frames is fine.
        const uint8_t build = (op >> 2) & 3;
        static_cast<LzxHandle *>(h)->decoder->maxBuild = build < LZX_BUILD_AVX512 ? build : LZX_BUILD_AVX512;
        // Counts of 0xFFxx ask for whole frames, the common case.
        if ((count >> 8) == 0xFF) count = 32768;
        uint8_t *source = FuzzBlockCopy(record);
        uint8_t *out = (op & 2) ? nullptr : static_cast<uint8_t *>(std::malloc(count ? count : 1));
        uint32_t produced = count;
        CodecStatus s = LzxDecompress(h, source, record.length, out, &produced);
        if (s == CODEC_OK && produced != count) std::abort();
        if (s != CODEC_OK && produced != count) std::abort();
        if (s == CODEC_ERR_BLOCK_TOO_LARGE && count <= blockSize) std::abort();
        if (s != CODEC_OK && s != CODEC_ERR_DATA && s != CODEC_ERR_BLOCK_TOO_LARGE) std::abort();
        std::free(out);
        std::free(source);
    }
    if (LzxDestroy(h) != CODEC_OK) std::abort();
    return 0;
}
