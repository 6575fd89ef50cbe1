// Quantum decoder: LZ77 over a window of 2^10 to 2^21 bytes with adaptive
// arithmetic coding of every token.
#pragma once

#include "codecs/codec.h"

CodecStatus QuantumCreate(uint32_t *maxBlockSize, const QuantumConfig *config, CabAllocFn alloc,
                          CabFreeFn free, uint32_t *compressedSize, CodecHandle *handle,
                          CabOpenFn open, CabReadFn read, CabWriteFn write, CabCloseFn close,
                          CabSeekFn seek);
// `size` is input only: the number of bytes the block must yield.
CodecStatus QuantumDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                              uint8_t *destination, uint32_t *size);
CodecStatus QuantumReset(CodecHandle handle);
CodecStatus QuantumDestroy(CodecHandle handle);
