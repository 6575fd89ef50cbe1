// MSZIP decoder: one deflate stream per data block, prefixed with "CK",
// whose back-references reach into the previous block of the folder.
#pragma once

#include "codecs/codec.h"

CodecStatus MszipCreate(uint32_t *maxBlockSize, CabAllocFn alloc, CabFreeFn free,
                        uint32_t *compressedSize, CodecHandle *handle);
// `size` is output only: the number of bytes produced.
CodecStatus MszipDecompress(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                            uint8_t *destination, uint32_t *size);
CodecStatus MszipReset(CodecHandle handle);
CodecStatus MszipDestroy(CodecHandle handle);
