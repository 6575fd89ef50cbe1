// The data-block pipeline: choosing and keeping a codec instance per
// compression type (one parked while stored folders are read), reading and
// verifying one block (joining the two pieces of a block split across
// cabinets) and decoding it into the block buffer.
#include <cstring>

#include "cab/format.h"
#include "cab/methods.h"
#include "cab/reader_internal.h"

using namespace cabfmt;

namespace {

void FreeBlockBuffers(CabReader *reader) {
    if (reader->compressedBuffer) reader->free(reader->compressedBuffer);
    if (reader->uncompressedBuffer) reader->free(reader->uncompressedBuffer);
    if (reader->spareBuffer) reader->free(reader->spareBuffer);
    reader->compressedBuffer = nullptr;
    reader->uncompressedBuffer = nullptr;
    reader->spareBuffer = nullptr;
}

// The decoder of stored folders, which a parked instance lends its buffers.
const CodecOps *StoredOps() { return kCabMethods[CAB_COMP_NONE].decoder; }

// Allocates the block buffers and creates the instance of `ops`. The
// buffer sizes are the largest block and that plus the codec's margin, so
// no size query is needed.
bool CreateCodec(CabReader *reader, const CodecOps *ops) {
    static_assert(CODEC_MAX_BLOCK_SIZE + CODEC_QUANTUM_MARGIN <= 0xFFFF - CODEC_INPUT_SLACK &&
                      CODEC_QUANTUM_MARGIN >= CODEC_LZX_MARGIN && CODEC_QUANTUM_MARGIN >= CODEC_MSZIP_MARGIN,
                  "block buffers within 16-bit sizes");
    reader->maxBlockSize = CODEC_MAX_BLOCK_SIZE;
    reader->compressedBufferSize = CODEC_MAX_BLOCK_SIZE + ops->margin;
    // The compressed buffer gets spare zero bytes so that a decoder looking
    // ahead never leaves it, and room for the next block's header read with
    // the data.
    reader->compressedBuffer = static_cast<uint8_t *>(
        reader->alloc(reader->compressedBufferSize + CODEC_INPUT_SLACK + sizeof reader->nextDataHeader));
    // A codec that takes the window before a block from another buffer gets
    // a second one: blocks are decoded into the two in turn, and the
    // previous block is never copied aside. Both have the room past the
    // window that such a codec may write scratch into.
    const bool twoWindows = ops->decompressFrom != nullptr;
    const uint32_t windowBytes = reader->maxBlockSize + (twoWindows ? CODEC_OUTPUT_SLACK : 0);
    reader->uncompressedBuffer =
        reader->compressedBuffer ? static_cast<uint8_t *>(reader->alloc(windowBytes)) : nullptr;
    reader->spareBuffer = reader->uncompressedBuffer && twoWindows
                              ? static_cast<uint8_t *>(reader->alloc(windowBytes))
                              : nullptr;
    if (!reader->uncompressedBuffer || (twoWindows && !reader->spareBuffer)) {
        FreeBlockBuffers(reader);
        return CabFail(reader, CAB_ERR_NO_MEMORY);
    }
    std::memset(reader->compressedBuffer, 0, reader->compressedBufferSize + CODEC_INPUT_SLACK);
    // A stream may refer back before the start of its folder's first block:
    // it then reads zeros, not whatever the allocation held.
    std::memset(reader->uncompressedBuffer, 0, reader->maxBlockSize);
    uint32_t blockSize = reader->maxBlockSize, compressedSize = 0;
    const CodecStatus status = ops->create(&blockSize, CabCompWindow(reader->compressionType), reader->alloc,
                                           reader->free, &compressedSize, &reader->codec);
    if (status != CODEC_OK) {
        FreeBlockBuffers(reader);
        reader->codec = nullptr;
        return CabFail(reader, status == CODEC_ERR_NO_MEMORY ? CAB_ERR_NO_MEMORY : CAB_ERR_DECOMPRESS);
    }
    reader->codecOps = ops;
    return true;
}

bool DestroyCodec(CabReader *reader) {
    if (!reader->codecOps) return true;
    if (reader->codecOps->destroy(reader->codec) != CODEC_OK) return CabFail(reader, CAB_ERR_DECOMPRESS);
    reader->codecOps = nullptr;
    reader->codec = nullptr;
    if (reader->parkedOps) {   // the buffers are the parked instance's
        if (reader->parkedOps->destroy(reader->parkedCodec) != CODEC_OK) return CabFail(reader, CAB_ERR_DECOMPRESS);
        reader->parkedOps = nullptr;
        reader->parkedCodec = nullptr;
    }
    FreeBlockBuffers(reader);
    return true;
}

// A stored folder after a folder of another method: that method's instance
// waits, and the stored blocks go through its buffers. The compressed
// buffer counts only a stored block's room (the rest lies unused), so a
// block too large for that fails as it would in a buffer of its own.
void ParkCodec(CabReader *reader, uint16_t storedType) {
    reader->parkedOps = reader->codecOps;
    reader->parkedCodec = reader->codec;
    reader->parkedType = reader->compressionType;
    reader->codecOps = StoredOps();
    reader->codec = nullptr;
    reader->compressedBufferSize = CODEC_MAX_BLOCK_SIZE;
    reader->compressionType = storedType;
}

void UnparkCodec(CabReader *reader) {
    reader->codecOps = reader->parkedOps;
    reader->codec = reader->parkedCodec;
    reader->compressionType = reader->parkedType;
    reader->compressedBufferSize = CODEC_MAX_BLOCK_SIZE + reader->codecOps->margin;
    reader->parkedOps = nullptr;
    reader->parkedCodec = nullptr;
}

// Reads one block, or one piece of a split block, to `offset` in the
// compressed buffer, verifies its checksum and hands it to the decryption
// hook. With `another`, another block of the folder follows in this
// cabinet: its header is read along with this block's data, one read a
// block instead of two.
bool ReadDataBlock(CabReader *reader, uint32_t offset, bool another) {
    uint8_t *header = reader->dataHeader;
    const uint32_t headerSize = reader->dataHeaderSize;
    // What the previous block's read brought of this header; the rest (all
    // of it, where nothing came) from the handle.
    const uint32_t ahead = reader->dataHeaderAhead;
    reader->dataHeaderAhead = 0;
    std::memcpy(header, reader->nextDataHeader, ahead);
    if (ahead < headerSize &&
        CabIoRead(reader, reader->dataHandle, header + ahead, headerSize - ahead) != int32_t(headerSize - ahead))
        return CabFail(reader, CAB_ERR_CORRUPT);
    uint32_t cbData = Get16(header + DATA_CB_DATA);
    if (cbData + offset > reader->compressedBufferSize) return CabFail(reader, CAB_ERR_CORRUPT);
    uint8_t *data = reader->compressedBuffer + offset;
    const uint32_t wanted = cbData + (another ? headerSize : 0);
    if (wanted) {
        // Short of the data is a truncated block; short of the next header
        // is for the next read to find.
        const int32_t got = CabIoRead(reader, reader->dataHandle, data, wanted);
        if (got < int32_t(cbData) || got > int32_t(wanted)) return CabFail(reader, CAB_ERR_CORRUPT);
        reader->dataHeaderAhead = uint32_t(got) - cbData;
        std::memcpy(reader->nextDataHeader, data + cbData, reader->dataHeaderAhead);
    }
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
    const uint32_t cbData = Get16(reader->dataHeader + DATA_CB_DATA);
    CodecStatus status;
    if (reader->codecOps->decompressFrom) {
        status = reader->codecOps->decompressFrom(reader->codec, reader->compressedBuffer, cbData,
                                                  reader->uncompressedBuffer, reader->spareBuffer, &size);
        // The window, also after a failure, is now in the spare buffer.
        if (status != CODEC_ERR_BAD_HANDLE) {
            uint8_t *const previous = reader->uncompressedBuffer;
            reader->uncompressedBuffer = reader->spareBuffer;
            reader->spareBuffer = previous;
        }
    } else {
        status = reader->codecOps->decompress(reader->codec, reader->compressedBuffer, cbData,
                                              reader->uncompressedBuffer, &size);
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
    const uint16_t method = CabCompMethod(typeCompress);
    if (method == CAB_COMP_NONE && reader->codecOps && reader->codecOps != StoredOps()) {
        ParkCodec(reader, typeCompress);
        return true;
    }
    if (reader->parkedOps && typeCompress == reader->parkedType) {
        UnparkCodec(reader);
        return true;
    }
    if (!DestroyCodec(reader)) return CabFail(reader, CAB_ERR_DECOMPRESS);
    reader->compressionType = typeCompress;
    if (method == CAB_COMP_UNSET) return true;   // no codec and no buffers
    const CabMethod *known = CabMethodOf(method);
    const bool created =
        known ? CreateCodec(reader, known->decoder) : CabFail(reader, CAB_ERR_COMPRESSION_TYPE);
    // After a failure there is no codec and nothing to destroy later.
    if (!created) reader->compressionType = CAB_COMP_UNSET;
    return created;
}

bool ResetCodec(CabReader *reader) {
    if (reader->codecOps && reader->codecOps->reset(reader->codec) != CODEC_OK)
        return CabFail(reader, CAB_ERR_DECOMPRESS);
    return true;
}

bool NextBlock(CabReader *reader) {
    if (!reader->codecOps) return CabFail(reader, CAB_ERR_COMPRESSION_TYPE);
    // The stream offset is 32-bit; a folder claiming more than that is
    // malformed, and wrapping would make earlier bytes look current.
    uint64_t next = uint64_t(reader->blockStart) + CabBlockUncompressed(reader);
    if (next > 0xFFFFFFFFu) return CabFail(reader, CAB_ERR_CORRUPT);
    reader->blockStart = uint32_t(next);
    if (reader->blocksLeft == 0 && !ContinueInNextCabinet(reader)) return false;
    reader->blocksLeft--;
    if (!ReadDataBlock(reader, 0, reader->blocksLeft > 0)) return false;
    if (CabBlockUncompressed(reader) == 0) {
        uint32_t firstPiece = Get16(reader->dataHeader + DATA_CB_DATA);
        if (!ContinueInNextCabinet(reader)) return false;
        if (!ReadDataBlock(reader, firstPiece, reader->blocksLeft > 1)) return false;
        reader->blocksLeft--;
    }
    uint32_t expected = CabBlockUncompressed(reader);
    uint32_t size = expected;
    if (!DecompressBlock(reader, size)) return false;
    if (size != expected) return CabFail(reader, CAB_ERR_DECOMPRESS);
    return true;
}
