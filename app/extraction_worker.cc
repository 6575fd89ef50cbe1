// The extraction worker: writes the payload to the cabinet temporary file,
// checks it, extracts it into the target directory through the cabinet
// reader, and reports to the progress dialog. Also the notification handler
// that creates each output file and gives it its date, time and attributes.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/platform/codepage.h"
#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

namespace {

constexpr int kProbeFlags = CRT_O_BINARY | CRT_O_SEQUENTIAL;
// Write-only, create, sequential, raw; and truncate, so that a file that
// existed holds exactly the extracted bytes.
constexpr int kOutputFlags = CRT_O_BINARY | CRT_O_CREAT | CRT_O_SEQUENTIAL | CRT_O_WRONLY | CRT_O_TRUNC;
constexpr int kOutputPermission = CRT_S_IREAD | CRT_S_IWRITE;
constexpr int kQuantumProcessorType = 1;
constexpr uint16_t kKeptAttributes = 0x27;   // read-only, hidden, system, archive
constexpr int kCabinetNameCapacity = 256;

void PostResult(HWND window, LPARAM result) { PostMessageA(window, WM_SFX_PROGRESS, PROGRESS_DONE, result); }

// A stored name that is empty, absolute, or has a ".." level would leave
// the target directory.
bool IsSafeStoredName(const char *name) {
    if (!name[0] || IsPathSeparator(name[0])) return false;
    const char *level = name;
    for (const char *p = name;; p++) {
        if (*p && !IsPathSeparator(*p)) continue;
        if (p - level == 2 && level[0] == '.' && level[1] == '.') return false;
        if (!*p) break;
        level = p + 1;
    }
    return true;
}

// The output path: the target directory, a separator, and the stored name
// (from the Western code page to UTF-8 unless it is marked as UTF-8).
// False when the name is unsafe or the path does not fit; *nameStart is
// where the stored name begins.
bool FormOutputPath(const char *stored, uint16_t attribs, char *path, size_t *nameStart) {
    if (!IsSafeStoredName(stored)) return false;
    std::string name = (attribs & CAB_ATTR_NAME_IS_UTF) ? std::string(stored) : Cp1252ToUtf8(stored, std::strlen(stored));
    int length = std::snprintf(path, MAX_PATH, "%s\\%s", g_sfx.targetDir, name.c_str());
    if (length < 0 || length >= static_cast<int>(MAX_PATH)) return false;
    *nameStart = std::strlen(g_sfx.targetDir) + 1;
    return true;
}

int OnCopyFile(CabNotification *notification) {
    if (g_sfx.cancelRequested.load(std::memory_order_relaxed)) return -1;
    // Texts on screen are in the Western code page; a name stored as UTF-8
    // is shown in it too (characters it lacks as '?').
    char shown[CAB_STRING_CAPACITY];
    const char *name = notification->string1;
    if (notification->attribs & CAB_ATTR_NAME_IS_UTF) {
        std::string western = Utf8ToCp1252(notification->string1);
        std::snprintf(shown, sizeof shown, "%s", western.c_str());
        name = shown;
    }
    SendMessageA(g_sfx.progressWindow, WM_SFX_PROGRESS, PROGRESS_FILE_NAME, reinterpret_cast<LPARAM>(name));
    char path[MAX_PATH];
    size_t nameStart = 0;
    if (!FormOutputPath(notification->string1, notification->attribs, path, &nameStart)) return -1;
    // The directory levels of the stored name are made and the file opened
    // one level at a time below the target directory, so that a level that
    // is a link (a file, or a link that would lead out of the target) is
    // refused, even one put in place meanwhile.
    return SfxOpenBelow(g_sfx.targetDir, path + nameStart, kOutputFlags, kOutputPermission);
}

// The date, time and attributes go to the file through the descriptor it
// was written through, still open: a path looked up again here could lead
// through a level swapped for a link meanwhile and change a file of the
// same name outside the target.
int OnCloseFile(CabNotification *notification) {
    int file = notification->handle;
    FILETIME local, utc;
    if (DosDateTimeToFileTime(notification->date, notification->time, &local) &&
        LocalFileTimeToFileTime(&local, &utc))
        CrtSetFileTime(file, &utc, nullptr, &utc);
    // Attributes after the times, so that a read-only file still gets them.
    DWORD attributes = notification->attribs & kKeptAttributes;
    if (notification->value == 1) attributes |= FILE_ATTRIBUTE_POSIX_EXECUTABLE;
    CrtSetFileAttributes(file, attributes);
    SfxClose(file);
    return 1;
}

}  // namespace

