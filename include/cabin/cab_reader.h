// The cabinet reader's public records and operations: create a reader with the
// caller's memory and file operations, recognise a cabinet, extract its files
// through notifications, destroy the reader. Installed as <cabin/cab_reader.h>;
// libcabin(3) walks through a complete caller.
#pragma once

#include <cstdint>

#include "cab_io.h"

// Error record owned by the caller; written only on failure, never cleared.
struct CabError {
    uint32_t code;
    uint32_t detail;   // the version found, for CAB_ERR_VERSION; else 0
    uint32_t failed;   // 1 each time a code is stored
};

enum : uint32_t {
    CAB_ERR_NONE = 0,
    CAB_ERR_OPEN = 1,
    CAB_ERR_NOT_CABINET = 2,
    CAB_ERR_VERSION = 3,
    CAB_ERR_CORRUPT = 4,
    CAB_ERR_NO_MEMORY = 5,
    CAB_ERR_COMPRESSION_TYPE = 6,
    CAB_ERR_DECOMPRESS = 7,
    CAB_ERR_TARGET_FILE = 8,
    CAB_ERR_RESERVE_SIZE = 9,
    CAB_ERR_WRONG_CABINET = 10,
    CAB_ERR_ABORTED = 11,
};

// Header flags.
constexpr uint16_t CAB_FLAG_PREV_CABINET = 0x0001;
constexpr uint16_t CAB_FLAG_NEXT_CABINET = 0x0002;
constexpr uint16_t CAB_FLAG_RESERVE_PRESENT = 0x0004;

// Special folder indices of a file entry.
constexpr uint16_t CAB_FOLDER_CONTINUED_FROM_PREV = 0xFFFD;
constexpr uint16_t CAB_FOLDER_CONTINUED_TO_NEXT = 0xFFFE;
constexpr uint16_t CAB_FOLDER_CONTINUED_BOTH = 0xFFFF;

// File attributes.
constexpr uint16_t CAB_ATTR_READONLY = 0x01;
constexpr uint16_t CAB_ATTR_HIDDEN = 0x02;
constexpr uint16_t CAB_ATTR_SYSTEM = 0x04;
constexpr uint16_t CAB_ATTR_ARCHIVE = 0x20;
constexpr uint16_t CAB_ATTR_RUN_AFTER_EXTRACT = 0x40;
constexpr uint16_t CAB_ATTR_NAME_IS_UTF = 0x80;
// A symbolic link: the entry's data is its target, encoded as the name is.
constexpr uint16_t CAB_ATTR_LINK = 0x0400;

// Flags and mode the reader passes to `open` for every cabinet: raw,
// read-only; owner read and write should the file be created.
constexpr int CAB_OPEN_FLAGS = 0x8000;
constexpr int CAB_OPEN_MODE = 0x180;

// Capacity of the reader's string and path buffers, NUL included.
constexpr uint32_t CAB_STRING_CAPACITY = 257;

// Header summary filled by CabReaderIsCabinet.
struct CabInfo {
    uint32_t cbCabinet;
    uint16_t cFolders;
    uint16_t cFiles;
    uint16_t setID;
    uint16_t iCabinet;
    uint32_t hasReserve;   // 1 or 0
    uint32_t hasPrev;      // 1 or 0
    uint32_t hasNext;      // the flag bit itself: 2 or 0
};

enum : int {
    CAB_NOTIFY_CABINET_INFO = 0,
    CAB_NOTIFY_PARTIAL_FILE = 1,
    CAB_NOTIFY_COPY_FILE = 2,
    CAB_NOTIFY_CLOSE_FILE = 3,
    CAB_NOTIFY_NEXT_CABINET = 4,
    CAB_NOTIFY_ENUMERATE = 5,
};

// The one record passed to every notification; each kind sets only its own
// fields, the others keep what an earlier notification left.
struct CabNotification {
    int32_t value;
    char *string1;
    char *string2;
    char *string3;
    void *userData;
    int handle;
    uint16_t date;
    uint16_t time;
    uint16_t attribs;
    uint16_t setID;
    uint16_t iCabinet;
    uint16_t iFolder;
    uint32_t errorCode;
};

typedef int (*CabNotifyFn)(int kind, CabNotification *notification);

enum : uint32_t {
    CAB_DECRYPT_NEW_CABINET = 0,
    CAB_DECRYPT_NEW_FOLDER = 1,
    CAB_DECRYPT_DATA = 2,
};

struct CabDecryptRequest {
    uint32_t kind;
    void *userData;
    union {
        struct {
            void *reserve;
            uint16_t reserveSize;
            uint16_t setID;
            uint32_t iCabinet;
        } cabinet;
        struct {
            void *reserve;
            uint16_t reserveSize;
            uint16_t iFolder;
        } folder;
        struct {
            void *reserve;
            uint16_t reserveSize;
            void *data;
            uint16_t dataSize;
            uint32_t split;
            uint16_t partialSize;
        } block;
    };
};

typedef int (*CabDecryptFn)(CabDecryptRequest *request);

// Size of the fixed cabinet header.
constexpr uint32_t CAB_HEADER_SIZE = 36;

// The reader's context; one per extraction job. Its contents are the
// reader's own.
struct CabReader;

// `processorType` is handed to the Quantum decoder; nothing depends on its
// value (1 is usual). Null on failure, with CAB_ERR_NO_MEMORY in *error.
CABIN_API CabReader *CabReaderCreate(CabAllocFn alloc, CabFreeFn free, CabOpenFn open, CabReadFn read,
                                     CabWriteFn write, CabCloseFn close, CabSeekFn seek,
                                     int processorType, CabError *error);
// The same with a table of operations (copied; it need not outlive the
// call) and a context that every file operation receives as its first
// argument, e.g. CabReaderCreateEx(CabPosixIo(), nullptr, 1, &error).
CABIN_API CabReader *CabReaderCreateEx(const CabIo *io, void *context, int processorType, CabError *error);
// Reads the 36-byte header from `handle` where it stands (a handle the
// caller opened with the reader's open operation): true and *info filled
// for a cabinet; false for anything else, with the error record written only
// for an unsupported version.
CABIN_API bool CabReaderIsCabinet(CabReader *reader, int handle, CabInfo *info);
// `directory` must end with its path separator; the full path is directory
// followed by name. `flags` is reserved (pass 0).
CABIN_API bool CabReaderCopy(CabReader *reader, const char *name, const char *directory, int flags,
                             CabNotifyFn notify, CabDecryptFn decrypt, void *userData);
CABIN_API bool CabReaderDestroy(CabReader *reader);

// Data-block checksum: whole 4-byte groups little-endian, the 1 to 3 bytes
// left over most significant first.
CABIN_API uint32_t CabChecksum(const void *data, uint32_t length, uint32_t seed);
