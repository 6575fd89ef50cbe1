// The extraction driver: opens a cabinet, walks its file table, offers each
// file through the notification callback, writes the file's bytes from the
// decoded blocks, and follows a folder into the next cabinet of a set.
#include <cstring>

#include "cab/format.h"
#include "cab/reader_internal.h"

using namespace cabfmt;

namespace {

constexpr uint32_t NO_FOLDER = 0xFFFF;
// "Any cabinet will do", for the first one opened: outside the 16-bit range
// of real indices, so that no index can be taken for it.
constexpr uint32_t ANY_INDEX = 0x10000;
constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;

uint16_t HeaderField(const CabReader *reader, uint32_t offset) { return Get16(reader->header + offset); }
uint16_t EntryField(const CabReader *reader, uint32_t offset) { return Get16(reader->fileEntry + offset); }

// The directory handle (header, folder table, file table) is read through
// a buffer. The file table is a run of short pieces, 16 bytes and a name
// whose end shows only once it is read; read piece by piece, seeking back
// to just after each name, an entry cost four calls, and a table of
// thousands of entries as many thousands. Through the buffer a run of
// entries costs one read. The handle itself stands past the bytes read
// ahead; every offset the reader reports or compares is that of the next
// byte taken, directoryPosition.
constexpr uint32_t DIRECTORY_BUFFER = sizeof(CabReader::directoryBuffer);

uint32_t DirectoryAhead(const CabReader *reader) { return reader->directoryEnd - reader->directoryNext; }

// Forgets what was read ahead, for a handle just opened (position -1, not
// known) or moved.
void DirectoryDrop(CabReader *reader, int64_t position) {
    reader->directoryNext = reader->directoryEnd = 0;
    reader->directoryPosition = position;
}

// Reads ahead until `count` bytes (at most the buffer's size) wait, or the
// file has no more; returns how many wait. A failed read counts as the end
// of the file: either way the piece that needs the bytes is malformed.
uint32_t DirectoryFill(CabReader *reader, uint32_t count) {
    const uint32_t ahead = DirectoryAhead(reader);
    if (ahead >= count) return ahead;
    std::memmove(reader->directoryBuffer, reader->directoryBuffer + reader->directoryNext, ahead);
    reader->directoryNext = 0;
    reader->directoryEnd = ahead;
    while (reader->directoryEnd < count) {
        const uint32_t room = DIRECTORY_BUFFER - reader->directoryEnd;
        const int32_t got =
            CabIoRead(reader, reader->directoryHandle, reader->directoryBuffer + reader->directoryEnd, room);
        if (got <= 0 || uint32_t(got) > room) break;
        reader->directoryEnd += uint32_t(got);
    }
    return DirectoryAhead(reader);
}

// Takes `count` bytes of those waiting.
void DirectoryTake(CabReader *reader, void *buffer, uint32_t count) {
    std::memcpy(buffer, reader->directoryBuffer + reader->directoryNext, count);
    reader->directoryNext += count;
    if (reader->directoryPosition >= 0) reader->directoryPosition += count;
}

// Reads `count` bytes as one read of the handle would: the number read,
// fewer only where the file ends, or -1.
int32_t DirectoryRead(CabReader *reader, void *buffer, uint32_t count) {
    if (count <= DIRECTORY_BUFFER) {
        const uint32_t ahead = DirectoryFill(reader, count);
        const uint32_t got = ahead < count ? ahead : count;
        DirectoryTake(reader, buffer, got);
        return int32_t(got);
    }
    // More than the buffer holds (a header reserve): what waits, then the
    // rest straight from the handle.
    const uint32_t ahead = DirectoryAhead(reader);
    DirectoryTake(reader, buffer, ahead);
    uint8_t *rest = static_cast<uint8_t *>(buffer) + ahead;
    const int32_t got = CabIoRead(reader, reader->directoryHandle, rest, count - ahead);
    if (got < 0 || uint32_t(got) > count - ahead) return -1;
    if (reader->directoryPosition >= 0) reader->directoryPosition += got;
    return int32_t(ahead + uint32_t(got));
}

// Moves to `offset` of the cabinet: within the bytes buffered when it lies
// there, otherwise by seeking the handle. False when the seek fails.
bool DirectorySeek(CabReader *reader, int32_t offset) {
    if (offset < 0) return false;
    const int64_t first = reader->directoryPosition - reader->directoryNext;   // offset of the buffer's start
    if (reader->directoryPosition >= 0 && offset >= first && offset <= first + reader->directoryEnd) {
        reader->directoryNext = uint32_t(offset - first);
        reader->directoryPosition = offset;
        return true;
    }
    if (CabIoSeek(reader, reader->directoryHandle, offset, SEEK_FROM_START) == -1) return false;
    DirectoryDrop(reader, offset);
    return true;
}

// Reads a NUL-terminated string of at most 255 bytes and takes it with its
// NUL. The NUL must be among the next 256 bytes of the file: a string that
// runs to the end of the file, or past 255 bytes, is malformed. So is one
// that ends beyond the 31 bits of a cabinet offset.
bool ReadHeaderString(CabReader *reader, char *buffer) {
    const uint32_t ahead = DirectoryFill(reader, MAX_STRING + 1);
    if (ahead == 0) return CabFail(reader, CAB_ERR_CORRUPT);
    const uint8_t *start = reader->directoryBuffer + reader->directoryNext;
    const void *nul = std::memchr(start, 0, ahead < MAX_STRING + 1 ? ahead : MAX_STRING + 1);
    if (!nul) {
        buffer[0] = 0;
        return CabFail(reader, CAB_ERR_CORRUPT);
    }
    DirectoryTake(reader, buffer, uint32_t(static_cast<const uint8_t *>(nul) - start) + 1);
    if (reader->directoryPosition > 0x7FFFFFFF) return CabFail(reader, CAB_ERR_CORRUPT);
    return true;
}

bool ReadFileEntry(CabReader *reader) {
    if (DirectoryRead(reader, reader->fileEntry, FILE_FIXED) != int32_t(FILE_FIXED))
        return CabFail(reader, CAB_ERR_CORRUPT);
    if (!ReadHeaderString(reader, reader->fileName)) return CabFail(reader, CAB_ERR_CORRUPT);
    return true;
}

bool NotifyCabinetInfo(CabReader *reader) {
    CabNotification &n = reader->notification;
    n.string1 = reader->nextCabinet;
    n.string2 = reader->nextDisk;
    n.string3 = reader->cabinetPath;
    n.userData = reader->userData;
    n.setID = HeaderField(reader, HDR_SET_ID);
    n.iCabinet = HeaderField(reader, HDR_I_CABINET);
    if (reader->notify(CAB_NOTIFY_CABINET_INFO, &n) == -1) return CabFail(reader, CAB_ERR_ABORTED);
    if (reader->decrypt) {
        CabDecryptRequest &r = reader->decryptRequest;
        r.kind = CAB_DECRYPT_NEW_CABINET;
        r.userData = reader->userData;
        r.cabinet.reserve = reader->headerReserveSize ? reader->headerReserve : nullptr;
        r.cabinet.reserveSize = uint16_t(reader->headerReserveSize);
        r.cabinet.setID = HeaderField(reader, HDR_SET_ID);
        r.cabinet.iCabinet = HeaderField(reader, HDR_I_CABINET);
        if (reader->decrypt(&r) == -1) return CabFail(reader, CAB_ERR_ABORTED);
    }
    return true;
}

bool NotifyEnumerate(CabReader *reader) {
    // Known since the seek to the file table, and kept within 31 bits.
    const int32_t position = int32_t(reader->directoryPosition);
    CabNotification &n = reader->notification;
    n.value = position;
    n.iFolder = reader->filesLeft;
    n.setID = HeaderField(reader, HDR_SET_ID);
    n.userData = reader->userData;
    if (reader->notify(CAB_NOTIFY_ENUMERATE, &n) == -1) return CabFail(reader, CAB_ERR_ABORTED);
    reader->filesLeft = n.iFolder;
    if (reader->filesLeft == 0) return true;
    if (n.value != position && !DirectorySeek(reader, n.value)) return CabFail(reader, CAB_ERR_ABORTED);
    return true;
}

// Allocates a format buffer on first use; later cabinets must match its size.
bool FormatBuffer(CabReader *reader, uint8_t *&buffer, uint32_t &size, uint32_t wanted) {
    if (!buffer) {
        size = wanted;
        buffer = static_cast<uint8_t *>(reader->alloc(wanted));
        if (!buffer) return CabFail(reader, CAB_ERR_NO_MEMORY);
        std::memset(buffer, 0, wanted);
        return true;
    }
    if (size != wanted) return CabFail(reader, CAB_ERR_RESERVE_SIZE);
    return true;
}

bool HeaderStrings(CabReader *reader, bool present, char *name, char *disk) {
    if (!present) {
        name[0] = 0;
        disk[0] = 0;
        return true;
    }
    return ReadHeaderString(reader, name) && ReadHeaderString(reader, disk);
}

bool OpenCabinet(CabReader *reader, const char *name, uint16_t setID, uint32_t index) {
    BoundedStrCopy(reader->fullPath, CAB_STRING_CAPACITY, reader->cabinetPath);
    BoundedStrAppend(reader->fullPath, CAB_STRING_CAPACITY, name);
    reader->directoryHandle = CabIoOpen(reader, reader->fullPath);
    if (reader->directoryHandle == -1) return CabFail(reader, CAB_ERR_OPEN);
    reader->dataHandle = CabIoOpen(reader, reader->fullPath);
    if (reader->dataHandle == -1) return CabFail(reader, CAB_ERR_OPEN);
    DirectoryDrop(reader, -1);

    uint8_t h[CAB_HEADER_SIZE];
    if (DirectoryRead(reader, h, CAB_HEADER_SIZE) != int32_t(CAB_HEADER_SIZE) ||
        Get32(h + HDR_SIGNATURE) != SIGNATURE)
        return CabFail(reader, CAB_ERR_NOT_CABINET);
    uint16_t version = Get16(h + HDR_VERSION);
    if (version != VERSION) return CabFail(reader, CAB_ERR_VERSION, version);
    if (index != ANY_INDEX && (Get16(h + HDR_SET_ID) != setID || Get16(h + HDR_I_CABINET) != index))
        return CabFail(reader, CAB_ERR_WRONG_CABINET);
    std::memcpy(reader->header, h, CAB_HEADER_SIZE);

    uint16_t flags = Get16(h + HDR_FLAGS);
    uint8_t sizes[RESERVE_SIZES] = {0, 0, 0, 0};
    if ((flags & CAB_FLAG_RESERVE_PRESENT) && DirectoryRead(reader, sizes, RESERVE_SIZES) != int32_t(RESERVE_SIZES))
        return CabFail(reader, CAB_ERR_NOT_CABINET);
    uint32_t cbCFHeader = Get16(sizes), cbCFFolder = sizes[2], cbCFData = sizes[3];

    // 0xFFFF marks "no buffer yet" but is also a valid reserve size, so the
    // missing buffer is tested as well.
    if (cbCFHeader != reader->headerReserveSize || (cbCFHeader > 0 && !reader->headerReserve)) {
        if (reader->headerReserve) reader->free(reader->headerReserve);
        reader->headerReserve = nullptr;
        reader->headerReserveSize = cbCFHeader;
        if (cbCFHeader > 0) {
            reader->headerReserve = static_cast<uint8_t *>(reader->alloc(cbCFHeader));
            if (!reader->headerReserve) {
                // Nothing is held now; make the next cabinet allocate anew.
                reader->headerReserveSize = 0xFFFF;
                return CabFail(reader, CAB_ERR_NO_MEMORY);
            }
        }
    }
    if (reader->headerReserveSize > 0 &&
        DirectoryRead(reader, reader->headerReserve, reader->headerReserveSize) != int32_t(reader->headerReserveSize))
        return CabFail(reader, CAB_ERR_NOT_CABINET);

    if (!FormatBuffer(reader, reader->folderEntry, reader->folderEntrySize, FOLDER_FIXED + cbCFFolder) ||
        !FormatBuffer(reader, reader->dataHeader, reader->dataHeaderSize, DATA_FIXED + cbCFData))
        return false;

    if (!HeaderStrings(reader, flags & CAB_FLAG_PREV_CABINET, reader->prevCabinet, reader->prevDisk) ||
        !HeaderStrings(reader, flags & CAB_FLAG_NEXT_CABINET, reader->nextCabinet, reader->nextDisk))
        return false;

    // The handle stands past the bytes read ahead.
    const int32_t handlePosition = CabIoSeek(reader, reader->directoryHandle, 0, SEEK_FROM_CURRENT);
    if (handlePosition == -1 || uint32_t(handlePosition) < DirectoryAhead(reader))
        return CabFail(reader, CAB_ERR_CORRUPT);
    reader->folderTableOffset = handlePosition - int32_t(DirectoryAhead(reader));
    reader->directoryPosition = reader->folderTableOffset;
    // Offsets beyond 2 GiB cannot be reached through the 32-bit signed seek.
    uint32_t coffFiles = Get32(h + HDR_COFF_FILES);
    if (coffFiles > 0x7FFFFFFF || !DirectorySeek(reader, int32_t(coffFiles))) return CabFail(reader, CAB_ERR_CORRUPT);
    reader->filesLeft = Get16(h + HDR_C_FILES);
    return NotifyCabinetInfo(reader);
}

void CloseCabinetHandles(CabReader *reader) {
    if (reader->directoryHandle != -1) CabIoClose(reader, reader->directoryHandle);
    if (reader->dataHandle != -1) CabIoClose(reader, reader->dataHandle);
    reader->directoryHandle = -1;
    reader->dataHandle = -1;
}

bool PositionFolder(CabReader *reader, uint32_t index) {
    if (reader->continuing) return true;
    uint16_t cFolders = HeaderField(reader, HDR_C_FOLDERS);
    if (index == CAB_FOLDER_CONTINUED_TO_NEXT || index == CAB_FOLDER_CONTINUED_BOTH) index = cFolders - 1u;
    // Only folders of the table can be positioned (a cabinet without
    // folders has no last folder either).
    if (index >= cFolders) return CabFail(reader, CAB_ERR_CORRUPT);
    if (index == reader->currentFolder) return true;
    if (!ResetCodec(reader) || !SwitchFolder(reader, index)) return false;
    // The block header still describes the previous folder's last block;
    // the new folder's stream starts at 0.
    reader->blockStart = 0;
    if (reader->dataHeader) Put16(reader->dataHeader + DATA_CB_UNCOMP, 0);
    if (!NextBlock(reader)) return false;
    reader->blockStart = 0;
    return true;
}

bool CloseOutput(CabReader *reader) {
    CabNotification &n = reader->notification;
    uint16_t attribs = EntryField(reader, FILE_ATTRIBS);
    n.string1 = reader->fileName;
    n.handle = reader->outputHandle;
    n.date = EntryField(reader, FILE_DATE);
    n.time = EntryField(reader, FILE_TIME);
    n.userData = reader->userData;
    n.value = 0;
    n.iFolder = EntryField(reader, FILE_I_FOLDER);
    if (attribs & CAB_ATTR_RUN_AFTER_EXTRACT) {
        attribs &= uint16_t(~CAB_ATTR_RUN_AFTER_EXTRACT);
        n.value = 1;
    }
    n.attribs = attribs;
    int result = reader->notify(CAB_NOTIFY_CLOSE_FILE, &n);
    reader->outputHandle = -1;
    if (result == -1) return CabFail(reader, CAB_ERR_ABORTED);
    if (result == 0) return CabFail(reader, CAB_ERR_TARGET_FILE);
    return true;
}

bool WriteFileData(CabReader *reader) {
    uint32_t left = Get32(reader->fileEntry + FILE_CB_FILE);
    uint32_t pos = Get32(reader->fileEntry + FILE_UOFF_FOLDER_START);
    if (left == 0) return true;
    if (pos < reader->blockStart) reader->currentFolder = NO_FOLDER;
    if (!PositionFolder(reader, EntryField(reader, FILE_I_FOLDER))) return false;
    // After a move into the next cabinet the folder cannot be re-read, so
    // data that lies before the block in the buffer is gone.
    if (pos < reader->blockStart) return CabFail(reader, CAB_ERR_CORRUPT);
    while (uint64_t(pos) >= uint64_t(reader->blockStart) + CabBlockUncompressed(reader))
        if (!NextBlock(reader)) return false;
    for (;;) {
        uint32_t size = CabBlockUncompressed(reader);
        uint32_t off = pos - reader->blockStart;
        // Holds for every well-formed block; an empty one would make no
        // progress.
        if (pos < reader->blockStart || off >= size) return CabFail(reader, CAB_ERR_CORRUPT);
        uint32_t n = size - off < left ? size - off : left;
        if (CabIoWrite(reader, reader->outputHandle, reader->uncompressedBuffer + off, n) != int32_t(n))
            return CabFail(reader, CAB_ERR_TARGET_FILE);
        pos += n;
        left -= n;
        if (left == 0) return true;
        if (!NextBlock(reader)) return false;
    }
}

bool ExtractFileData(CabReader *reader) {
    if (WriteFileData(reader)) return CloseOutput(reader);
    if (reader->outputHandle != -1) CabIoClose(reader, reader->outputHandle);
    reader->outputHandle = -1;
    return false;
}

bool OfferFile(CabReader *reader) {
    int result = reader->notify(CAB_NOTIFY_COPY_FILE, &reader->notification);
    if (result == -1) return CabFail(reader, CAB_ERR_ABORTED);
    if (result == 0) {
        if ((EntryField(reader, FILE_I_FOLDER) & CAB_FOLDER_CONTINUED_TO_NEXT) == CAB_FOLDER_CONTINUED_TO_NEXT)
            reader->entriesToSkip++;
        return true;
    }
    reader->outputHandle = result;
    return ExtractFileData(reader);
}

// Handles one file entry of the walk.
bool ProcessEntry(CabReader *reader) {
    reader->filesLeft--;
    if (!ReadFileEntry(reader)) return false;
    CabNotification &n = reader->notification;
    n.value = int32_t(Get32(reader->fileEntry + FILE_CB_FILE));
    n.string1 = reader->fileName;
    n.string2 = reader->prevCabinet;
    n.string3 = reader->prevDisk;
    n.date = EntryField(reader, FILE_DATE);
    n.time = EntryField(reader, FILE_TIME);
    n.attribs = EntryField(reader, FILE_ATTRIBS);
    n.iFolder = EntryField(reader, FILE_I_FOLDER);
    n.userData = reader->userData;
    uint16_t iFolder = n.iFolder;
    if ((iFolder & CAB_FOLDER_CONTINUED_FROM_PREV) == CAB_FOLDER_CONTINUED_FROM_PREV) {
        if (reader->continuing) return OfferFile(reader);
        if (reader->notify(CAB_NOTIFY_PARTIAL_FILE, &n) == -1) return CabFail(reader, CAB_ERR_ABORTED);
        return true;
    }
    if (reader->continuing) {
        // The first entry that does not continue from the previous cabinet
        // belongs to a later copy.
        reader->filesLeft = 0;
        return true;
    }
    // Indices past the folder table (0xFFFC included) name no folder.
    if (iFolder >= HeaderField(reader, HDR_C_FOLDERS) && iFolder < CAB_FOLDER_CONTINUED_FROM_PREV)
        return true;
    return OfferFile(reader);
}

bool Walk(CabReader *reader, const char *name, const char *directory) {
    if (!OpenCabinet(reader, name, 0, ANY_INDEX)) return false;
    reader->continuing = 0;
    reader->currentFolder = NO_FOLDER;
    BoundedStrCopy(reader->cabinetPath, CAB_STRING_CAPACITY, directory);
    if (!NotifyEnumerate(reader)) return false;
    while (reader->filesLeft != 0) {
        if (!ProcessEntry(reader)) return false;
        if (reader->filesLeft == 0 && !NotifyEnumerate(reader)) return false;
    }
    return true;
}

}  // namespace

