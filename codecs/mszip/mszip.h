// MSZIP decoder: one deflate stream per data block, prefixed with "CK",
// whose back-references reach into the previous block of the folder.
#pragma once

#include "codecs/codec.h"

// The operations as codecs/codec.h describes them. The window is fixed and
// `windowBits` ignored. `destination` is the folder's 32768-byte window: the
// same buffer for every block of a folder, unchanged between calls, since
// back-references read the previous block from it. A block
// ends with its last deflate block or when the window is full; one that
// yields more than `*size` bytes is CODEC_ERR_DATA, fewer are reported.
// Reset only checks the tag.
//
// DecompressFrom (see codecs/codec.h) decodes the block into `destination`
// with the window before it in `previous`, so that a caller may hand two
// windows over in turn and no copy of the previous block is needed while
// decoding. Both are 32768-byte buffers.
CodecStatus MszipCreate(uint32_t *blockSize, uint32_t windowBits, CodecAllocFn alloc, CodecFreeFn free,
                        uint32_t *compressedSize, CodecHandle *handle);
CodecStatus MszipDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                            uint8_t *destination, uint32_t *size);
CodecStatus MszipDecompressFrom(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                                const uint8_t *previous, uint8_t *destination, uint32_t *size);
CodecStatus MszipReset(CodecHandle handle);
CodecStatus MszipDestroy(CodecHandle handle);

extern const CodecOps MszipCodec;
