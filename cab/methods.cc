// The table of compression methods, and the decoder of stored folders,
// which copies each block as it is.
#include "cab/methods.h"

#include <cstring>

#include "codecs/lzx/lzx.h"
#include "codecs/mszip/mszip.h"
#include "codecs/quantum/quantum.h"

namespace {

// Stored folders go through the same operations as the codecs: a block is
// copied as it is, and there is no instance.
CodecStatus StoredCreate(uint32_t *blockSize, uint32_t, CodecAllocFn, CodecFreeFn, uint32_t *compressedSize,
                         CodecHandle *handle) {
    if (!CodecSettleSizes(blockSize, 0, compressedSize)) return CODEC_ERR_BAD_PARAMETERS;
    if (handle) *handle = nullptr;
    return CODEC_OK;
}

CodecStatus StoredDecompress(CodecHandle, const uint8_t *source, uint32_t sourceSize, uint8_t *destination,
                             uint32_t *size) {
    // The reader bounds sourceSize by the stored compressed buffer, which
    // is exactly as large as the block buffer.
    if (sourceSize > *size) return CODEC_ERR_DATA;
    std::memcpy(destination, source, sourceSize);
    *size = sourceSize;
    return CODEC_OK;
}

CodecStatus StoredNothing(CodecHandle) { return CODEC_OK; }

const CodecOps StoredCodec = {0, StoredCreate, StoredDecompress, StoredNothing, StoredNothing};

}  // namespace

constexpr CabMethod kCabMethods[CAB_METHOD_COUNT] = {
    {"none", CAB_COMP_NONE, 0, 0, 0, 9, 6, &StoredCodec},
    {"mszip", CAB_COMP_MSZIP, 0, 0, 0, 9, 6, &MszipCodec},
    {"quantum", CAB_COMP_QUANTUM, QUANTUM_MIN_WINDOW_BITS, QUANTUM_MAX_WINDOW_BITS, 1, 9, 3, &QuantumCodec},
    {"lzx", CAB_COMP_LZX, LZX_MIN_WINDOW_BITS, LZX_MAX_WINDOW_BITS, 1, 9, 3, &LzxCodec},
};

static_assert(
    [] {
        for (uint16_t i = 0; i < CAB_METHOD_COUNT; i++)
            if (kCabMethods[i].type != i) return false;
        return true;
    }(),
    "the table is indexed by type");

const CabMethod *CabMethodNamed(std::string_view name) {
    for (const CabMethod &m : kCabMethods)
        if (name == m.name) return &m;
    return nullptr;
}
