// Creation, reset and destruction of an LZX decoder instance.
#include <cstring>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"

static LzxHandle *LzxCheckHandle(CodecHandle handle) {
    LzxHandle *h = static_cast<LzxHandle *>(handle);
    if (h == nullptr || h->tag != CODEC_TAG_LZX) return nullptr;
    return h;
}

static void LzxResetState(LzxDecoder *d) {
    uint32_t mainCount = LzxMainSymbolCount(d);
    std::memset(d->mainLengths, 0, mainCount);
    std::memset(d->previousMainLengths, 0, mainCount);
    std::memset(d->lengthLengths, 0, LZX_LENGTH_SYMBOLS);
    std::memset(d->previousLengthLengths, 0, LZX_LENGTH_SYMBOLS);
    d->R0 = d->R1 = d->R2 = 1;
    d->windowPosition = 0;
    d->headerState = LZX_AT_HEADER;
    d->blockRemaining = 0;
    d->blockType = LZX_BLOCK_NONE;
    d->translationPending = true;
    d->translationSize = 0;
    d->translationPosition = 0;
    d->frameCounter = 0;
    d->error = false;
}

CodecStatus LzxCreate(uint32_t *blockSize, uint32_t windowBits, CodecAllocFn alloc, CodecFreeFn free,
                      uint32_t *compressedSize, CodecHandle *handle) {
    // A caller's handle reads null after any failure, a refused window included.
    if (handle != nullptr) *handle = nullptr;
    if (!CodecSettleSizes(blockSize, CODEC_LZX_MARGIN, compressedSize)) return CODEC_ERR_BAD_PARAMETERS;
    // Windows below one frame cannot hold a frame without wrapping, and the
    // slot tables end with 2^21; refuse both before anything is allocated.
    if (windowBits < LZX_MIN_WINDOW_BITS || windowBits > LZX_MAX_WINDOW_BITS) return CODEC_ERR_BAD_PARAMETERS;
    if (handle == nullptr) return CODEC_OK;   // the size query
    if (alloc == nullptr || free == nullptr) return CODEC_ERR_BAD_PARAMETERS;

    LzxHandle *h = static_cast<LzxHandle *>(alloc(sizeof(LzxHandle)));
    if (h == nullptr) return CODEC_ERR_NO_MEMORY;
    LzxDecoder *d = static_cast<LzxDecoder *>(alloc(sizeof(LzxDecoder)));
    if (d == nullptr) {
        free(h);
        return CODEC_ERR_NO_MEMORY;
    }
    std::memset(h, 0, sizeof(*h));
    std::memset(d, 0, sizeof(*d));
    h->alloc = alloc;
    h->free = free;
    h->maxBlockSize = *blockSize;
    h->decoder = d;
    d->alloc = alloc;
    d->free = free;
    d->maxBuild = LZX_BUILD_AVX512;
    d->windowSize = uint32_t(1) << windowBits;
    d->windowMask = d->windowSize - 1;
    d->slotCount = static_cast<uint8_t>(LzxSlotCount(d->windowSize));
    d->window = static_cast<uint8_t *>(alloc(d->windowSize + LZX_WINDOW_EXTRA));
    if (d->window == nullptr) {
        free(d);
        free(h);
        return CODEC_ERR_NO_MEMORY;
    }
    // A malformed stream may copy from window bytes it never wrote; they
    // read as zeros rather than as whatever the allocator left there.
    std::memset(d->window, 0, d->windowSize + LZX_WINDOW_EXTRA);
    LzxResetState(d);
    h->tag = CODEC_TAG_LZX;
    *handle = h;
    return CODEC_OK;
}

CodecStatus LzxReset(CodecHandle handle) {
    LzxHandle *h = LzxCheckHandle(handle);
    if (h == nullptr) return CODEC_ERR_BAD_HANDLE;
    LzxResetState(h->decoder);
    return CODEC_OK;
}

CodecStatus LzxDestroy(CodecHandle handle) {
    LzxHandle *h = LzxCheckHandle(handle);
    if (h == nullptr) return CODEC_ERR_BAD_HANDLE;
    LzxDecoder *d = h->decoder;
    CodecFreeFn release = h->free;
    if (d->window != nullptr) release(d->window);
    h->tag = 0;
    release(d);
    release(h);
    return CODEC_OK;
}

const CodecOps LzxCodec = {CODEC_LZX_MARGIN, LzxCreate, LzxDecompress, LzxReset, LzxDestroy};
