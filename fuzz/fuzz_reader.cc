// Fuzz target for the cabinet reader: the input is split into a first and a
// second cabinet of a set, both extracted through in-memory I/O with every
// file written to a sink. Stored folders decode fully; the other methods
// reach their decoders as far as the data goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cab/cab_reader.h"

namespace {

struct MemFile {
    const uint8_t *data;
    uint32_t size;
};

MemFile files[2];
uint32_t positions[8];
bool open[8];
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

// Handles 1-3 read the first cabinet, 4-6 the second.
int Open(const char *path, int, int) {
    size_t n = std::strlen(path);
    int file = (n >= 5 && std::strcmp(path + n - 5, "2.cab") == 0) ? 1 : 0;
    for (int h = 1 + 3 * file; h < 4 + 3 * file; h++)
        if (!open[h]) {
            open[h] = true;
            positions[h] = 0;
            return h;
        }
    return -1;
}
const MemFile *FileOf(int h) { return h >= 1 && h <= 6 && open[h] ? &files[(h - 1) / 3] : nullptr; }

int32_t Read(int h, void *buffer, uint32_t count) {
    const MemFile *f = FileOf(h);
    if (!f) return -1;
    uint32_t pos = positions[h];
    uint32_t n = pos >= f->size ? 0 : (count < f->size - pos ? count : f->size - pos);
    std::memcpy(buffer, f->data + pos, n);
    positions[h] += n;
    return int32_t(n);
}
int32_t Write(int h, const void *, uint32_t count) { return h == SINK ? int32_t(count) : -1; }
int Close(int h) {
    if (h == SINK) return 0;
    if (!FileOf(h)) return -1;
    open[h] = false;
    return 0;
}
int32_t Seek(int h, int32_t offset, int origin) {
    if (!FileOf(h)) return -1;
    int64_t pos = (origin == 1 ? int64_t(positions[h]) : 0) + offset;
    if (pos < 0 || pos > 0x7FFFFFFF) return -1;
    positions[h] = uint32_t(pos);
    return int32_t(pos);
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    // Two bytes choose where the second cabinet begins; one chooses options.
    uint32_t split = (uint32_t(data[0]) | (uint32_t(data[1]) << 8)) % (size - 2);
    uint8_t options = data[2];
    const uint8_t *body = data + 3;
    uint32_t length = uint32_t(size - 3);
    if (split > length) split = length;
    files[0] = {body, (options & 1) ? split : length};
    files[1] = {body + split, length - split};
    std::memset(open, 0, sizeof(open));
    nextRequests = 0;
    liveAllocations = 0;

    CabError error{};
    CabReader *reader = CabReaderCreate(Alloc, Free, Open, Read, Write, Close, Seek, 1, &error);
    if (!reader) return 0;
    int h = Open("1.cab", 0, 0);
    CabInfo info;
    CabReaderIsCabinet(reader, h, &info);
    Close(h);
    CabReaderCopy(reader, "1.cab", "", 0, Notify, (options & 2) ? Decrypt : nullptr, nullptr);
    if (options & 4) CabReaderCopy(reader, "2.cab", "", 0, Notify, nullptr, nullptr);
    CabReaderDestroy(reader);
    for (bool o : open)
        if (o) std::abort();   // a cabinet handle was left open
    if (liveAllocations != 0) std::abort();   // memory was not given back
    return 0;
}
