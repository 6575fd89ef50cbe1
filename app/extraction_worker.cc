// The extraction worker: writes the payload to the cabinet temporary file,
// checks it, extracts it into the target directory through the cabinet
// reader and the safe tree writer (app/platform/output_tree.h), and reports
// to the progress dialog. Also the notification handler that creates each
// output file and gives it its date, time and attributes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform/codepage.h"
#include "app/platform/output_tree.h"
#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

namespace {

constexpr int kProbeFlags = CRT_O_BINARY | CRT_O_SEQUENTIAL;
constexpr int kQuantumProcessorType = 1;
constexpr int kCabinetNameCapacity = 256;

void PostResult(HWND window, LPARAM result) { PostMessageA(window, WM_SFX_PROGRESS, PROGRESS_DONE, result); }

// Keeps what went wrong for the failure message: the path concerned (the
// target's own path for a level above it) and the system's code, or for a
// refused level or name the reason in words.
void RecordProblem(const OutputTree &tree) {
    const OutputProblem &p = tree.problem;
    if (p.onTheWay || p.path.empty())
        std::snprintf(g_sfx.failedPath, sizeof g_sfx.failedPath, "%s", p.path.empty() ? g_sfx.targetDir : p.path.c_str());
    else
        std::snprintf(g_sfx.failedPath, sizeof g_sfx.failedPath, "%s/%s", g_sfx.targetDir, p.path.c_str());
    g_sfx.failedError = static_cast<DWORD>(p.error);
    std::snprintf(g_sfx.failedCause, sizeof g_sfx.failedCause, "%s", p.error ? "" : p.cause.c_str());
}

int OnCopyFile(CabNotification *notification) {
    if (g_sfx.cancelRequested.load(std::memory_order_relaxed)) return -1;
    OutputTree &tree = *static_cast<OutputTree *>(notification->userData);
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
    // On disk names are UTF-8: from the Western code page unless marked.
    std::string stored = (notification->attribs & CAB_ATTR_NAME_IS_UTF)
                             ? std::string(notification->string1)
                             : Cp1252ToUtf8(notification->string1, std::strlen(notification->string1));
    if (IsDirectoryEntryName(stored)) {
        // A directory entry holds no data; one that does is damaged.
        if (notification->value != 0) return -1;
        if (OutputDirectoryMake(tree, stored, notification->date, notification->time)) return 0;
        RecordProblem(tree);
        return -1;
    }
    // A link's target comes as its data, collected in memory; the link is
    // created once every file is in place.
    int file = (notification->attribs & CAB_ATTR_LINK)
                   ? OutputLinkBegin(tree, stored, static_cast<uint32_t>(notification->value))
                   : OutputFileBegin(tree, stored);
    if (file < 0) RecordProblem(tree);
    return file;
}

// Mode, date and time go to the file through the descriptor it was written
// through, then it takes its name; an earlier file of that name is replaced
// whole only now.
int OnCloseFile(CabNotification *notification) {
    OutputTree &tree = *static_cast<OutputTree *>(notification->userData);
    bool done = (notification->attribs & CAB_ATTR_LINK)
                    ? OutputLinkCommit(tree, notification->date, notification->time,
                                       notification->attribs & CAB_ATTR_NAME_IS_UTF)
                    : OutputFileCommit(tree, notification->date, notification->time, notification->attribs,
                                       notification->value == 1);
    if (done) return 1;
    RecordProblem(tree);
    return -1;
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
        // The payload is the one cabinet there is: another one would have to
        // come from somewhere outside this program, such as the shared
        // temporary directory, where anybody could have put it.
        return -1;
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

    // The target with '/' between its levels, whichever separators were typed.
    char target[MAX_PATH];
    std::snprintf(target, sizeof target, "%s", g_sfx.targetDir);
    for (char *p = target; *p; p++)
        if (IsPathSeparator(*p)) *p = '/';
    OutputTree tree;
    unsigned flags = OUTPUT_CREATE_TARGET | ((g_sfx.options & SFX_OPT_TEMP_TARGET) ? OUTPUT_PRIVATE : 0);
    if (!OutputTreeOpen(tree, target, flags)) {
        RecordProblem(tree);
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    bool copied = CabReaderCopy(reader, cabinetName, cabinetDirectory, 0, ExtractNotify, nullptr, &tree);
    // Links last, after every file and directory; one refused fails the
    // extraction (the first is the one shown).
    std::vector<OutputProblem> refused;
    if (copied && !OutputLinksCreate(tree, refused)) {
        tree.problem = refused.front();
        RecordProblem(tree);
        copied = false;
    }
    // A file still in progress (the reader has closed it) is removed here.
    OutputTreeClose(tree);
    bool destroyed = CabReaderDestroy(reader);
    PostResult(window, copied && destroyed ? SFX_RESULT_OK : SFX_RESULT_FAILED);
    return 0;
}
