// MSZIP decoder: one deflate stream per data block, prefixed with "CK",
// whose back-references reach into the previous block of the folder.
#pragma once

#include "codecs/codec.h"

CodecStatus MszipCreate(uint32_t *maxBlockSize, CabAllocFn alloc, CabFreeFn free,
                        uint32_t *compressedSize, CodecHandle *handle);
// `size` goes in as the most bytes to produce (the reader passes its block
// size; it is capped at the block size settled at creation) and comes back,
// on success, as the number of bytes produced. `destination` is the folder's
// 32768-byte window: the same buffer for every block of a folder, unchanged
// between calls, since back-references read the previous block from it.
CodecStatus MszipDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                            uint8_t *destination, uint32_t *size);
CodecStatus MszipReset(CodecHandle handle);
CodecStatus MszipDestroy(CodecHandle handle);
