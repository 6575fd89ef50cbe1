// Resource lookup of the POSIX platform layer: the compiled-in table, with
// the overlay at the end of the program's own file taking precedence (the
// payload, and strings set for one language or for all). Strings and dialogs
// come in the thread's language where they exist, else in the same primary
// language, else in English (United States), else in the first one listed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/codepage.h"
#include "overlay/overlay.h"
#include "app/platform/frontend.h"
#include "app/platform/posix_internal.h"
#include "resources/resources.h"

struct PlatformResource {
    const uint8_t *data;
    uint32_t size;
};

namespace {

// Compared against whole language IDs, so only this exact sublanguage counts as the English
// fallback in FindInTable; another English variant can only win as the same primary language or as
// the first copy listed.
constexpr LANGID kEnglishUs = 0x0409;
// Caps how many compiled-in records are used: Table clamps the count it reports, so records past
// this index are never matched and never get a handle.
constexpr size_t kMaxTableEntries = 256;

// Holds a copy of what PlatformSetOverlay was given; its payload and record pointers point into
// the file mapping, which is never unmapped once an overlay is set.
SfxOverlay g_overlay;
// Tells whether g_overlay holds a loaded overlay; every overlay lookup checks it first.
bool g_hasOverlay = false;
// One slot shared by every CABINET lookup: each such call rewrites it with the current payload and
// hands out its address.
PlatformResource g_payloadResource;
// Parallel to the compiled-in table: entry i is the handle for record i, so a table index doubles
// as a handle.
PlatformResource g_tableResources[kMaxTableEntries];
std::once_flag g_tableOnce;

// Returns the compiled-in table and its usable count, filling the handle array on the first call.
// The clamp comes before the fill, so the loop never writes past the array's 256 entries.
const ResourceRecord *Table(size_t *count) {
    const ResourceRecord *table = BuiltinResources(count);
    if (*count > kMaxTableEntries) *count = kMaxTableEntries;
    // Filled once, whichever thread gets here first, so handles given out earlier never change
    // afterwards.
    std::call_once(g_tableOnce, [&] {
        for (size_t i = 0; i < *count; i++)
            g_tableResources[i] = {static_cast<const uint8_t *>(table[i].data), table[i].size};
    });
    return table;
}

// Case-insensitive for ASCII letters only, and false when either side is null, so a numeric-named
// record never matches a string name.
bool SameName(const char *a, const char *b) { return a && b && !stricmp(a, b); }

// Does the record have this type and name (each an integer resource or a
// string)?
bool Matches(const ResourceRecord &record, LPCSTR type, LPCSTR name) {
    // An integer type matches only records stored with that number; a record typed by name never
    // matches one, even if its typeName spells a number.
    if (IS_INTRESOURCE(type)) {
        if (record.type == RES_TYPE_NAMED || record.type != reinterpret_cast<uintptr_t>(type)) return false;
    } else if (record.type != RES_TYPE_NAMED || !SameName(record.typeName, type)) {
        return false;
    }
    // An integer name needs a record with no string name and the same id: MAKEINTRESOURCEA(5)
    // matches a record with id 5 only if its name is null.
    if (IS_INTRESOURCE(name)) return !record.name && record.id == reinterpret_cast<uintptr_t>(name);
    return SameName(record.name, name);
}

// Index of the best copy for the thread's language, or -1.
long FindInTable(LPCSTR type, LPCSTR name) {
    // One pass over the table keeps the first match of each fallback kind in table order. Example:
    // wanted 0x0807 with matching records 0x0409 then 0x0407 gives 0x0407, since both share
    // primary language 0x07.
    size_t count;
    const ResourceRecord *table = Table(&count);
    LANGID wanted = PosixThreadLanguage();
    long primary = -1, english = -1, first = -1;
    for (size_t i = 0; i < count; i++) {
        if (!Matches(table[i], type, name)) continue;
        // An exact language match ends the search at once, whatever fallbacks were seen before it.
        if (table[i].language == wanted) return static_cast<long>(i);
        if (primary < 0 && PRIMARYLANGID(table[i].language) == PRIMARYLANGID(wanted)) primary = static_cast<long>(i);
        if (english < 0 && table[i].language == kEnglishUs) english = static_cast<long>(i);
        if (first < 0) first = static_cast<long>(i);
    }
    // Priority is exact, then same primary language, then 0x0409, then the first match; -1 only
    // when nothing matched type and name.
    return primary >= 0 ? primary : english >= 0 ? english : first;
}

// The overlay's text for a string: the thread's language, else the copy
// for every language.
const OverlayString *FindOverlayString(UINT id) {
    // Without an overlay, strings come from the compiled-in table only.
    if (!g_hasOverlay) return nullptr;
    LANGID wanted = PosixThreadLanguage();
    const OverlayString *all = nullptr;
    for (uint32_t i = 0; i < g_overlay.stringCount; i++) {
        const OverlayString &s = g_overlay.strings[i];
        if (s.id != id) continue;
        // An exact language wins even when a copy for all languages came earlier; only the first
        // all-languages copy is kept.
        if (s.language == wanted) return &s;
        if (s.language == OVERLAY_ALL_LANGUAGES && !all) all = &s;
    }
    return all;
}

// Copies at most capacity - 1 bytes and always terminates; returns the bytes copied, not the full
// length, so truncation is not reported. Example: length 10, capacity 4 copies 3 bytes and returns
// 3. A null buffer or capacity of 0 or less writes nothing and returns 0.
int CopyString(const char *text, size_t length, LPSTR buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    size_t n = length < static_cast<size_t>(capacity - 1) ? length : static_cast<size_t>(capacity - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

}  // namespace

HRSRC PosixFindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    // Only the program's own module, given as null or its handle, is searched; any other fails
    // with EINVAL.
    if (module && module != PosixGetModuleHandleA(nullptr)) {
        PosixSetLastError(EINVAL);
        return nullptr;
    }
    // RCDATA named "CABINET" is answered from the overlay payload before the compiled-in table is
    // looked at, so an overlay's cabinet overrides a built-in one.
    if (g_hasOverlay && g_overlay.payload && IS_INTRESOURCE(type) && type == RT_RCDATA() &&
        !IS_INTRESOURCE(name) && SameName(name, "CABINET")) {
        // The cast keeps every bit: the loader refuses payloads above 0xFFFFFFFF bytes.
        g_payloadResource = {g_overlay.payload, static_cast<uint32_t>(g_overlay.payloadSize)};
        return &g_payloadResource;
    }
    long index = FindInTable(type, name);
    if (index < 0) {
        PosixSetLastError(ENOENT);
        return nullptr;
    }
    return &g_tableResources[index];
}

// The module is ignored; a null handle gives size 0.
DWORD PosixSizeofResource(HMODULE, HRSRC resource) { return resource ? resource->size : 0; }
// Hands back the table's or mapping's own bytes; LockResource below is the identity, so the
// pointer stays valid as long as the table or mapping does.
HGLOBAL PosixLoadResource(HMODULE, HRSRC resource) {
    return resource ? const_cast<uint8_t *>(resource->data) : nullptr;
}
void *PosixLockResource(HGLOBAL resource) { return resource; }

// Calls proc once per matching record in table order, duplicate languages included, and stops as
// soon as proc returns FALSE. Returns TRUE if anything matched, even when stopped early. The
// overlay is never consulted here.
BOOL PosixEnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc,
                                 LONG_PTR parameter) {
    size_t count;
    const ResourceRecord *table = Table(&count);
    HMODULE self = module ? module : PosixGetModuleHandleA(nullptr);
    bool found = false;
    for (size_t i = 0; i < count; i++) {
        if (!Matches(table[i], type, name)) continue;
        found = true;
        if (!proc(self, type, name, table[i].language, parameter)) break;
    }
    if (!found) PosixSetLastError(ENOENT);
    return found ? TRUE : FALSE;
}