int WritePayloadFile(void) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, "CABINET", RT_RCDATA());
    if (!resource) return 0;
    DWORD size = SizeofResource(self, resource);
    const void *bytes = LockResource(LoadResource(self, resource));
    if (!size || !bytes) return 0;
    FILE *file = std::fopen(g_sfx.cabTempPath, "wbe");
    if (!file) return 0;
    size_t written = std::fwrite(bytes, 1, size, file);
    int closed = std::fclose(file);
    return written == size && closed == 0 ? 1 : 0;
}

int ExtractNotify(int kind, CabNotification *notification) {
    switch (kind) {
    case CAB_NOTIFY_COPY_FILE:
        return OnCopyFile(notification);
    case CAB_NOTIFY_CLOSE_FILE:
        return OnCloseFile(notification);
    case CAB_NOTIFY_NEXT_CABINET:
        // The payload is one cabinet: a request that comes again (after a
        // failed attempt) ends the extraction instead of looping.
        return notification->errorCode != 0 ? -1 : 0;
    default:
        return 0;
    }
}

DWORD ExtractionWorker(void *parameter) {
    HWND window = static_cast<HWND>(parameter);
    g_sfx.uiLanguage = ChooseUiLanguage(IDD_PROGRESS);
    if (!(GetVersion() & PLATFORM_VERSION_9X_BIT)) SetThreadLocale(MAKELCID(g_sfx.uiLanguage, SORT_DEFAULT));

    char cabinetPath[MAX_PATH];
    std::snprintf(cabinetPath, sizeof cabinetPath, "%s", g_sfx.cabTempPath);
    if (!WritePayloadFile()) {
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    CabError error = {};
    CabReader *reader = CabReaderCreate(SfxAlloc, SfxFree, SfxOpen, SfxRead, SfxWrite, SfxClose, SfxSeek,
                                        kQuantumProcessorType, &error);
    if (!reader) {
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    int probe = SfxOpen(cabinetPath, kProbeFlags, 0);
    if (probe == -1) {
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    CabInfo info = {};
    if (!CabReaderIsCabinet(reader, probe, &info)) {
        SfxClose(probe);
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_NOT_CABINET);
        return 0;
    }
    SfxClose(probe);
    PostMessageA(window, WM_SFX_PROGRESS, PROGRESS_FILE_COUNT, static_cast<LPARAM>(info.cFiles));

    char cabinetName[kCabinetNameCapacity];
    char cabinetDirectory[MAX_PATH];
    const char *last = nullptr;
    for (const char *p = cabinetPath; *p; p++)
        if (IsPathSeparator(*p)) last = p;
    if (last) {
        if (std::strlen(last + 1) >= sizeof cabinetName) {
            CabReaderDestroy(reader);
            PostResult(window, SFX_RESULT_FAILED);
            return 0;
        }
        std::memcpy(cabinetName, last + 1, std::strlen(last + 1) + 1);
        size_t directoryLength = static_cast<size_t>(last - cabinetPath) + 1;
        std::memcpy(cabinetDirectory, cabinetPath, directoryLength);
        cabinetDirectory[directoryLength] = 0;
    } else {
        std::snprintf(cabinetName, sizeof cabinetName, "%.255s", cabinetPath);
        cabinetDirectory[0] = 0;
    }

    if (!CabReaderCopy(reader, cabinetName, cabinetDirectory, 0, ExtractNotify, nullptr, nullptr)) {
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    PostResult(window, CabReaderDestroy(reader) ? SFX_RESULT_OK : SFX_RESULT_FAILED);
    return 0;
}
