// Stored folders: every block carries its 32768 (or fewer) bytes unchanged.
#include "writer/encoder.h"

#include <algorithm>

#include "codecs/codec.h"

bool EncodeStoredFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                        std::vector<EncodedBlock> &blocks, std::string &) {
    for (size_t pos = 0; pos < size; pos += CODEC_MAX_BLOCK_SIZE) {
        size_t n = std::min<size_t>(CODEC_MAX_BLOCK_SIZE, size - pos);
        blocks.push_back({std::vector<uint8_t>(data + pos, data + pos + n), uint32_t(n)});
        if (options.progress) options.progress(options.progressContext, pos + n);
    }
    return true;
}
