// A folder's compressed blocks laid out as the reader hands them to a
// decoder, and the MSZIP size the codec benchmarks report beside their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/codec.h"
#include "writer/encoder.h"

struct BenchFolder {
    std::vector<std::vector<uint8_t>> blocks;   // each followed by CODEC_INPUT_SLACK zero bytes
    std::vector<uint32_t> sizes;                // uncompressed size of each block
    size_t compressed = 0;                      // compressed bytes, the slack not counted
};

// Appends one compressed block of `uncompressedSize` bytes of output.
void BenchFolderAdd(BenchFolder &folder, std::vector<uint8_t> block, uint32_t uncompressedSize);

// Appends an encoder's blocks, moving their data out of `encoded`.
void BenchFolderAddEncoded(BenchFolder &folder, std::vector<EncodedBlock> &encoded);

// The compressed size of `data` as an MSZIP folder at level 9.
size_t MszipLevel9Size(const std::vector<uint8_t> &data);
