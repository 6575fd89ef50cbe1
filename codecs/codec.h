// The interface every decompressor presents to the cabinet reader: status
// codes, handle tags and the per-method configuration records. The caller's
// memory and file operations come from the reader's I/O header.
#pragma once

#include <cstdint>

#include "cab/cab_io.h"

enum CodecStatus : int {
    CODEC_OK = 0,
    CODEC_ERR_NO_MEMORY = 1,
    CODEC_ERR_BAD_HANDLE = 2,
    CODEC_ERR_BLOCK_TOO_LARGE = 3,
    CODEC_ERR_DATA = 4,
    CODEC_ERR_BAD_PARAMETERS = 5,
};

// Opaque codec instance; its first 32-bit field is one of the tags below.
typedef void *CodecHandle;

constexpr uint32_t CODEC_TAG_MSZIP = 0x4349444D;
constexpr uint32_t CODEC_TAG_QUANTUM = 0x43494451;
constexpr uint32_t CODEC_TAG_LZX = 0x4349444C;

// Largest number of bytes one data block yields.
constexpr uint32_t CODEC_MAX_BLOCK_SIZE = 32768;

// What each codec adds to the block size for its compressed buffer.
constexpr uint32_t CODEC_MSZIP_MARGIN = 12;
constexpr uint32_t CODEC_QUANTUM_MARGIN = 10240;
constexpr uint32_t CODEC_LZX_MARGIN = 6144;

// Readable bytes the caller guarantees after the end of every source block
// handed to a Decompress operation (the reader zeroes them). A decoder may
// look ahead into them but never further.
constexpr uint32_t CODEC_INPUT_SLACK = 8;

// Compression type of a folder: method in bits 0-3, window in bits 8-12.
constexpr uint16_t CAB_COMP_NONE = 0;
constexpr uint16_t CAB_COMP_MSZIP = 1;
constexpr uint16_t CAB_COMP_QUANTUM = 2;
constexpr uint16_t CAB_COMP_LZX = 3;
constexpr uint16_t CAB_COMP_UNSET = 15;

constexpr uint16_t CabCompMethod(uint16_t typeCompress) { return typeCompress & 15; }
constexpr uint32_t CabCompWindow(uint16_t typeCompress) { return (typeCompress >> 8) & 31; }

struct QuantumConfig {
    int32_t windowBits;
    int32_t processorType;
};

struct LzxConfig {
    int32_t windowSize;
};