int PosixLoadStringA(HINSTANCE, UINT id, LPSTR buffer, int capacity) {
    // An overlay string, in the thread's language or for all languages, replaces the compiled-in
    // one entirely.
    if (const OverlayString *s = FindOverlayString(id)) return CopyString(s->text, s->length, buffer, capacity);
    // Strings live in blocks: ResStringBlockId picks the block record, and id %
    // RES_STRINGS_PER_BLOCK the slot within it.
    long index = FindInTable(RT_STRING(), MAKEINTRESOURCEA(ResStringBlockId(static_cast<uint16_t>(id))));
    const char *text = nullptr;
    if (index >= 0) {
        size_t count;
        const ResourceRecord *table = Table(&count);
        // A null slot means the block exists but has no string with this id; it is handled as a
        // miss below.
        text = static_cast<const ResStringBlock *>(table[index].data)->strings[id % RES_STRINGS_PER_BLOCK];
    }
    if (!text) {
        // On a miss the buffer is left empty, and 0 is returned.
        if (buffer && capacity > 0) buffer[0] = 0;
        return 0;
    }
    return CopyString(text, std::strlen(text), buffer, capacity);
}

// Reports the language of the copy actually chosen, which differs from the thread's language when
// a fallback was used.
const ResDialogTemplate *PosixFindDialogTemplate(unsigned id, LANGID *language) {
    long index = FindInTable(RT_DIALOG(), MAKEINTRESOURCEA(id));
    if (index < 0) return nullptr;
    size_t count;
    const ResourceRecord *table = Table(&count);
    if (language) *language = table[index].language;
    return static_cast<const ResDialogTemplate *>(table[index].data);
}

