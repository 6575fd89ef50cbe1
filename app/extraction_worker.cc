// The extraction worker: checks the payload, extracts it into the target
// directory through the cabinet reader and the safe tree writer
// (extract/output_tree.h), and reports to the progress dialog. Also the
// notification handler that creates each output file and gives it its date,
// time and attributes.
//
// The reader reads the payload where it lies, through the memory table: in
// the program's own file, mapped read-only, so its pages come from that file
// as they are read and nothing is copied. No temporary cabinet is written,
// a payload of any size needs no temporary space, and nothing is left to
// delete.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "extract/output_tree.h"
#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "cabin/cab_io.h"
#include "resources/resources.h"

namespace {

constexpr int kQuantumProcessorType = 1;
// The name the payload is opened under: the memory table's only file.
constexpr char kPayloadName[] = "payload";
// The memory table's offsets are signed 32-bit, as the reader's are.
constexpr DWORD kMaxPayloadSize = 0x7FFFFFFF;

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
    // Shown as a Linux user writes paths: '/' between the levels.
    for (char *c = g_sfx.failedPath; *c; c++)
        if (*c == '\\') *c = '/';
    g_sfx.failedError = static_cast<DWORD>(p.error);
    std::snprintf(g_sfx.failedCause, sizeof g_sfx.failedCause, "%s", p.error ? "" : p.cause.c_str());
}

// The levels of a given target the tree made itself, for the run to remove
// once the extraction has failed or been cancelled.
void KeepCreatedTop(const OutputTree &tree) {
    if (!(g_sfx.options & SFX_OPT_TEMP_TARGET) && tree.createdTop.size() < sizeof g_sfx.createdTop)
        std::memcpy(g_sfx.createdTop, tree.createdTop.c_str(), tree.createdTop.size() + 1);
}

int OnCopyFile(CabNotification *notification) {
    if (g_sfx.cancelRequested.load(std::memory_order_relaxed)) return -1;
    OutputTree &tree = *static_cast<OutputTree *>(notification->userData);
    // Texts on screen are in the Western code page; a name stored as UTF-8
    // is shown in it too (characters it lacks as '?'), with '/' between its
    // levels as a Linux user writes paths.
    char shown[CAB_STRING_CAPACITY];
    if (notification->attribs & CAB_ATTR_NAME_IS_UTF)
        std::snprintf(shown, sizeof shown, "%s", Utf8ToCp1252(notification->string1).c_str());
    else
        std::snprintf(shown, sizeof shown, "%s", notification->string1);
    for (char *c = shown; *c; c++)
        if (*c == '\\') *c = '/';
    SendMessageA(g_sfx.progressWindow, WM_SFX_PROGRESS, PROGRESS_FILE_NAME, reinterpret_cast<LPARAM>(shown));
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

int FindPayload(const void **bytes, DWORD *size) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, "CABINET", RT_RCDATA());
    if (!resource) return 0;
    *size = SizeofResource(self, resource);
    *bytes = LockResource(LoadResource(self, resource));
    return *size && *size <= kMaxPayloadSize && *bytes ? 1 : 0;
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

    const void *bytes = nullptr;
    DWORD size = 0;
    if (!FindPayload(&bytes, &size)) {
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    const CabMemoryFile payload{kPayloadName, bytes, size};
    CabMemoryFiles files{};
    files.files = &payload;
    files.count = 1;
    files.other = SfxOutputIo();
    CabError error = {};
    CabReader *reader = CabReaderCreateEx(CabMemoryIo(), &files, kQuantumProcessorType, &error);
    if (!reader) {
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    int probe = CabMemoryIo()->open(&files, kPayloadName, CAB_OPEN_FLAGS, CAB_OPEN_MODE);
    CabInfo info = {};
    bool isCabinet = CabReaderIsCabinet(reader, probe, &info);
    CabMemoryIo()->close(&files, probe);
    if (!isCabinet) {
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_NOT_CABINET);
        return 0;
    }
    PostMessageA(window, WM_SFX_PROGRESS, PROGRESS_FILE_COUNT, static_cast<LPARAM>(info.cFiles));

    // The target with '/' between its levels, whichever separators were typed.
    char target[MAX_PATH];
    std::snprintf(target, sizeof target, "%s", g_sfx.targetDir);
    for (char *p = target; *p; p++)
        if (IsPathSeparator(*p)) *p = '/';
    OutputTree tree;
    unsigned flags = OUTPUT_CREATE_TARGET | ((g_sfx.options & SFX_OPT_TEMP_TARGET) ? unsigned(OUTPUT_PRIVATE) : 0u);
    if (!OutputTreeOpen(tree, target, flags)) {
        RecordProblem(tree);
        KeepCreatedTop(tree);
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    bool copied = CabReaderCopy(reader, kPayloadName, "", 0, ExtractNotify, nullptr, &tree);
    // Links last, after every file and directory; one refused fails the
    // extraction (the first is the one shown).
    std::vector<OutputProblem> refused;
    if (copied && !OutputLinksCreate(tree, refused)) {
        tree.problem = refused.front();
        RecordProblem(tree);
        copied = false;
    }
    // A write that failed names the file it was for and the system's cause.
    if (!copied && !g_sfx.failedPath[0] && g_sfx.writeError && !tree.relativePath.empty()) {
        tree.problem = {tree.relativePath, "", static_cast<int>(g_sfx.writeError), false};
        RecordProblem(tree);
    }
    // A file still in progress (the reader has closed it) is removed here.
    if (!copied) KeepCreatedTop(tree);
    OutputTreeClose(tree);
    bool destroyed = CabReaderDestroy(reader);
    PostResult(window, copied && destroyed ? SFX_RESULT_OK : SFX_RESULT_FAILED);
    return 0;
}
