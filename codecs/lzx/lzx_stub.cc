// Placeholder until the decoder lands: every operation refuses.
#include "codecs/lzx/lzx.h"

// Creation fails with CODEC_ERR_BAD_PARAMETERS whatever the arguments, and writes nothing to the
// block size, compressed size or handle outputs.
CodecStatus LzxCreate(uint32_t *maxBlockSize, const LzxConfig *, CabAllocFn, CabFreeFn, uint32_t *compressedSize, CodecHandle *, CabOpenFn, CabReadFn, CabWriteFn, CabCloseFn, CabSeekFn) { return CODEC_ERR_BAD_PARAMETERS; }
// Any handle, including one never created, is reported as bad.
CodecStatus LzxDecompress(CodecHandle, const uint8_t *, uint32_t, uint8_t *, uint32_t *) { return CODEC_ERR_BAD_HANDLE; }
CodecStatus LzxReset(CodecHandle) { return CODEC_ERR_BAD_HANDLE; }
CodecStatus LzxDestroy(CodecHandle) { return CODEC_ERR_BAD_HANDLE; }
