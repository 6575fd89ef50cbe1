// Placeholder until the decoder lands: every operation refuses.
#include "codecs/quantum/quantum.h"

// Every entry point refuses whatever it is given: creation fails with CODEC_ERR_BAD_PARAMETERS and
// decompress, reset and destroy report CODEC_ERR_BAD_HANDLE, so no handle is ever made.
CodecStatus QuantumCreate(uint32_t *maxBlockSize, const QuantumConfig *, CabAllocFn, CabFreeFn, uint32_t *compressedSize, CodecHandle *, CabOpenFn, CabReadFn, CabWriteFn, CabCloseFn, CabSeekFn) { return CODEC_ERR_BAD_PARAMETERS; }
CodecStatus QuantumDecompress(CodecHandle, const uint8_t *, uint32_t, uint8_t *, uint32_t *) { return CODEC_ERR_BAD_HANDLE; }
CodecStatus QuantumReset(CodecHandle) { return CODEC_ERR_BAD_HANDLE; }
CodecStatus QuantumDestroy(CodecHandle) { return CODEC_ERR_BAD_HANDLE; }
