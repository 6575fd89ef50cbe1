// The interface every decompressor presents to the cabinet reader: status
// codes, handle tags, the caller's memory operations and the per-method
// configuration records.
#pragma once

#include <cstdint>

enum CodecStatus : int {
    CODEC_OK = 0,
    CODEC_ERR_NO_MEMORY = 1,
    CODEC_ERR_BAD_HANDLE = 2,
    CODEC_ERR_BLOCK_TOO_LARGE = 3,
    CODEC_ERR_DATA = 4,
    CODEC_ERR_BAD_PARAMETERS = 5,
};

// The caller's memory operations, from which a codec takes all its memory.
// They have the types of the reader's (CabAllocFn, CabFreeFn), so that the
// reader hands its caller's functions on as they are.
typedef void *(*CodecAllocFn)(uint32_t size);
typedef void (*CodecFreeFn)(void *memory);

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

// Writable bytes a caller of DecompressFrom provides past the end of each
// window buffer, as room for the decoder's scratch; what they hold
// afterwards is not defined.
constexpr uint32_t CODEC_OUTPUT_SLACK = 320;

// The operations every decoder offers, with one meaning for each parameter.
//
// Create(blockSize, windowBits, alloc, free, compressedSize, handle)
//   `blockSize` goes in as the most bytes one block is to yield and comes
//   back settled: 0, or a value above CODEC_MAX_BLOCK_SIZE, becomes
//   CODEC_MAX_BLOCK_SIZE. `compressedSize` comes back as the settled block
//   size plus the codec's margin. `windowBits` is the base-2 logarithm of
//   the window (a codec with a fixed window ignores it); a value the codec
//   cannot use is CODEC_ERR_BAD_PARAMETERS. With a null `handle` this is a
//   size query: it checks and writes the sizes, allocates nothing and needs
//   no memory operations. Otherwise `*handle` is set to null, then to the
//   new instance; a null `alloc` or `free` is CODEC_ERR_BAD_PARAMETERS, a
//   failed allocation CODEC_ERR_NO_MEMORY, and a failure leaves nothing
//   allocated.
// Decompress(handle, source, sourceSize, destination, size)
//   Decodes one block, continuing the state left by the blocks before it in
//   the folder. `source` holds `sourceSize` bytes followed by
//   CODEC_INPUT_SLACK readable bytes (a null source is an empty block).
//   `*size` goes in as the number of bytes the block is to yield, at most
//   the block size (more is CODEC_ERR_BLOCK_TOO_LARGE), and comes back, on
//   success, as the number produced into `destination`. A codec whose
//   stream marks its own end reports what the stream yields, and fails with
//   CODEC_ERR_DATA when that is more; the others produce exactly that many.
//   A source
//   larger than the block size plus the margin may be refused with
//   CODEC_ERR_BLOCK_TOO_LARGE; invalid data is CODEC_ERR_DATA. On any
//   failure `*size` is left as it was.
// DecompressFrom(handle, source, sourceSize, previous, destination, size)
//   Offered (not null) by a codec whose state between blocks is the window
//   in the caller's buffer. The same as Decompress, except that the window
//   before the block is read from `previous`, which is never written: the
//   buffer the last call of either operation left the window in, or
//   `destination` itself (which is then exactly Decompress). A
//   `destination` other than `previous` has CODEC_OUTPUT_SLACK writable
//   bytes past the window. Afterwards,
//   whatever the result (a bad handle or a null `size` or `previous` apart,
//   which change nothing), `destination` holds the window after the block,
//   as Decompress would have left it in a single buffer, so that a caller
//   may alternate two buffers and continue from `destination`.
// Reset(handle)
//   Prepares the instance for a new folder, keeping its memory.
// Destroy(handle)
//   Releases the instance with the `free` given at creation.
// Every operation on a handle that does not start with the codec's tag
// returns CODEC_ERR_BAD_HANDLE and changes nothing.
typedef CodecStatus (*CodecCreateFn)(uint32_t *blockSize, uint32_t windowBits, CodecAllocFn alloc,
                                     CodecFreeFn free, uint32_t *compressedSize, CodecHandle *handle);
typedef CodecStatus (*CodecDecompressFn)(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                                         uint8_t *destination, uint32_t *size);
typedef CodecStatus (*CodecDecompressFromFn)(CodecHandle handle, const uint8_t *source, uint32_t sourceSize,
                                             const uint8_t *previous, uint8_t *destination, uint32_t *size);
typedef CodecStatus (*CodecResetFn)(CodecHandle handle);
typedef CodecStatus (*CodecDestroyFn)(CodecHandle handle);

struct CodecOps {
    uint32_t margin;   // added to the block size for the compressed buffer
    CodecCreateFn create;
    CodecDecompressFn decompress;
    CodecResetFn reset;
    CodecDestroyFn destroy;
    CodecDecompressFromFn decompressFrom = nullptr;   // null where the codec keeps its own window
};

// The first steps of every Create: settles the block size and writes the
// compressed size; false if either pointer is null.
inline bool CodecSettleSizes(uint32_t *blockSize, uint32_t margin, uint32_t *compressedSize) {
    if (blockSize == nullptr || compressedSize == nullptr) return false;
    if (*blockSize == 0 || *blockSize > CODEC_MAX_BLOCK_SIZE) *blockSize = CODEC_MAX_BLOCK_SIZE;
    *compressedSize = *blockSize + margin;
    return true;
}
