// Quantum decoder: LZ77 over a window of 2^10 to 2^21 bytes with adaptive
// arithmetic coding of every token.
#pragma once

#include "codecs/codec.h"

// Window sizes a stream may have, as base-2 logarithms.
constexpr uint32_t QUANTUM_MIN_WINDOW_BITS = 10;
constexpr uint32_t QUANTUM_MAX_WINDOW_BITS = 21;

// The operations as codecs/codec.h describes them; `windowBits` is
// QUANTUM_MIN_WINDOW_BITS to QUANTUM_MAX_WINDOW_BITS.
CodecStatus QuantumCreate(uint32_t *blockSize, uint32_t windowBits, CodecAllocFn alloc, CodecFreeFn free,
                          uint32_t *compressedSize, CodecHandle *handle);
CodecStatus QuantumDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                              uint8_t *destination, uint32_t *size);
CodecStatus QuantumReset(CodecHandle handle);
CodecStatus QuantumDestroy(CodecHandle handle);

extern const CodecOps QuantumCodec;
