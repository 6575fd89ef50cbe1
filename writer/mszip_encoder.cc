// MSZIP folders: each 32768-byte block is compressed by zlib as one raw
// deflate stream (ended with a final block) whose dictionary is the
// previous 32 KiB of the folder, and prefixed with "CK". A block whose
// stream would be larger than a stored deflate block of the same bytes is
// written as that stored block instead, so no block exceeds the compressed
// bound (32768 + 12).
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/codec.h"
#include "writer/encoder.h"
#include "writer/input_window.h"

namespace {

// "CK", then one final stored deflate block: header byte, LEN, NLEN, bytes.
void StoredBlock(const uint8_t *data, size_t n, std::vector<uint8_t> &out) {
    out.clear();
    out.reserve(n + 7);
    out.push_back('C');
    out.push_back('K');
    out.push_back(0x01);   // BFINAL 1, BTYPE 00, then padding to the byte boundary
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(~n));
    out.push_back(uint8_t(~n >> 8));
    out.insert(out.end(), data, data + n);
}

}  // namespace

bool EncodeMszipStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                       std::string &error) {
    if (options.level < 0 || options.level > 9) {
        error = "MSZIP level must be 0 to 9";
        return false;
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Raw deflate with a 32 KiB window: back-references never reach further
    // than the previous block, which the decoder keeps in its buffer.
    if (deflateInit2(&z, options.level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "zlib: cannot initialise the compressor";
        return false;
    }
    // "CK" plus the stream; room for zlib's worst case and a little more,
    // so that an oversized stream is detected rather than cut.
    std::vector<uint8_t> buffer(2 + deflateBound(&z, CODEC_MAX_BLOCK_SIZE) + 64);
    const size_t bound = CabMethodBlockBound(kCabMethods[CAB_COMP_MSZIP]);
    InputWindow window;
    InputWindowInit(window, input, CODEC_MAX_BLOCK_SIZE);
    bool ok = true;
    for (uint64_t pos = 0; pos < input.size; pos += CODEC_MAX_BLOCK_SIZE) {
        const size_t n = size_t(std::min<uint64_t>(CODEC_MAX_BLOCK_SIZE, input.size - pos));
        StreamBytes data;
        if (!InputWindowReach(window, pos, pos + n, data, error)) {
            ok = false;
            break;
        }
        EncodedBlock block;
        block.uncompressedSize = uint32_t(n);
        if (deflateReset(&z) != Z_OK) {
            error = "zlib: cannot reset the compressor";
            ok = false;
            break;
        }
        if (pos > 0) {
            const size_t history = size_t(std::min<uint64_t>(pos, CODEC_MAX_BLOCK_SIZE));
            if (deflateSetDictionary(&z, data.At(pos - history), uInt(history)) != Z_OK) {
                error = "zlib: cannot set the dictionary";
                ok = false;
                break;
            }
        }
        z.next_in = const_cast<Bytef *>(data.At(pos));
        z.avail_in = uInt(n);
        z.next_out = buffer.data() + 2;
        z.avail_out = uInt(buffer.size() - 2);
        const int result = deflate(&z, Z_FINISH);
        const size_t produced = 2 + (buffer.size() - 2 - z.avail_out);
        if (result == Z_STREAM_END && produced <= n + 7 && produced <= bound) {
            buffer[0] = 'C';
            buffer[1] = 'K';
            block.data.assign(buffer.begin(), buffer.begin() + produced);
        } else if (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR) {
            StoredBlock(data.At(pos), n, block.data);
        } else {
            error = "zlib: compression failed";
            ok = false;
            break;
        }
        if (!output.put(output.context, std::move(block), error)) {
            ok = false;
            break;
        }
        if (options.progress) options.progress(options.progressContext, pos + n);
    }
    deflateEnd(&z);
    return ok;
}