bool SwitchFolder(CabReader *reader, uint32_t index) {
    reader->currentFolder = index;
    reader->dataHeaderAhead = 0;   // the data handle moves
    // Folder entries are read only from the folder table.
    if (index >= HeaderField(reader, HDR_C_FOLDERS)) return CabFail(reader, CAB_ERR_CORRUPT);
    int64_t entry = int64_t(reader->folderTableOffset) + int64_t(index) * reader->folderEntrySize;
    if (entry > 0x7FFFFFFF || CabIoSeek(reader, reader->dataHandle, int32_t(entry), SEEK_FROM_START) == -1 ||
        CabIoRead(reader, reader->dataHandle, reader->folderEntry, reader->folderEntrySize) !=
            int32_t(reader->folderEntrySize))
        return CabFail(reader, CAB_ERR_CORRUPT);
    uint32_t start = Get32(reader->folderEntry + FOLDER_COFF_CAB_START);
    if (start > 0x7FFFFFFF || CabIoSeek(reader, reader->dataHandle, int32_t(start), SEEK_FROM_START) == -1)
        return CabFail(reader, CAB_ERR_CORRUPT);
    reader->blocksLeft = Get16(reader->folderEntry + FOLDER_C_CF_DATA);
    if (!SelectCodec(reader, Get16(reader->folderEntry + FOLDER_TYPE_COMPRESS))) return false;
    if (reader->decrypt) {
        CabDecryptRequest &r = reader->decryptRequest;
        uint32_t reserveSize = reader->folderEntrySize - FOLDER_FIXED;
        r.kind = CAB_DECRYPT_NEW_FOLDER;
        r.userData = reader->userData;
        r.folder.reserve = reserveSize ? reader->folderEntry + FOLDER_FIXED : nullptr;
        r.folder.reserveSize = uint16_t(reserveSize);
        r.folder.iFolder = uint16_t(index);
        if (reader->decrypt(&r) == -1) return CabFail(reader, CAB_ERR_ABORTED);
    }
    return true;
}

