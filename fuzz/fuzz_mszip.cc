// Fuzz target for the MSZIP decoder: one block, or a sequence of blocks
// sharing the 32768-byte window as a folder's blocks do. Every block is also
// run through the literal reference decoder of the tests, and the two must
// agree on the status, the count and every byte of the window; so must our
// decoder driven as the reader drives it, with two windows in turn.
//
// Input: byte 0 selects the mode (bit 0: sequence of blocks; bit 1: keep
// the input's own first two bytes instead of prefixing "CK"; bits 2-3: the
// output count: 32768, the block size, a small value, or 0; bits 4-5: block
// size 32768, 1000 or 300; bit 6: window starts with a pattern instead of
// zeros; bit 7: the portable build of the block decoder instead of the
// one the processor would choose). A sequence is made of blocks each
// preceded by a 2-byte length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/mszip/mszip.h"
#include "codecs/mszip/mszip_internal.h"
#include "fuzz/fuzz_input.h"
#include "tests/test_mszip_reference.h"

namespace {

mszipref::Decoder &Reference() {
    static mszipref::Decoder *d = new mszipref::Decoder;
    return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    uint32_t blockSize = (mode >> 4) & 3;
    blockSize = blockSize == 1 ? 1000 : blockSize == 2 ? 300 : 32768;
    uint32_t bound;
    CodecHandle handle = nullptr, turnHandle = nullptr;
    uint32_t turnSize = blockSize;
    if (MszipCreate(&blockSize, 0, FuzzAlloc, FuzzFree, &bound, &handle) != CODEC_OK) abort();
    if (MszipCreate(&turnSize, 0, FuzzAlloc, FuzzFree, &bound, &turnHandle) != CODEC_OK) abort();
    const uint8_t build = (mode & 0x80) ? mszip::MSZIP_BUILD_PORTABLE : mszip::MSZIP_BUILD_BMI2;
    for (CodecHandle h : {handle, turnHandle}) static_cast<mszip::MszipHandleRecord *>(h)->decoder->maxBuild = build;

    static uint8_t ours[32768], ref[32768], turns[2][32768 + CODEC_OUTPUT_SLACK];
    int turn = 0;   // turns[turn] holds the window
    for (uint32_t i = 0; i < 32768; i++)
        ours[i] = ref[i] = turns[0][i] = turns[1][i] = (mode & 0x40) ? uint8_t(i * 7 + (i >> 8)) : 0;

    auto run = [&](const uint8_t *block, size_t length) {
        std::vector<uint8_t> input;
        if (mode & 2) {
            input.assign(block, block + length);
        } else {
            input = {'C', 'K'};
            input.insert(input.end(), block, block + length);
        }
        uint32_t count;
        switch ((mode >> 2) & 3) {
        case 0: count = 32768; break;
        case 1: count = blockSize; break;
        case 2: count = 1 + (length * 37) % 700; break;
        default: count = 0; break;
        }
        uint32_t countOurs = count, countRef = count, countTurn = count;
        const int a = MszipDecompress(handle, input.data(), uint32_t(input.size()), ours, &countOurs);
        const int b = Reference().Decompress(blockSize, input.data(), uint32_t(input.size()), ref, &countRef);
        const int c =
            MszipDecompressFrom(turnHandle, input.data(), uint32_t(input.size()), turns[turn], turns[turn ^ 1], &countTurn);
        turn ^= 1;
        if (a != b || c != b) abort();
        if (countOurs != countRef || countTurn != countRef) abort();
        if (std::memcmp(ours, ref, sizeof ours) != 0 || std::memcmp(turns[turn], ref, sizeof ref) != 0) abort();
    };

    if (mode & 1) {
        size_t pos = 0;
        while (pos + 2 <= size) {
            size_t length = data[pos] | (size_t(data[pos + 1]) << 8);
            pos += 2;
            if (length > size - pos) length = size - pos;
            run(data + pos, length);
            pos += length;
        }
    } else {
        run(data, size);
    }
    if (MszipDestroy(handle) != CODEC_OK || MszipDestroy(turnHandle) != CODEC_OK) abort();
    return 0;
}
