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
//
// It is the walk every extraction runs (extract/extract_walk.h): threads on
// the other processors decode the payload's folders ahead of the worker,
// each from the payload in place, and the worker places their files in
// order; so the rules stay those of one thread. Any failure fails the whole
// extraction at the file where one thread would meet it, nothing
// half-written stays, and no earlier file is replaced but by a complete
// one. A cancel reaches every thread within one data block.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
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

bool Cancelled() { return g_sfx.cancelRequested.load(std::memory_order_relaxed) != 0; }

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

// The file begun, for the progress dialog to show when its timer comes.
void Publish(const CabNotification &n) {
    SfxProgress &progress = g_sfx.progress;
    {
        std::lock_guard<std::mutex> hold(progress.lock);
        std::snprintf(progress.name, sizeof progress.name, "%s", n.string1);
        progress.utf8 = n.attribs & CAB_ATTR_NAME_IS_UTF;
        progress.serial++;
    }
    progress.files.fetch_add(1, std::memory_order_relaxed);
}

int OnCopyFile(SfxExtraction &x, const CabNotification &n, int staged) {
    if (Cancelled()) return -1;
    Publish(n);
    OutputTree &tree = *x.tree;
    x.copyError = 0;
    // On disk names are UTF-8: from the Western code page unless marked.
    std::string stored = (n.attribs & CAB_ATTR_NAME_IS_UTF) ? std::string(n.string1)
                                                            : Cp1252ToUtf8(n.string1, std::strlen(n.string1));
    if (IsDirectoryEntryName(stored)) {
        // A directory entry holds no data; one that does is damaged.
        if (n.value != 0) return -1;
        if (OutputDirectoryMake(tree, stored, n.date, n.time)) return 0;
        RecordProblem(tree);
        return -1;
    }
    // A link's target comes as its data, collected in memory; the link is
    // created once every file is in place.
    int file = (n.attribs & CAB_ATTR_LINK) ? OutputLinkBegin(tree, stored, static_cast<uint32_t>(n.value))
                                           : OutputFileBegin(tree, stored, staged);
    if (file < 0) RecordProblem(tree);
    return file;
}

// Mode, date and time go to the file through the descriptor it was written
// through, then it takes its name; an earlier file of that name is replaced
// whole only now. A cancel that came while the file was written drops it.
int OnCloseFile(SfxExtraction &x, const CabNotification &n) {
    OutputTree &tree = *x.tree;
    const bool link = n.attribs & CAB_ATTR_LINK;
    if (Cancelled() || x.copyError) {
        if (link) OutputLinkAbandon(tree, false);
        else OutputFileAbandon(tree, false);
        return -1;
    }
    bool done = link ? OutputLinkCommit(tree, n.date, n.time, n.attribs & CAB_ATTR_NAME_IS_UTF)
                     : OutputFileCommit(tree, n.date, n.time, n.attribs, n.value == 1);
    if (done) return 1;
    RecordProblem(tree);
    return -1;
}

// The handlers as the walk's engine calls them for files decoded ahead.
int EngineCopy(void *user, const CabNotification &n, int staged) {
    return OnCopyFile(*static_cast<SfxExtraction *>(user), n, staged);
}
int EngineClose(void *user, const CabNotification &n) { return OnCloseFile(*static_cast<SfxExtraction *>(user), n); }
int32_t EngineWrite(void *user, int handle, const void *buffer, uint32_t count) {
    return SfxOutputIo()->write(user, handle, buffer, count);
}
void EngineFailed(void *user, int error) {
    static_cast<SfxExtraction *>(user)->copyError = error;
    if (!g_sfx.writeError) g_sfx.writeError = static_cast<DWORD>(error);
}

const ExtractFileOps kEngineOps = {EngineCopy, EngineClose, EngineWrite, nullptr, EngineFailed};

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
    SfxExtraction &x = *static_cast<SfxExtraction *>(notification->userData);
    switch (kind) {
    case CAB_NOTIFY_COPY_FILE:
        return ExtractWalkCopy(x.walk, *notification, kEngineOps, &x);
    case CAB_NOTIFY_CLOSE_FILE:
        return OnCloseFile(x, *notification);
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
    SfxExtraction x;
    CabMemoryFiles files{};
    files.files = &payload;
    files.count = 1;
    files.other = SfxOutputIo();
    files.otherContext = &x;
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
    x.tree = &tree;
    unsigned flags = OUTPUT_CREATE_TARGET | ((g_sfx.options & SFX_OPT_TEMP_TARGET) ? unsigned(OUTPUT_PRIVATE) : 0u);
    if (!OutputTreeOpen(tree, target, flags)) {
        RecordProblem(tree);
        KeepCreatedTop(tree);
        CabReaderDestroy(reader);
        PostResult(window, SFX_RESULT_FAILED);
        return 0;
    }
    // Threads on the other processors when the payload holds enough folders
    // to gain from them; their files wait, unnamed, on the target's file
    // system. A table that cannot be read is the walk's to report.
    ExtractScan scan;
    bool sawInfo = false;
    if (ExtractScanCabinet(reader, kPayloadName, 0, scan, error, sawInfo)) {
        ParallelOptions options;
        options.threads = ExtractThreadsFor(scan, std::max(1u, std::thread::hardware_concurrency()));
        options.source.memory = &payload;
        options.cancel = &g_sfx.cancelRequested;
        if (options.threads > 1) options.staging = OutputTreeStaging(tree);
        if (options.staging.targetFd >= 0) ExtractWalkStart(x.walk, scan, options);
    }
    error = {};
    ExtractWalkBeginCopy(x.walk, 0, kPayloadName);
    tree.room = {ExtractWalkMakeRoom, &x.walk};
    bool copied = CabReaderCopy(reader, kPayloadName, "", 0, ExtractNotify, nullptr, &x);
    ExtractWalkStop(x.walk);
    tree.room = {};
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
