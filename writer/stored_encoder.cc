// Stored folders: every block carries its 32768 (or fewer) bytes unchanged.
#include <algorithm>

#include "codecs/codec.h"
#include "writer/encoder.h"

// Cuts the folder's input into blocks of at most CODEC_MAX_BLOCK_SIZE bytes, reads each through
// input.read and passes it unchanged to output.put, reporting the bytes done so far after each
// block.
bool EncodeStoredStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                        std::string &error) {
    for (uint64_t pos = 0; pos < input.size; pos += CODEC_MAX_BLOCK_SIZE) {
        // The last block takes the remainder; an empty input yields no block at all.
        const size_t n = size_t(std::min<uint64_t>(CODEC_MAX_BLOCK_SIZE, input.size - pos));
        EncodedBlock block{std::vector<uint8_t>(n), uint32_t(n)};
        // A failed read or put stops at once, leaving its message in `error`.
        if (!input.read(input.context, pos, block.data.data(), n, error) ||
            !output.put(output.context, std::move(block), error))
            return false;
        if (options.progress) options.progress(options.progressContext, pos + n);
    }
    return true;
}
