// Fuzz target for the cabinet reader: the input is split into a first and a
// second cabinet of a set, both extracted through the memory I/O table with
// every file written to a sink. Stored folders decode fully; the other methods
// reach their decoders as far as the data goes.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    // Two bytes choose where the second cabinet begins; one chooses options.
    uint32_t split = (uint32_t(data[0]) | (uint32_t(data[1]) << 8)) % (size - 2);
    uint8_t options = data[2];
    const uint8_t *body = data + 3;
    uint32_t length = uint32_t(size - 3);
    if (split > length) split = length;
    files[0] = {"1.cab", body, (options & 1) ? split : length};
    files[1] = {"2.cab", body + split, length - split};
    memory = CabMemoryFiles{};
    memory.files = files;
    memory.count = 2;
    memory.other = &kSink;
    nextRequests = 0;
    liveAllocations = 0;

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
