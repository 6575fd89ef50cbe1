// The reader context: creation, destruction, the cabinet test and error
// reporting.
#include <cstring>

#include "cab/format.h"
#include "cab/reader_internal.h"

using namespace cabfmt;

bool CabFail(CabReader *reader, uint32_t code, uint32_t detail) {
    reader->errorRecord->code = code;
    reader->errorRecord->detail = detail;
    reader->errorRecord->failed = 1;
    return false;
}

CabReader *CabReaderCreate(CabAllocFn alloc, CabFreeFn free, CabOpenFn open, CabReadFn read,
                           CabWriteFn write, CabCloseFn close, CabSeekFn seek, int processorType,
                           CabError *error) {
    auto *reader = static_cast<CabReader *>(alloc(sizeof(CabReader)));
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
    reader->alloc = alloc;
    reader->free = free;
    reader->open = open;
    reader->read = read;
    reader->write = write;
    reader->close = close;
    reader->seek = seek;
    reader->processorType = processorType;
    reader->dataHandle = -1;
    reader->directoryHandle = -1;
    reader->outputHandle = -1;
    reader->compressionType = CAB_COMP_UNSET;
    reader->headerReserveSize = 0xFFFF;
    reader->folderEntrySize = 0xFFFF;
    reader->dataHeaderSize = 0xFFFF;
    return reader;
}

bool CabReaderIsCabinet(CabReader *reader, int handle, CabInfo *info) {
    uint8_t h[CAB_HEADER_SIZE];
    if (reader->read(handle, h, CAB_HEADER_SIZE) != int32_t(CAB_HEADER_SIZE)) return false;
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
    SelectCodec(reader, CAB_COMP_UNSET);
    if (reader->headerReserve) reader->free(reader->headerReserve);
    if (reader->folderEntry) reader->free(reader->folderEntry);
    if (reader->dataHeader) reader->free(reader->dataHeader);
    if (reader->directoryHandle != -1) reader->close(reader->directoryHandle);
    if (reader->dataHandle != -1) reader->close(reader->dataHandle);
    reader->free(reader);
    return true;
}
