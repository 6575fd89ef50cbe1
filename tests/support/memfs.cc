// In-memory files for driving the reader in tests.
#include "tests/support/memfs.h"

#include <cstdlib>
#include <cstring>

namespace {

// One open file: handles share the bytes in State::files by path, but each keeps its own read/seek
// position.
struct Handle {
    std::string path;
    uint32_t position = 0;
    bool shortWrites = false;
};

// Process-wide state behind every Mem* call; handles count up from 3, and failAllocation counts
// down to the allocation that fails.
struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<int, Handle> handles;
    int nextHandle = 3;
    int failAllocation = 0;   // 0: none
    int closeResult = 0;
    int live = 0;
    int total = 0;
};

// Function-local static, so the state exists before the first Mem* call whatever the order of
// static initialisation.
State &S() {
    static State state;
    return state;
}

}  // namespace

namespace memfs {

// Keeps live and total across resets, so a leak is still visible after a test resets and
// AllocationCount counts from process start.
void Reset() {
    int live = S().live, total = S().total;
    S() = State();
    S().live = live;
    S().total = total;
}
void Put(const std::string &path, std::vector<uint8_t> bytes) { S().files[path] = std::move(bytes); }
const std::vector<uint8_t> *Get(const std::string &path) {
    auto it = S().files.find(path);
    return it == S().files.end() ? nullptr : &it->second;
}
// Empties an existing file of that name, then opens it; the new handle starts at position 0.
int CreateOutput(const std::string &path) {
    S().files[path].clear();
    int h = S().nextHandle++;
    S().handles[h] = Handle{path};
    return h;
}
bool IsOpen(int handle) { return S().handles.count(handle) != 0; }
int OpenHandles() { return int(S().handles.size()); }
void FailAllocation(int n) { S().failAllocation = n; }
void ShortWrites(int handle) { S().handles[handle].shortWrites = true; }
void CloseResult(int result) { S().closeResult = result; }
int LiveAllocations() { return S().live; }
int AllocationCount() { return S().total; }

}  // namespace memfs

void *MemAlloc(uint32_t size) {
    // Counts down and fails only when the count reaches zero: after FailAllocation(2) the first
    // call allocates, the second returns null without touching the counters, and later calls
    // allocate again.
    if (S().failAllocation > 0 && --S().failAllocation == 0) return nullptr;
    S().live++;
    S().total++;
    // A zero-byte request allocates one byte so that it still returns a pointer.
    return std::malloc(size ? size : 1);
}

void MemFree(void *memory) {
    // Null is not counted, so freeing null leaves LiveAllocations unchanged.
    if (memory) S().live--;
    std::free(memory);
}

// Flags and mode are ignored; an open fails only when no file is stored under the path, and each
// open gets a fresh handle at position 0.
int MemOpen(const char *path, int, int) {
    if (!S().files.count(path)) return -1;
    int h = S().nextHandle++;
    S().handles[h] = Handle{path};
    return h;
}

int32_t MemRead(int handle, void *buffer, uint32_t count) {
    auto it = S().handles.find(handle);
    if (it == S().handles.end()) return -1;
    const auto &file = S().files[it->second.path];
    uint32_t pos = it->second.position;
    // Clamps to the bytes left: file of 10 bytes, position 8, count 5 gives n = 2; at or past the
    // end it gives 0.
    uint32_t n = pos >= file.size() ? 0 : std::min<uint32_t>(count, uint32_t(file.size() - pos));
    if (n) std::memcpy(buffer, file.data() + pos, n);
    it->second.position += n;
    return int32_t(n);
}

// Appends at the end of the file whatever the handle's position, and leaves the position
// unchanged.
int32_t MemWrite(int handle, const void *buffer, uint32_t count) {
    auto it = S().handles.find(handle);
    if (it == S().handles.end()) return -1;
    // With short writes a request for 100 bytes appends and returns 99; a zero-byte request stays
    // 0.
    uint32_t n = it->second.shortWrites && count > 0 ? count - 1 : count;
    auto &file = S().files[it->second.path];
    const auto *p = static_cast<const uint8_t *>(buffer);
    file.insert(file.end(), p, p + n);
    return int32_t(n);
}

int MemClose(int handle) {
    // An unknown or already closed handle gives -1; otherwise the value set by CloseResult, 0
    // after Reset.
    if (!S().handles.erase(handle)) return -1;
    return S().closeResult;
}

