// Placeholder until the decoder lands: every operation refuses.
#include "codecs/mszip/mszip.h"

// Leaves `maxBlockSize`, `compressedSize` and the handle unwritten, so a caller must not read them
// after this status.
CodecStatus MszipCreate(uint32_t *maxBlockSize, CabAllocFn, CabFreeFn, uint32_t *compressedSize, CodecHandle *) { return CODEC_ERR_BAD_PARAMETERS; }
// No handle is ever created, so any handle given here is reported as bad, and nothing is read or
// written.
CodecStatus MszipDecompress(CodecHandle, const uint8_t *, uint32_t, uint8_t *, uint32_t *) { return CODEC_ERR_BAD_HANDLE; }
CodecStatus MszipReset(CodecHandle) { return CODEC_ERR_BAD_HANDLE; }
CodecStatus MszipDestroy(CodecHandle) { return CODEC_ERR_BAD_HANDLE; }
