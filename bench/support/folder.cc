// Folders of compressed blocks for the codec benchmarks.
#include "bench/support/folder.h"

#include <zlib.h>

#include <algorithm>
#include <string>

void BenchFolderAdd(BenchFolder &folder, std::vector<uint8_t> block, uint32_t uncompressedSize) {
    // Counted before the padding, so `compressed` holds only the encoder's bytes.
    folder.compressed += block.size();
    // Zero slack after the block, so a decoder that reads a little past the data sees zeros.
    block.resize(block.size() + CODEC_INPUT_SLACK, 0);
    folder.blocks.push_back(std::move(block));
    folder.sizes.push_back(uncompressedSize);
}

void BenchFolderAddEncoded(BenchFolder &folder, std::vector<EncodedBlock> &encoded) {
    // Each block's data is moved out, so `encoded` is left holding empty or moved-from data.
    for (auto &b : encoded) BenchFolderAdd(folder, std::move(b.data), b.uncompressedSize);
}

size_t MszipLevel9Size(const std::vector<uint8_t> &data) {
    EncoderOptions options;
    options.method = CAB_COMP_MSZIP;
    options.level = 9;
    std::vector<EncodedBlock> blocks;
    std::string error;
    size_t total = 0;
    if (EncodeMszipFolder(data.data(), data.size(), options, blocks, error)) {
        // On success the size is the sum of the encoder's blocks.
        for (const auto &b : blocks) total += b.data.size();
        return total;
    }
    // Should the encoder fail, what it makes: raw deflate per 32 KiB block
    // with the previous 32 KiB as dictionary, plus the 2-byte signature.
    const uint32_t block = CODEC_MAX_BLOCK_SIZE;
    // Room enough for one Z_FINISH call to emit a whole block.
    std::vector<uint8_t> out(compressBound(block) + 64);
    for (size_t pos = 0; pos < data.size(); pos += block) {
        z_stream z{};
        // Negative window bits give raw deflate with no zlib header or trailer, and a 32 KiB
        // window.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        if (pos > 0) deflateSetDictionary(&z, data.data() + pos - block, block);
        const size_t n = std::min<size_t>(block, data.size() - pos);
        z.next_in = const_cast<Bytef *>(data.data() + pos);
        z.avail_in = uInt(n);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        // Two signature bytes per block: with 32 KiB blocks, 100 KiB of input makes four blocks
        // and adds 8 bytes.
        total += 2 + z.total_out;
        deflateEnd(&z);
    }
    return total;
}