bool NextCabinet(CabReader *reader) {
    uint16_t setID = HeaderField(reader, HDR_SET_ID);
    uint32_t index = uint32_t(HeaderField(reader, HDR_I_CABINET)) + 1;
    // Indices only grow along a set, so every chain of cabinets ends; none
    // can follow the last index there is.
    if (index > 0xFFFF) return CabFail(reader, CAB_ERR_WRONG_CABINET);
    CabNotification &n = reader->notification;
    n.string1 = reader->nextCabinet;
    n.string2 = reader->nextDisk;
    n.string3 = reader->cabinetPath;
    n.userData = reader->userData;
    n.setID = setID;
    n.iCabinet = uint16_t(index);
    n.errorCode = CAB_ERR_NONE;
    for (;;) {
        // Both handles count as closed once close was called on them; a
        // failure is reported after both were tried, so neither leaks.
        bool closed = true;
        if (reader->dataHandle != -1) closed = CabIoClose(reader, reader->dataHandle) == 0;
        reader->dataHandle = -1;
        if (reader->directoryHandle != -1) closed = (CabIoClose(reader, reader->directoryHandle) == 0) && closed;
        reader->directoryHandle = -1;
        if (!closed) return CabFail(reader, CAB_ERR_CORRUPT);
        if (reader->notify(CAB_NOTIFY_NEXT_CABINET, &n) == -1) return CabFail(reader, CAB_ERR_ABORTED);
        // The callback may have rewritten the name and the directory; keep
        // them terminated within their buffers whatever it did.
        reader->nextCabinet[CAB_STRING_CAPACITY - 1] = 0;
        reader->cabinetPath[CAB_STRING_CAPACITY - 1] = 0;
        if (OpenCabinet(reader, reader->nextCabinet, setID, index) && SwitchFolder(reader, 0)) break;
        if (reader->errorRecord->code == CAB_ERR_ABORTED) return false;
        n.errorCode = reader->errorRecord->code;
        // OpenCabinet's notification may have pointed the strings elsewhere.
        n.string1 = reader->nextCabinet;
        n.string2 = reader->nextDisk;
        n.string3 = reader->cabinetPath;
        n.setID = setID;
        n.iCabinet = uint16_t(index);
    }
    reader->entriesToSkip++;
    while (reader->entriesToSkip != 0) {
        if (reader->filesLeft == 0) return CabFail(reader, CAB_ERR_CORRUPT);
        reader->filesLeft--;
        reader->entriesToSkip--;
        if (!ReadFileEntry(reader)) return false;
    }
    reader->continuing = 1;
    return true;
}

bool CabReaderCopy(CabReader *reader, const char *name, const char *directory, int,
                   CabNotifyFn notify, CabDecryptFn decrypt, void *userData) {
    reader->entriesToSkip = 0;
    reader->userData = userData;
    reader->notify = notify;
    reader->decrypt = decrypt;
    BoundedStrCopy(reader->cabinetPath, CAB_STRING_CAPACITY, directory);
    bool ok = Walk(reader, name, directory);
    CloseCabinetHandles(reader);
    return ok;
}
