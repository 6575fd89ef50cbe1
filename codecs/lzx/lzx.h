// LZX decoder: sliding window with three repeated offsets, canonical Huffman
// trees sent as deltas, and x86 call translation of the output.
#pragma once

#include "codecs/codec.h"

CodecStatus LzxCreate(uint32_t *maxBlockSize, const LzxConfig *config, CabAllocFn alloc,
                      CabFreeFn free, uint32_t *compressedSize, CodecHandle *handle,
                      CabOpenFn open, CabReadFn read, CabWriteFn write, CabCloseFn close,
                      CabSeekFn seek);
// `size` goes in as the number of bytes to produce and comes back as the
// number produced.
CodecStatus LzxDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                          uint8_t *destination, uint32_t *size);
CodecStatus LzxReset(CodecHandle handle);
CodecStatus LzxDestroy(CodecHandle handle);
