// Fuzz target for the self-extractor's overlay: the input is taken as a
// whole program file whose end holds the trailer, as a bare run of string
// records, and, through a file in memory, as what the platform layer maps
// and serves as strings and payload at run time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "overlay/overlay.h"
#include "overlay/signature_check.h"
#include "app/platform/platform.h"

namespace {

constexpr UINT kFirstString = 4000;
constexpr UINT kLastString = 4007;

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_overlay: %s\n", what);
    std::abort();
}

// The license and the title, joined from their records into buffers of
// every small capacity: the length is the records' total, the copy is cut
// and ends in a NUL, and the printable form holds no control character.
void CheckJoinedTexts(const SfxOverlay &overlay, uint8_t seed) {
    static char buffer[OVERLAY_MAX_TITLE + 2];
    for (uint16_t id : {OVERLAY_LICENSE_ID, OVERLAY_TITLE_ID}) {
        uint32_t total = 0;
        for (uint32_t i = 0; i < overlay.stringCount; i++)
            if (overlay.strings[i].id == id) total += overlay.strings[i].length;
        Check(OverlayJoinedText(&overlay, id, nullptr, 0) == total, "joined length differs");
        uint32_t capacity = (seed + id) % sizeof buffer;
        std::memset(buffer, 0x55, sizeof buffer);
        Check(OverlayJoinedText(&overlay, id, buffer, capacity) == total, "joined length differs when copied");
        if (capacity) Check(buffer[total < capacity - 1 ? total : capacity - 1] == 0, "joined text not ended");
        else Check(static_cast<uint8_t>(buffer[0]) == 0x55, "written into no room");
        if (capacity) {
            size_t length = std::strlen(buffer);
            for (unsigned char c : OverlayPrintableText(buffer, length))
                Check(c >= 0x20 && c != 0x7F, "control character left in a printable text");
        }
    }
}

// Parsed records lie inside the bytes they came from, and encode back to
// exactly those bytes.
void CheckRecords(const uint8_t *records, uint32_t size) {
    static SfxOverlay overlay;
    if (!OverlayParseRecords(records, size, &overlay)) return;
    Check(overlay.stringCount <= OVERLAY_MAX_STRINGS, "too many strings");
    for (uint32_t i = 0; i < overlay.stringCount; i++) {
        const OverlayString &s = overlay.strings[i];
        const uint8_t *text = reinterpret_cast<const uint8_t *>(s.text);
        Check(text >= records && text + s.length <= records + size, "string outside the records");
    }
    CheckJoinedTexts(overlay, size ? records[0] : 0);
    size_t needed = OverlayEncodeRecords(overlay.strings, overlay.stringCount, nullptr);
    Check(needed == size, "records re-encode to another size");
    uint8_t *again = static_cast<uint8_t *>(std::malloc(needed ? needed : 1));
    OverlayEncodeRecords(overlay.strings, overlay.stringCount, again);
    Check(std::memcmp(again, records, size) == 0, "records re-encode to other bytes");
    std::free(again);
}

// The input as a whole file. Returns the parsed layout when the trailer is
// accepted.
bool CheckFile(const uint8_t *data, size_t size, uint64_t *start, uint64_t *payloadSize, uint32_t *recordsSize) {
    if (size < OVERLAY_TRAILER_SIZE) return false;
    if (!OverlayParseTrailer(data + size - OVERLAY_TRAILER_SIZE, size, start, payloadSize, recordsSize)) return false;
    Check(*start + *payloadSize + *recordsSize + OVERLAY_TRAILER_SIZE == size, "overlay does not end the file");
    CheckRecords(data + *start + *payloadSize, *recordsSize);
    // The trailer encodes back to the same bytes.
    uint8_t trailer[OVERLAY_TRAILER_SIZE];
    OverlayEncodeTrailer(*recordsSize, *payloadSize, trailer);
    Check(std::memcmp(trailer, data + size - OVERLAY_TRAILER_SIZE, sizeof trailer) == 0, "trailer re-encodes differently");
    return true;
}

// The platform layer's loader on the same bytes, from a file in memory;
// then the strings and the payload as the application asks for them.
void CheckLoaded(const uint8_t *data, size_t size, bool parsed, uint64_t start, uint64_t payloadSize,
                 uint32_t recordsSize) {
    static int fd = memfd_create("overlay", MFD_CLOEXEC);
    static char path[64];
    if (fd < 0) return;
    if (!path[0]) std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ftruncate(fd, 0) != 0) return;
    if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;

    bool loaded = PlatformLoadOverlayFromFile(path);
    if (!loaded) {
        Check(PlatformOverlay() == nullptr, "a refused overlay stays installed");
        return;
    }
    Check(parsed, "loader accepted what the parser refuses");
    const SfxOverlay *overlay = PlatformOverlay();
    Check(overlay != nullptr, "loaded overlay missing");
    Check(overlay->payloadSize == payloadSize, "payload size differs");

    // Strings by identifier, into buffers of every small capacity.
    char buffer[300];
    uint8_t capacitySeed = size ? data[0] : 0;
    for (UINT id = kFirstString; id <= kLastString; id++) {
        int capacity = 1 + (capacitySeed + id) % static_cast<int>(sizeof buffer);
        int n = LoadStringA(GetModuleHandleA(nullptr), id, buffer, capacity);
        Check(n >= 0 && n < capacity && buffer[n] == 0, "string not cut to the buffer");
    }
    // The payload, as the worker reads it.
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, "CABINET", RT_RCDATA());
    if (payloadSize) {
        Check(resource != nullptr, "payload not found");
        DWORD bytes = SizeofResource(self, resource);
        const uint8_t *payload = static_cast<const uint8_t *>(LockResource(LoadResource(self, resource)));
        Check(bytes == payloadSize && payload, "payload size or bytes");
        Check(std::memcmp(payload, data + start, bytes) == 0, "payload bytes differ");
    }

    // The loader keeps its mapping for the life of the process; give it
    // back here, from where the payload and records begin.
    const uint8_t *base = overlay->payload;
    if (!base && overlay->stringCount)
        base = reinterpret_cast<const uint8_t *>(overlay->strings[0].text) - OVERLAY_RECORD_HEADER;
    PlatformSetOverlay(nullptr);
    if (base) {
        uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        uint64_t offset = start % page;
        munmap(const_cast<uint8_t *>(base) - offset, offset + payloadSize + recordsSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64_t start = 0, payloadSize = 0;
    uint32_t recordsSize = 0;
    bool parsed = CheckFile(data, size, &start, &payloadSize, &recordsSize);
    if (size <= 0xFFFFFFFFu) CheckRecords(data, static_cast<uint32_t>(size));
    CheckLoaded(data, size, parsed, start, payloadSize, recordsSize);
    return 0;
}
