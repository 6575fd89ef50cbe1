// Fuzzes the Quantum decoder with sequences of blocks, resets and creation
// parameters taken from the input.
//
// Input: window bits byte, two bytes of block size; then records of
//   op (bit 0: reset first), 2 bytes output count, 2 bytes input length,
//   that many input bytes (fewer if the input ends).
// Each block gets a buffer of its own with the input slack behind it; the
// slack is poisoned under AddressSanitizer, since the decoder must not read
// past the source at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/quantum/quantum.h"
#include "fuzz/fuzz_input.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) __asan_poison_memory_region((p), (n))
#define UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#endif
#endif
#ifndef POISON
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    // Mostly valid windows, sometimes the values around the valid range.
    const int32_t w = data[0] < 240 ? 10 + data[0] % 12 : int32_t(data[0] % 16) + 4;
    uint32_t blockSize = uint32_t(data[1] | data[2] << 8);
    data += 3, size -= 3;

    const uint32_t windowBits = uint32_t(w);
    uint32_t bound = 0, block = blockSize;
    CodecStatus query = QuantumCreate(&block, windowBits, nullptr, nullptr, &bound, nullptr);
    CodecHandle h = nullptr;
    block = blockSize;
    CodecStatus created = QuantumCreate(&block, windowBits, FuzzAlloc, FuzzFree, &bound, &h);
    if (created != query) std::abort();
    if (created != CODEC_OK) {
        if (h != nullptr || (w >= 10 && w <= 21)) std::abort();
        return 0;
    }
    if (block == 0 || block > 32768 || bound != block + 10240) std::abort();

    FuzzRecord record;
    while (FuzzNextRecord(data, size, record)) {
        const uint32_t count = record.count, length = record.length;
        if (record.op & 1) {
            if (QuantumReset(h) != CODEC_OK) std::abort();
        }
        uint8_t *in = FuzzBlockCopy(record);
        POISON(in + length, CODEC_INPUT_SLACK);
        // Counts above the block size must be refused untouched.
        uint8_t *out = static_cast<uint8_t *>(std::malloc(count ? count : 1));
        uint32_t asked = count;
        CodecStatus s = QuantumDecompress(h, in, length, out, &asked);
        if (asked != count) std::abort();
        if (count > block ? s != CODEC_ERR_BLOCK_TOO_LARGE : s != CODEC_OK && s != CODEC_ERR_DATA)
            std::abort();
        UNPOISON(in + length, CODEC_INPUT_SLACK);
        std::free(in);
        std::free(out);
    }
    if (QuantumDestroy(h) != CODEC_OK) std::abort();
    return 0;
}
