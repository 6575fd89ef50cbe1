// The reader's context and the operations its parts share: the file
// operations, error reporting, the block pipeline (codec selection, block
// reading and decoding), the step into the next cabinet of a set and the
// bounded string functions.
#pragma once

#include <type_traits>

#include "cabin/cab_reader.h"
#include "codecs/codec.h"

// The reader hands its caller's memory operations to the codecs as they are.
static_assert(std::is_same_v<CabAllocFn, CodecAllocFn> && std::is_same_v<CabFreeFn, CodecFreeFn>);

// The reader's context; one per extraction job.
struct CabReader {
    CabError *errorRecord;
    CabFreeFn free;
    CabAllocFn alloc;
    // File operations with the context they get: the caller's table and
    // context after CabReaderCreateEx; after CabReaderCreate a table that
    // calls the plain operations in `plain`, with this context as its own.
    CabIo io;
    void *ioContext;
    struct {
        CabOpenFn open;
        CabReadFn read;
        CabWriteFn write;
        CabCloseFn close;
        CabSeekFn seek;
    } plain;
    int processorType;
    CabNotifyFn notify;
    CabDecryptFn decrypt;
    int32_t folderTableOffset;
    uint32_t blockStart;
    const CodecOps *codecOps;   // the operations of `codec`; null while there is none
    CodecHandle codec;
    void *userData;
    uint8_t *compressedBuffer;
    uint8_t *uncompressedBuffer;
    // For a codec with DecompressFrom: the other window buffer, which the
    // next block is decoded into while uncompressedBuffer holds the window
    // before it; the two change places after every block. Null otherwise.
    uint8_t *spareBuffer;
    // While a stored folder is read, the instance it found in use waits
    // here (parkedOps null when none): the stored folder reads through that
    // instance's block buffers, and a later folder of parkedType takes the
    // instance back instead of creating another (an LZX or Quantum window
    // is megabytes to allocate and clear).
    const CodecOps *parkedOps;
    CodecHandle parkedCodec;
    uint8_t *folderEntry;
    uint8_t *dataHeader;
    uint8_t *headerReserve;
    uint8_t header[CAB_HEADER_SIZE];
    uint8_t fileEntry[16];
    int dataHandle;
    int directoryHandle;
    // Bytes read ahead from directoryHandle and not yet taken:
    // directoryBuffer[directoryNext .. directoryEnd). directoryPosition is
    // the cabinet offset of the next byte taken, -1 while not known.
    uint32_t directoryNext;
    uint32_t directoryEnd;
    int64_t directoryPosition;
    int outputHandle;
    uint32_t currentFolder;
    uint32_t maxBlockSize;
    uint32_t compressedBufferSize;
    uint32_t continuing;
    uint32_t headerReserveSize;
    uint32_t folderEntrySize;
    uint32_t dataHeaderSize;
    // Bytes of the next data header already read with the block before it
    // (dataHeaderAhead of them, at most dataHeaderSize).
    uint32_t dataHeaderAhead;
    uint8_t nextDataHeader[8 + 255];
    uint16_t filesLeft;
    uint16_t entriesToSkip;
    uint16_t blocksLeft;
    uint16_t compressionType;
    uint16_t parkedType;
    char fileName[CAB_STRING_CAPACITY];
    char prevCabinet[CAB_STRING_CAPACITY];
    char prevDisk[CAB_STRING_CAPACITY];
    char nextCabinet[CAB_STRING_CAPACITY];
    char nextDisk[CAB_STRING_CAPACITY];
    char cabinetPath[CAB_STRING_CAPACITY];
    char fullPath[CAB_STRING_CAPACITY];
    CabNotification notification;
    CabDecryptRequest decryptRequest;
    uint8_t directoryBuffer[8192];
};

// The file operations as the reader calls them.
inline int CabIoOpen(CabReader *reader, const char *path) {
    return reader->io.open(reader->ioContext, path, CAB_OPEN_FLAGS, CAB_OPEN_MODE);
}
inline int32_t CabIoRead(CabReader *reader, int handle, void *buffer, uint32_t count) {
    return reader->io.read(reader->ioContext, handle, buffer, count);
}
inline int32_t CabIoWrite(CabReader *reader, int handle, const void *buffer, uint32_t count) {
    return reader->io.write(reader->ioContext, handle, buffer, count);
}
inline int CabIoClose(CabReader *reader, int handle) { return reader->io.close(reader->ioContext, handle); }
inline int32_t CabIoSeek(CabReader *reader, int handle, int32_t offset, int origin) {
    return reader->io.seek(reader->ioContext, handle, offset, origin);
}

// Writes all three fields of the caller's error record; always returns false
// so that failures read `return CabFail(reader, CODE);`.
bool CabFail(CabReader *reader, uint32_t code, uint32_t detail = 0);

// Block pipeline.
bool SelectCodec(CabReader *reader, uint16_t typeCompress);
bool ResetCodec(CabReader *reader);
bool NextBlock(CabReader *reader);

// Extraction driver, used by NextBlock when a folder continues.
bool SwitchFolder(CabReader *reader, uint32_t index);
bool NextCabinet(CabReader *reader);

// Fields of the current data header.
uint16_t CabBlockUncompressed(const CabReader *reader);

// Bounded string functions; capacities count the NUL.
constexpr uint32_t BSTR_OK = 0;
constexpr uint32_t BSTR_INVALID_ARG = 0x80070057;
constexpr uint32_t BSTR_TOO_SMALL = 0x8007007A;
uint32_t BoundedStrCopy(char *destination, uint32_t capacity, const char *source);
uint32_t BoundedStrLength(const char *string, uint32_t capacity, uint32_t *length);
uint32_t BoundedStrAppend(char *destination, uint32_t capacity, const char *source);
