// Fuzz target for the cabinet reader: the input is split into a first and a
// second cabinet of a set, both extracted with every file written to a
// sink, through the memory I/O table or, as `cabin` reads them, through
// descriptors (CabPosixIo over two memory files). Stored folders decode
// fully; the other methods reach their decoders as far as the data goes.
//
// Input: 2 bytes where the second cabinet begins; an options byte (bit 0:
// the first cabinet ends where the second begins, bit 1: a decrypt
// callback, bit 2: a second copy starting at the second cabinet, bit 3:
// descriptors instead of the memory table); then the cabinets' bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cabin/cab_reader.h"

namespace {

CabMemoryFile files[2];
CabMemoryFiles memory;
constexpr int SINK = 7;
int nextRequests;
int liveAllocations;

void *Alloc(uint32_t size) {
    liveAllocations++;
    return std::malloc(size ? size : 1);
}
void Free(void *p) {
    if (p) liveAllocations--;
    std::free(p);
}

// Output files all go to one sink; the cabinets are the memory buffers.
int SinkOpen(void *, const char *, int, int) { return -1; }
int32_t SinkRead(void *, int, void *, uint32_t) { return -1; }
int32_t SinkWrite(void *, int h, const void *, uint32_t count) { return h == SINK ? int32_t(count) : -1; }
int SinkClose(void *, int h) { return h == SINK ? 0 : -1; }
int32_t SinkSeek(void *, int, int32_t, int) { return -1; }
const CabIo kSink{Alloc, Free, SinkOpen, SinkRead, SinkWrite, SinkClose, SinkSeek};

int Notify(int kind, CabNotification *n) {
    switch (kind) {
    case CAB_NOTIFY_COPY_FILE: return SINK;
    case CAB_NOTIFY_CLOSE_FILE: return 1;
    case CAB_NOTIFY_NEXT_CABINET:
        // Each move to a next cabinet asks once with no error. Indices only
        // grow along a set and the second cabinet has one index, so a chain
        // offered "2.cab" every time can move at most three times in all
        // (two copies); more is a set followed in a loop.
        if (n->errorCode != 0) return -1;
        if (++nextRequests > 3) std::abort();
        std::strcpy(n->string1, "2.cab");
        return 0;
    default: return 0;
    }
}

int Decrypt(CabDecryptRequest *) { return 0; }

// The descriptor route: the two cabinets in memory files, opened by name
// from /proc/self/fd as any file is; output files go to /dev/null.
struct Descriptors {
    int cabinets[2] = {-1, -1};
    char names[2][16] = {};
    int directory = -1;
    int null = -1;
};

Descriptors &Fds() {
    static Descriptors *d = [] {
        auto *fds = new Descriptors;
        for (int i = 0; i < 2; i++) {
            fds->cabinets[i] = memfd_create("cabinet", MFD_CLOEXEC);
            std::snprintf(fds->names[i], sizeof fds->names[i], "%d", fds->cabinets[i]);
        }
        fds->directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fds->null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fds->cabinets[0] < 0 || fds->cabinets[1] < 0 || fds->directory < 0 || fds->null < 0) std::abort();
        return fds;
    }();
    return *d;
}

bool Fill(int fd, const uint8_t *bytes, uint32_t size) {
    if (ftruncate(fd, 0) != 0) return false;
    return size == 0 || pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size);
}

int NotifyFd(int kind, CabNotification *n) {
    switch (kind) {
    case CAB_NOTIFY_COPY_FILE: return dup(Fds().null);
    case CAB_NOTIFY_CLOSE_FILE: close(n->handle); return 1;
    case CAB_NOTIFY_NEXT_CABINET:
        if (n->errorCode != 0) return -1;
        if (++nextRequests > 3) std::abort();   // as in Notify
        std::strcpy(n->string1, Fds().names[1]);
        return 0;
    default: return 0;
    }
}

// The lowest free descriptor number: the same after an input as before it
// unless a descriptor was left open.
int LowestFree() {
    int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

void ReadThroughDescriptors(const uint8_t *body, uint32_t firstSize, uint32_t split, uint32_t length,
                            uint8_t options) {
    Descriptors &fds = Fds();
    if (!Fill(fds.cabinets[0], body, firstSize) || !Fill(fds.cabinets[1], body + split, length - split)) return;
    const int lowest = LowestFree();
    CabPosixFiles files{fds.directory, 0};
    CabIo io = *CabPosixIo();
    io.alloc = Alloc;
    io.free = Free;
    CabError error{};
    CabReader *reader = CabReaderCreateEx(&io, &files, 1, &error);
    if (!reader) return;
    int h = io.open(&files, fds.names[0], 0, 0);
    if (h >= 0) {
        CabInfo info;
        CabReaderIsCabinet(reader, h, &info);
        io.close(&files, h);
    }
    CabReaderCopy(reader, fds.names[0], "", 0, NotifyFd, (options & 2) ? Decrypt : nullptr, nullptr);
    if (options & 4) CabReaderCopy(reader, fds.names[1], "", 0, NotifyFd, nullptr, nullptr);
    CabReaderDestroy(reader);
    if (LowestFree() != lowest) std::abort();   // a descriptor was left open
    if (liveAllocations != 0) std::abort();     // memory was not given back
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    // Two bytes choose where the second cabinet begins; one chooses options.
    uint32_t split = (uint32_t(data[0]) | (uint32_t(data[1]) << 8)) % (size - 2);
    uint8_t options = data[2];
    const uint8_t *body = data + 3;
    uint32_t length = uint32_t(size - 3);
    if (split > length) split = length;
    nextRequests = 0;
    liveAllocations = 0;
    if (options & 8) {
        ReadThroughDescriptors(body, (options & 1) ? split : length, split, length, options);
        return 0;
    }
    files[0] = {"1.cab", body, (options & 1) ? split : length};
    files[1] = {"2.cab", body + split, length - split};
    memory = CabMemoryFiles{};
    memory.files = files;
    memory.count = 2;
    memory.other = &kSink;

    CabIo io = *CabMemoryIo();
    io.alloc = Alloc;
    io.free = Free;
    CabError error{};
    CabReader *reader = CabReaderCreateEx(&io, &memory, 1, &error);
    if (!reader) return 0;
    int h = io.open(&memory, "1.cab", 0, 0);
    CabInfo info;
    CabReaderIsCabinet(reader, h, &info);
    io.close(&memory, h);
    CabReaderCopy(reader, "1.cab", "", 0, Notify, (options & 2) ? Decrypt : nullptr, nullptr);
    if (options & 4) CabReaderCopy(reader, "2.cab", "", 0, Notify, nullptr, nullptr);
    CabReaderDestroy(reader);
    for (uint32_t file : memory.file)
        if (file) std::abort();   // a cabinet handle was left open
    if (liveAllocations != 0) std::abort();   // memory was not given back
    return 0;
}
