// Quantum decoder internals shared by its source file, its tests and the
// fuzz target: the decoder state behind a CodecHandle.
#pragma once

#include <cstdint>

#include "codecs/codec.h"
#include "codecs/quantum/quantum_model.h"

struct QuantumDecoder {
    uint32_t tag;
    CodecAllocFn alloc;
    CodecFreeFn free;
    uint32_t blockSize;
    uint32_t lengthBase[QUANTUM_LENGTH_SYMBOLS];
    uint32_t positionBase[QUANTUM_POSITION_SLOTS];
    uint8_t *window;
    uint32_t windowSize;  // 2^w
    uint32_t windowMask;
    uint32_t position;    // bytes produced since creation or reset; low w bits used
    uint8_t windowBits;
    // Every token through the exact loop, none through the fast one: false
    // from QuantumCreate, set to compare the two.
    bool exactOnly;
    QuantumModel models[QUANTUM_MODEL_COUNT];
};
