// LZX decoder: sliding window with three repeated offsets, canonical Huffman
// trees sent as deltas, and x86 call translation of the output.
#pragma once

#include "codecs/codec.h"

// Window sizes a stream may have, as base-2 logarithms.
constexpr uint32_t LZX_MIN_WINDOW_BITS = 15;
constexpr uint32_t LZX_MAX_WINDOW_BITS = 21;

// The operations as codecs/codec.h describes them; `windowBits` is
// LZX_MIN_WINDOW_BITS to LZX_MAX_WINDOW_BITS.
CodecStatus LzxCreate(uint32_t *blockSize, uint32_t windowBits, CodecAllocFn alloc, CodecFreeFn free,
                      uint32_t *compressedSize, CodecHandle *handle);
CodecStatus LzxDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                          uint8_t *destination, uint32_t *size);
CodecStatus LzxReset(CodecHandle handle);
CodecStatus LzxDestroy(CodecHandle handle);

extern const CodecOps LzxCodec;
