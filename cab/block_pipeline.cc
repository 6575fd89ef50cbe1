// The data-block pipeline: choosing and keeping a codec instance per
// compression type, reading and verifying one block (joining the two pieces
// of a block split across cabinets) and decoding it into the block buffer.
#include <cstring>

#include "cab/format.h"
#include "cab/reader_internal.h"
#include "codecs/lzx/lzx.h"
#include "codecs/mszip/mszip.h"
#include "codecs/quantum/quantum.h"

using namespace cabfmt;

namespace {

void FreeBlockBuffers(CabReader *reader) {
    if (reader->compressedBuffer) reader->free(reader->compressedBuffer);
    if (reader->uncompressedBuffer) reader->free(reader->uncompressedBuffer);
    reader->compressedBuffer = nullptr;
    reader->uncompressedBuffer = nullptr;
}

// Create (or, with a null handle pointer, query the sizes of) the codec of
// a method. The decoders take the plain file operations, which are null for
// a reader made with CabReaderCreateEx; they never call them.
CodecStatus CallCreate(CabReader *reader, uint16_t method, uint32_t window, CodecHandle *handle) {
    CabAllocFn alloc = handle ? reader->alloc : nullptr;
    CabFreeFn free = handle ? reader->free : nullptr;
    switch (method) {
    case CAB_COMP_MSZIP:
        return MszipCreate(&reader->maxBlockSize, alloc, free, &reader->compressedBufferSize, handle);
    case CAB_COMP_QUANTUM: {
        QuantumConfig config{int32_t(window), reader->processorType};
        if (!handle)
            return QuantumCreate(&reader->maxBlockSize, &config, nullptr, nullptr,
                                 &reader->compressedBufferSize, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        return QuantumCreate(&reader->maxBlockSize, &config, alloc, free, &reader->compressedBufferSize,
                             handle, reader->plain.open, reader->plain.read, reader->plain.write,
                             reader->plain.close, reader->plain.seek);
    }
    case CAB_COMP_LZX: {
        // The window parameter can be anything up to 31; the shift stays
        // within 32 bits and the codec refuses what it cannot use.
        LzxConfig config{int32_t(uint32_t(1) << window)};
        if (!handle)
            return LzxCreate(&reader->maxBlockSize, &config, nullptr, nullptr,
                             &reader->compressedBufferSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
        return LzxCreate(&reader->maxBlockSize, &config, alloc, free, &reader->compressedBufferSize,
                         handle, reader->plain.open, reader->plain.read, reader->plain.write,
                         reader->plain.close, reader->plain.seek);
    }
    }
    return CODEC_ERR_BAD_PARAMETERS;
}

bool CreateCodec(CabReader *reader) {
    uint16_t method = CabCompMethod(reader->compressionType);
    uint32_t window = CabCompWindow(reader->compressionType);
    reader->maxBlockSize = CODEC_MAX_BLOCK_SIZE;
    if (method == CAB_COMP_UNSET) return true;
    if (method == CAB_COMP_NONE) {
        reader->compressedBufferSize = CODEC_MAX_BLOCK_SIZE;
    } else if (method > CAB_COMP_LZX) {
        return CabFail(reader, CAB_ERR_COMPRESSION_TYPE);
    } else if (CallCreate(reader, method, window, nullptr) != CODEC_OK) {
        return CabFail(reader, CAB_ERR_DECOMPRESS);
    }
    // A block never yields more than the reader's buffer, whatever a codec
    // answers; and the compressed buffer gets spare zero bytes so that a
    // decoder looking ahead never leaves it.
    if (reader->maxBlockSize == 0 || reader->maxBlockSize > CODEC_MAX_BLOCK_SIZE ||
        reader->compressedBufferSize > 0xFFFF - CODEC_INPUT_SLACK)
        return CabFail(reader, CAB_ERR_DECOMPRESS);
    reader->compressedBuffer =
        static_cast<uint8_t *>(reader->alloc(reader->compressedBufferSize + CODEC_INPUT_SLACK));
    reader->uncompressedBuffer =
        reader->compressedBuffer ? static_cast<uint8_t *>(reader->alloc(reader->maxBlockSize)) : nullptr;
    if (!reader->uncompressedBuffer) {
        FreeBlockBuffers(reader);
        return CabFail(reader, CAB_ERR_NO_MEMORY);
    }
    std::memset(reader->compressedBuffer, 0, reader->compressedBufferSize + CODEC_INPUT_SLACK);
    if (method == CAB_COMP_NONE) return true;
    CodecStatus status = CallCreate(reader, method, window, &reader->codec);
    if (status != CODEC_OK) {
        FreeBlockBuffers(reader);
        reader->codec = nullptr;
        return CabFail(reader, status == CODEC_ERR_NO_MEMORY ? CAB_ERR_NO_MEMORY : CAB_ERR_DECOMPRESS);
    }
    return true;
}

bool DestroyCodec(CabReader *reader) {
    CodecStatus status = CODEC_OK;
    switch (CabCompMethod(reader->compressionType)) {
    case CAB_COMP_UNSET: return true;
    case CAB_COMP_NONE: break;
    case CAB_COMP_MSZIP: status = MszipDestroy(reader->codec); break;
    case CAB_COMP_QUANTUM: status = QuantumDestroy(reader->codec); break;
    case CAB_COMP_LZX: status = LzxDestroy(reader->codec); break;
    }
    if (status != CODEC_OK) return CabFail(reader, CAB_ERR_DECOMPRESS);
    reader->codec = nullptr;
    FreeBlockBuffers(reader);
    return true;
}

// Reads one block, or one piece of a split block, to `offset` in the
// compressed buffer, verifies its checksum and hands it to the decryption
// hook.
bool ReadDataBlock(CabReader *reader, uint32_t offset) {
    uint8_t *header = reader->dataHeader;
    if (CabIoRead(reader, reader->dataHandle, header, reader->dataHeaderSize) != int32_t(reader->dataHeaderSize))
        return CabFail(reader, CAB_ERR_CORRUPT);
    uint32_t cbData = Get16(header + DATA_CB_DATA);
    if (cbData + offset > reader->compressedBufferSize) return CabFail(reader, CAB_ERR_CORRUPT);
    uint8_t *data = reader->compressedBuffer + offset;
    if (cbData && CabIoRead(reader, reader->dataHandle, data, cbData) != int32_t(cbData))
        return CabFail(reader, CAB_ERR_CORRUPT);
    // Decoders may look a few bytes past the data; let them see zeros, not
    // what an earlier block left there.
    std::memset(data + cbData, 0, CODEC_INPUT_SLACK);
    uint32_t csum = Get32(header + DATA_CSUM);
    if (csum != 0) {
        uint32_t sum = CabChecksum(data, cbData, 0);
        sum = CabChecksum(header + DATA_CB_DATA, reader->dataHeaderSize - DATA_CB_DATA, sum);
        if (sum != csum) return CabFail(reader, CAB_ERR_CORRUPT);
    }
    Put16(header + DATA_CB_DATA, uint16_t(cbData + offset));
    if (reader->decrypt) {
        CabDecryptRequest &r = reader->decryptRequest;
        uint32_t reserveSize = reader->dataHeaderSize - DATA_FIXED;
        r.kind = CAB_DECRYPT_DATA;
        r.userData = reader->userData;
        r.block.reserve = reserveSize ? header + DATA_FIXED : nullptr;
        r.block.reserveSize = uint16_t(reserveSize);
        r.block.data = data;
        r.block.dataSize = uint16_t(cbData + offset);
        r.block.split = (offset > 0 || Get16(header + DATA_CB_UNCOMP) == 0) ? 1 : 0;
        r.block.partialSize = uint16_t(offset);
        if (reader->decrypt(&r) == -1) return CabFail(reader, CAB_ERR_ABORTED);
    }
    return true;
}

// Decodes the block in the compressed buffer; `size` goes in as the
// expected size and comes back as the size produced.
bool DecompressBlock(CabReader *reader, uint32_t &size) {
    uint32_t cbData = Get16(reader->dataHeader + DATA_CB_DATA);
    CodecStatus status = CODEC_OK;
    switch (CabCompMethod(reader->compressionType)) {
    case CAB_COMP_NONE:
        // ReadDataBlock bounded cbData by the stored compressed buffer,
        // which is exactly as large as the block buffer.
        std::memcpy(reader->uncompressedBuffer, reader->compressedBuffer, cbData);
        size = cbData;
        break;
    case CAB_COMP_MSZIP:
        size = reader->maxBlockSize;
        status = MszipDecompress(reader->codec, reader->compressedBuffer, cbData,
                                 reader->uncompressedBuffer, &size);
        break;
    case CAB_COMP_QUANTUM:
        status = QuantumDecompress(reader->codec, reader->compressedBuffer, cbData,
                                   reader->uncompressedBuffer, &size);
        break;
    case CAB_COMP_LZX:
        status = LzxDecompress(reader->codec, reader->compressedBuffer, cbData,
                               reader->uncompressedBuffer, &size);
        break;
    default:
        status = CODEC_ERR_BAD_HANDLE;
    }
    if (status != CODEC_OK) return CabFail(reader, CAB_ERR_DECOMPRESS);
    return true;
}

// Moves the folder into the next cabinet. The folder there must carry on
// the same stream: at least one block, and the same compression type (a
// different one would have replaced the codec, its state and the first
// piece of a split block).
bool ContinueInNextCabinet(CabReader *reader) {
    uint16_t type = reader->compressionType;
    if (!NextCabinet(reader)) return false;
    if (reader->blocksLeft == 0 || reader->compressionType != type) return CabFail(reader, CAB_ERR_CORRUPT);
    return true;
}

}  // namespace

uint16_t CabBlockUncompressed(const CabReader *reader) {
    return Get16(reader->dataHeader + DATA_CB_UNCOMP);
}

bool SelectCodec(CabReader *reader, uint16_t typeCompress) {
    if (typeCompress == reader->compressionType) return true;
    if (!DestroyCodec(reader)) return CabFail(reader, CAB_ERR_DECOMPRESS);
    reader->compressionType = typeCompress;
    if (!CreateCodec(reader)) {
        reader->compressionType = CAB_COMP_UNSET;
        return false;
    }
    return true;
}

bool ResetCodec(CabReader *reader) {
    CodecStatus status = CODEC_OK;
    switch (CabCompMethod(reader->compressionType)) {
    case CAB_COMP_MSZIP: status = MszipReset(reader->codec); break;
    case CAB_COMP_QUANTUM: status = QuantumReset(reader->codec); break;
    case CAB_COMP_LZX: status = LzxReset(reader->codec); break;
    default: break;
    }
    if (status != CODEC_OK) return CabFail(reader, CAB_ERR_DECOMPRESS);
    return true;
}

bool NextBlock(CabReader *reader) {
    if (CabCompMethod(reader->compressionType) == CAB_COMP_UNSET)
        return CabFail(reader, CAB_ERR_COMPRESSION_TYPE);
    // The stream offset is 32-bit; a folder claiming more than that is
    // malformed, and wrapping would make earlier bytes look current.
    uint64_t next = uint64_t(reader->blockStart) + CabBlockUncompressed(reader);
    if (next > 0xFFFFFFFFu) return CabFail(reader, CAB_ERR_CORRUPT);
    reader->blockStart = uint32_t(next);
    if (reader->blocksLeft == 0 && !ContinueInNextCabinet(reader)) return false;
    reader->blocksLeft--;
    if (!ReadDataBlock(reader, 0)) return false;
    if (CabBlockUncompressed(reader) == 0) {
        uint32_t firstPiece = Get16(reader->dataHeader + DATA_CB_DATA);
        if (!ContinueInNextCabinet(reader)) return false;
        if (!ReadDataBlock(reader, firstPiece)) return false;
        reader->blocksLeft--;
    }
    uint32_t expected = CabBlockUncompressed(reader);
    uint32_t size = expected;
    if (!DecompressBlock(reader, size)) return false;
    if (size != expected) return CabFail(reader, CAB_ERR_DECOMPRESS);
    return true;
}