int32_t MemSeek(int handle, int32_t offset, int origin) {
    auto it = S().handles.find(handle);
    if (it == S().handles.end()) return -1;
    // Origin 1 counts from the current position; results below 0 or above 0x7FFFFFFF return -1 and
    // leave the position unchanged.
    int64_t base = origin == 1 ? it->second.position : 0;
    int64_t pos = base + offset;
    if (pos < 0 || pos > 0x7FFFFFFF) return -1;
    it->second.position = uint32_t(pos);
    return int32_t(pos);
}

CabReader *MemReaderCreate(CabError *error) {
    return CabReaderCreate(MemAlloc, MemFree, MemOpen, MemRead, MemWrite, MemClose, MemSeek, 1, error);
}

namespace {

// Per-copy state for SetNotify: next is the cabinet name taken from the first cabinet-info event
// of the copy.
struct SetContext {
    SetExtraction *result;
    std::string next;
    bool sawInfo = false;
};

// Each event is logged before it is answered; an unknown kind returns -1.
int SetNotify(int kind, CabNotification *n) {
    auto *ctx = static_cast<SetContext *>(n->userData);
    auto &events = ctx->result->events;
    switch (kind) {
    case CAB_NOTIFY_CABINET_INFO:
        events.push_back(std::string("info:") + n->string1);
        // Only the copy's own cabinet names where the next copy starts.
        if (!ctx->sawInfo) ctx->next = n->string1;
        ctx->sawInfo = true;
        return 0;
    case CAB_NOTIFY_PARTIAL_FILE:
        events.push_back(std::string("partial:") + n->string1);
        // Returning 0 passes over a file that began in an earlier cabinet; the copy of that
        // cabinet writes it.
        return 0;
    case CAB_NOTIFY_COPY_FILE:
        events.push_back(std::string("copy:") + n->string1);
        // The returned handle is where the reader writes the file; closing it is left to the close
        // event.
        return memfs::CreateOutput(std::string("/out/") + n->string1);
    case CAB_NOTIFY_CLOSE_FILE: {
        events.push_back(std::string("close:") + n->string1);
        std::string name = n->string1;
        MemClose(n->handle);
        // The file was created by CreateOutput at the copy event, so Get finds it; the bytes are
        // copied out before anything reuses the path.
        ctx->result->files[name] = *memfs::Get("/out/" + name);
        // A nonzero value adds the run-after-extract bit to the attributes kept for the file.
        ctx->result->attribs[name] = uint16_t(n->attribs | (n->value ? CAB_ATTR_RUN_AFTER_EXTRACT : 0));
        return 1;
    }
    case CAB_NOTIFY_NEXT_CABINET:
        events.push_back(std::string("next:") + n->string1 + ":" + std::to_string(n->errorCode));
        // A request that reports an error is answered with -1, so the copy fails rather than being
        // asked again.
        return n->errorCode == 0 ? 0 : -1;
    case CAB_NOTIFY_ENUMERATE:
        events.push_back("enumerate:" + std::to_string(n->iFolder));
        return 0;
    }
    return -1;
}

}  // namespace

SetExtraction ExtractCabinetSet(const std::vector<CabWriterCabinet> &cabinets) {
    SetExtraction result;
    // An empty list returns ok false with no reader created.
    if (cabinets.empty()) return result;
    // Files from earlier calls are not cleared, since memfs::Reset is never called here.
    for (const auto &c : cabinets) memfs::Put("/mem/" + c.name, c.bytes);
    CabReader *reader = MemReaderCreate(&result.error);
    // ok stays false and result.error holds what creation reported.
    if (!reader) return result;
    SetContext ctx{&result, "", false};
    std::string name = cabinets.front().name;
    result.ok = true;
    // One copy per cabinet: each copy follows files into later cabinets
    // and leaves the files that begin there to the next copy.
    for (size_t guard = 0; !name.empty() && guard <= cabinets.size(); guard++) {
        ctx.next.clear();
        ctx.sawInfo = false;
        if (!CabReaderCopy(reader, name.c_str(), "/mem/", 0, SetNotify, nullptr, &ctx)) {
            result.ok = false;
            break;
        }
        // An empty next ends the loop; the guard allows at most one more copy than there are
        // cabinets, so names that loop back cannot spin forever.
        name = ctx.next;
    }
    CabReaderDestroy(reader);
    return result;
}