// Looks up a string-named type with a numeric id, such as the "AVI" type used by the animation
// control. size is written only when something is found.
const uint8_t *PosixFindNamedResource(const char *typeName, unsigned id, uint32_t *size) {
    long index = FindInTable(typeName, MAKEINTRESOURCEA(id));
    if (index < 0) return nullptr;
    *size = g_tableResources[index].size;
    return g_tableResources[index].data;
}

bool PlatformLoadOverlayFromFile(const char *path) {
    // Reads only the trailer at the end of the file; OverlayParseTrailer checks it against the
    // file size and yields where the payload starts and how long the payload and records are.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st;
    uint8_t trailer[OVERLAY_TRAILER_SIZE];
    uint64_t start = 0, payloadSize = 0;
    uint32_t recordsSize = 0;
    // The file must hold at least a whole trailer, and the payload must fit the 32-bit size of a
    // resource handle.
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(OVERLAY_TRAILER_SIZE) &&
        pread(fd, trailer, sizeof trailer, st.st_size - OVERLAY_TRAILER_SIZE) == static_cast<ssize_t>(sizeof trailer) &&
        OverlayParseTrailer(trailer, static_cast<uint64_t>(st.st_size), &start, &payloadSize, &recordsSize) &&
        payloadSize <= 0xFFFFFFFFu) {
        if (payloadSize == 0 && recordsSize == 0) {
            // A trailer alone: an overlay with nothing in it, and nothing
            // to map.
            SfxOverlay empty = {};
            // Even an empty overlay replaces any earlier one and counts as success.
            PlatformSetOverlay(&empty);
            close(fd);
            return true;
        }
        // Map payload and records together; mappings start on a page.
        uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        // mmap offsets must be page-aligned, so mapping starts at the page holding start. Example:
        // page 4096 and start 10000 give mapStart 8192, base at map + 1808, and a length of 1808 +
        // payload + records.
        uint64_t mapStart = start - start % page;
        uint64_t mapLength = start + payloadSize + recordsSize - mapStart;
        void *map = mapLength ? mmap(nullptr, mapLength, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(mapStart))
                              : MAP_FAILED;
        if (map != MAP_FAILED) {
            const uint8_t *base = static_cast<const uint8_t *>(map) + (start - mapStart);
            SfxOverlay overlay;
            // The records follow the payload directly in the file.
            if (OverlayParseRecords(base + payloadSize, recordsSize, &overlay)) {
                // A null payload makes PosixFindResourceA fall through to the compiled-in table
                // for CABINET.
                overlay.payload = payloadSize ? base : nullptr;
                overlay.payloadSize = payloadSize;
                overlay.payloadOffset = start;
                PlatformSetOverlay(&overlay);
                ok = true;   // the mapping stays for the life of the process
            } else {
                // On bad records the mapping is dropped and any earlier overlay stays in effect.
                munmap(map, mapLength);
            }
        }
    }
    close(fd);
    return ok;
}

// /proc/self/exe names the running program's own file on Linux.
bool PlatformLoadOverlayFromSelf(void) { return PlatformLoadOverlayFromFile("/proc/self/exe"); }

void PlatformSetOverlay(const SfxOverlay *overlay) {
    // A null argument clears the overlay; otherwise the struct is copied, pointers included.
    if (overlay) g_overlay = *overlay;
    g_hasOverlay = overlay != nullptr;
}

bool PlatformProductTitle(char *out, size_t capacity) {
    char utf8[OVERLAY_MAX_TITLE + 1];
    // Fails with no capacity, no overlay, or no title text; the dialog then keeps its template's
    // title.
    if (!capacity || !g_hasOverlay || !OverlayJoinedText(&g_overlay, OVERLAY_TITLE_ID, utf8, sizeof utf8)) return false;
    // Characters the code page lacks become '?'; `cabin sfx` stores none.
    std::string western = Utf8ToCp1252(utf8);
    // Bytes below 0x20, such as newlines and tabs, also become '?'.
    for (char &c : western)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    // Cut to capacity - 1 characters and always terminated.
    std::snprintf(out, capacity, "%s", western.c_str());
    return true;
}

// Null when no overlay has been set.
const SfxOverlay *PlatformOverlay(void) { return g_hasOverlay ? &g_overlay : nullptr; }
