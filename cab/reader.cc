// The reader context: creation, destruction, the cabinet test and error
// reporting.
#include <cstring>

#include "cab/format.h"
#include "cab/reader_internal.h"

using namespace cabfmt;

// Writes through errorRecord, the caller's CabError given at creation, so that record must outlive
// the reader.
bool CabFail(CabReader *reader, uint32_t code, uint32_t detail) {
    reader->errorRecord->code = code;
    reader->errorRecord->detail = detail;
    reader->errorRecord->failed = 1;
    return false;
}

namespace {

// The table of a reader made by CabReaderCreate: its context is the reader's
// record of the plain operations.
using PlainFiles = decltype(CabReader::plain);

// Each Plain function adapts one of the caller's context-free operations to the CabIo signature.
// The context is the reader's own `plain` record.
int PlainOpen(void *context, const char *path, int flags, int mode) {
    return static_cast<PlainFiles *>(context)->open(path, flags, mode);
}
int32_t PlainRead(void *context, int handle, void *buffer, uint32_t count) {
    return static_cast<PlainFiles *>(context)->read(handle, buffer, count);
}
int32_t PlainWrite(void *context, int handle, const void *buffer, uint32_t count) {
    return static_cast<PlainFiles *>(context)->write(handle, buffer, count);
}
int PlainClose(void *context, int handle) { return static_cast<PlainFiles *>(context)->close(handle); }
int32_t PlainSeek(void *context, int handle, int32_t offset, int origin) {
    return static_cast<PlainFiles *>(context)->seek(handle, offset, origin);
}

}  // namespace

// The CabIo table is copied into the reader, so the caller's table need not outlive this call;
// `context` is kept only as a pointer. When the allocation fails there is no reader yet, so all
// three error fields are written here directly.
CabReader *CabReaderCreateEx(const CabIo *io, void *context, int processorType, CabError *error) {
    auto *reader = static_cast<CabReader *>(io->alloc(sizeof(CabReader)));
    if (!reader) {
        error->code = CAB_ERR_NO_MEMORY;
        error->detail = 0;
        error->failed = 1;
        return nullptr;
    }
    // Clearing everything keeps stale bytes out of the context; nothing
    // depends on it beyond the fields set below.
    std::memset(reader, 0, sizeof(*reader));
    reader->errorRecord = error;
    reader->alloc = io->alloc;
    reader->free = io->free;
    reader->io = *io;
    reader->ioContext = context;
    reader->processorType = processorType;
    // A value of -1 marks a handle as not open; CabReaderDestroy closes only handles that are not
    // -1.
    reader->dataHandle = -1;
    reader->directoryHandle = -1;
    reader->outputHandle = -1;
    reader->compressionType = CAB_COMP_UNSET;
    reader->headerReserveSize = 0xFFFF;
    reader->folderEntrySize = 0xFFFF;
    reader->dataHeaderSize = 0xFFFF;
    return reader;
}

CabReader *CabReaderCreate(CabAllocFn alloc, CabFreeFn free, CabOpenFn open, CabReadFn read,
                           CabWriteFn write, CabCloseFn close, CabSeekFn seek, int processorType,
                           CabError *error) {
    // plainIo is a local, which is enough because CabReaderCreateEx copies it into reader->io.
    const CabIo plainIo{alloc, free, PlainOpen, PlainRead, PlainWrite, PlainClose, PlainSeek};
    CabReader *reader = CabReaderCreateEx(&plainIo, nullptr, processorType, error);
    if (!reader) return nullptr;
    reader->plain = {open, read, write, close, seek};
    // The context can only point at reader->plain once the reader exists, so it replaces the null
    // passed above.
    reader->ioContext = &reader->plain;
    return reader;
}

// Reads from the handle's current position without seeking. A short read or a wrong signature
// returns false without touching the error record, since that only means the data is not a
// cabinet. A wrong version is a reported failure, with the version as its detail.
bool CabReaderIsCabinet(CabReader *reader, int handle, CabInfo *info) {
    uint8_t h[CAB_HEADER_SIZE];
    if (CabIoRead(reader, handle, h, CAB_HEADER_SIZE) != int32_t(CAB_HEADER_SIZE)) return false;
    if (Get32(h + HDR_SIGNATURE) != SIGNATURE) return false;
    uint16_t version = Get16(h + HDR_VERSION);
    if (version != VERSION) return CabFail(reader, CAB_ERR_VERSION, version);
    uint16_t flags = Get16(h + HDR_FLAGS);
    info->cbCabinet = Get32(h + HDR_CB_CABINET);
    info->cFolders = Get16(h + HDR_C_FOLDERS);
    info->cFiles = Get16(h + HDR_C_FILES);
    info->setID = Get16(h + HDR_SET_ID);
    info->iCabinet = Get16(h + HDR_I_CABINET);
    info->hasReserve = (flags & CAB_FLAG_RESERVE_PRESENT) ? 1 : 0;
    info->hasPrev = (flags & CAB_FLAG_PREV_CABINET) ? 1 : 0;
    info->hasNext = flags & CAB_FLAG_NEXT_CABINET;
    return true;
}

bool CabReaderDestroy(CabReader *reader) {
    // Selecting CAB_COMP_UNSET comes first so the codec state is given up before the buffers and
    // handles. The reader itself is freed last, with the `free` it was created with.
    SelectCodec(reader, CAB_COMP_UNSET);
    if (reader->headerReserve) reader->free(reader->headerReserve);
    if (reader->folderEntry) reader->free(reader->folderEntry);
    if (reader->dataHeader) reader->free(reader->dataHeader);
    if (reader->directoryHandle != -1) CabIoClose(reader, reader->directoryHandle);
    if (reader->dataHandle != -1) CabIoClose(reader, reader->dataHandle);
    reader->free(reader);
    return true;
}
