// The set walk shared by `cabin test` and `cabin extract`.
#include "tools/cabinet_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "cab/format.h"
#include "common/codepage.h"
#include "common/fd_io.h"
#include "tools/cli.h"

namespace {

std::string MessageFile(SetWalk &w) { return w.directory + w.cabinet; }

// A name taken from a cabinet must stay in the set's directory.
bool IsPlainFileName(const char *name) {
    return *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && std::strcmp(name, ".") &&
           std::strcmp(name, "..");
}

// A cabinet name from a header, readable in a message.
std::string ShownHeaderName(const std::string &raw) { return DisplayName(HeaderStringToUtf8(raw)); }

// Header names of other cabinets are in the Western code page, but a set
// copied over from the desktop platform has them in UTF-8 on disk. The
// spelling to try when the header's bytes name no file; "" when there is no
// other spelling, or it would not be a plain name that fits the reader's
// name buffer.
std::string CodePageSpelling(const std::string &raw) {
    std::string utf8 = Cp1252ToUtf8(raw);
    if (utf8 == raw || utf8.size() >= CAB_STRING_CAPACITY || !IsPlainFileName(utf8.c_str())) return "";
    return utf8;
}

// After a failed copy of a cabinet named in a header: its code page
// spelling when the open found no file under the header's bytes and nothing
// was read, otherwise "".
std::string SpellingToRetry(const std::string &raw, const CabError &error, bool sawInfo) {
    if (sawInfo || error.code != CAB_ERR_OPEN || LastOpenErrno() != ENOENT) return "";
    return CodePageSpelling(raw);
}

// The close-file notification's work, for files the reader closed and for
// files decoded on another thread alike.
int CloseFile(SetWalk &w, const CabNotification &n) {
    if (!w.handlers.closeFile(w, n)) return -1;
    w.member.clear();
    w.files++;
    ProgressUpdate(BytesWritten(), w.files);
    return 1;
}

// The handlers as the walk's engine calls them, for files decoded on
// another thread.
int EngineCopy(void *user, const CabNotification &n, int staged) {
    SetWalk &w = *static_cast<SetWalk *>(user);
    w.staged = staged;
    const int handle = w.handlers.copyFile(w, n);
    w.staged = -1;
    return handle;
}

int EngineClose(void *user, const CabNotification &n) { return CloseFile(*static_cast<SetWalk *>(user), n); }

int32_t EngineWrite(void *, int handle, const void *buffer, uint32_t count) {
    return ToolOutputWrite(handle, buffer, count);
}

void EngineTakenOver(void *, uint64_t bytes) { CountBytesWritten(bytes); }

void EngineFailed(void *, int error) { NoteOutputError(error); }

const ExtractFileOps kEngineOps = {EngineCopy, EngineClose, EngineWrite, EngineTakenOver, EngineFailed};

// An entry of a copy after a damaged folder: true when it was dealt with
// in the copy before (or is one of the damaged folder's, named as lost)
// and is to be skipped now.
bool PassedOver(SetWalk &w, const CabNotification &n, uint32_t entry) {
    if (!w.resuming) return false;
    if (entry <= w.skipThrough) return true;
    if (!w.lostFolders.count(n.iFolder)) return false;
    Fail(MessageFile(w), DisplayName(StoredNameToUtf8(n.string1, n.attribs)) +
                             ": lies after the damaged data in its folder; not extracted");
    return true;
}

int Notify(int kind, CabNotification *n) {
    SetWalk &w = *static_cast<SetWalk *>(n->userData);
    switch (kind) {
    case CAB_NOTIFY_CABINET_INFO:
        if (!w.sawInfo) {   // the cabinet this copy began with
            w.sawInfo = true;
            if (w.cabinets > 0 && (n->setID != w.setID || n->iCabinet != w.expectedIndex)) {
                SetWalkFail(w, MessageFile(w), ReaderErrorText({CAB_ERR_WRONG_CABINET, 0, 1}),
                            CAB_ERR_WRONG_CABINET);
                return -1;
            }
            w.setID = n->setID;
            w.expectedIndex = n->iCabinet + 1u;
            w.next = n->string1 ? n->string1 : "";
        }
        return 0;
    case CAB_NOTIFY_NEXT_CABINET: {
        const char *name = n->string1 ? n->string1 : "";
        if (n->errorCode == CAB_ERR_NONE) {
            w.nextRaw = name;
            w.nextConverted = false;
        } else {
            // Not found under the header's bytes: once more under their
            // UTF-8 spelling, written over the name the reader opens.
            if (!w.nextConverted && n->string1 && n->errorCode == CAB_ERR_OPEN && LastOpenErrno() == ENOENT) {
                std::string utf8 = CodePageSpelling(w.nextRaw);
                if (!utf8.empty()) {
                    std::memcpy(n->string1, utf8.c_str(), utf8.size() + 1);
                    w.nextConverted = true;
                    w.cabinet = DisplayName(utf8);
                    return 0;
                }
            }
            // Otherwise do not loop.
            std::string what = "cannot continue into the next cabinet of the set: ";
            if (n->errorCode == CAB_ERR_OPEN)
                what += std::strerror(LastOpenErrno());
            else
                what += ReaderErrorText({n->errorCode, 0, 1});
            SetWalkFail(w, w.directory + (w.nextConverted ? w.cabinet : ShownHeaderName(w.nextRaw)), what,
                        n->errorCode);
            return -1;
        }
        if (!*name) {
            SetWalkFail(w, MessageFile(w),
                        "the data continues but the cabinet names no next cabinet", CAB_ERR_CORRUPT);
            return -1;
        }
        if (!IsPlainFileName(name)) {
            SetWalkFail(w, MessageFile(w),
                        "refusing next cabinet name '" + ShownHeaderName(name) + "' outside the cabinet's directory");
            return -1;
        }
        w.cabinet = ShownHeaderName(name);
        w.movedOn = true;
        return 0;
    }
    case CAB_NOTIFY_PARTIAL_FILE:
        // Later copies pass over the files the previous copy completed; in
        // the first one the beginning of the file lies in a cabinet not read.
        if (PassedOver(w, *n, w.entries++)) return 0;
        if (w.cabinets == 0) {
            std::string what = DisplayName(StoredNameToUtf8(n->string1, n->attribs)) +
                               ": begins in an earlier cabinet of the set";
            if (n->string2 && *n->string2)
                what += " (" + DisplayName(HeaderStringToUtf8(n->string2)) + ")";
            Fail(MessageFile(w), what + "; left out");
            w.leftOut++;
        }
        return 0;
    case CAB_NOTIFY_ENUMERATE:
        return 0;
    case CAB_NOTIFY_COPY_FILE: {
        const uint32_t entry = w.entries++;
        if (PassedOver(w, *n, entry)) return 0;
        w.member = StoredNameToUtf8(n->string1, n->attribs);
        w.memberEntry = entry;
        w.memberFolder = n->iFolder;
        ProgressUpdate(BytesWritten(), w.files);
        return ExtractWalkCopy(w.engine, *n, kEngineOps, &w);
    }
    case CAB_NOTIFY_CLOSE_FILE:
        return CloseFile(w, *n);
    default:
        return 0;
    }
}

// What the progress line counts towards, the sizes of the files that
// begin in each cabinet of the set, and the folders other threads can
// decode: one scan of each cabinet's file table (a copy that skips every
// file reads only the table). The total is 0 (no percentage) when any
// cabinet of the set cannot be read: the walk itself will say why. The
// units found until then stand.
uint64_t ScanSet(CabReader *reader, CabError &error, std::string name, ExtractScan &scan) {
    for (uint32_t cabinets = 0; !name.empty(); cabinets++) {
        if (cabinets > cabfmt::MAX_COUNT || !IsPlainFileName(name.c_str())) return 0;
        scan.next.clear();
        bool sawInfo = false;
        if (!ExtractScanCabinet(reader, name, cabinets, scan, error, sawInfo)) {
            std::string utf8 = cabinets > 0 ? SpellingToRetry(name, error, sawInfo) : "";
            if (utf8.empty() || !ExtractScanCabinet(reader, utf8, cabinets, scan, error, sawInfo)) return 0;
            name = utf8;
        }
        name = scan.next;
    }
    return scan.bytes;
}

// After a failed copy: whether the failure is damaged data in a folder the
// cabinet holds whole, met while extracting one of its files, so that the
// walk can go on with the next folder.
bool DamagedFolderOnly(const SetWalk &w, const CabError &error) {
    if (!w.resume || !w.message.empty() || w.member.empty() || w.movedOn) return false;
    if (error.code != CAB_ERR_CORRUPT && error.code != CAB_ERR_DECOMPRESS && error.code != CAB_ERR_COMPRESSION_TYPE)
        return false;
    return w.memberFolder < CAB_FOLDER_CONTINUED_FROM_PREV && w.wholeFolders.count({w.cabinets, w.memberFolder});
}

}  // namespace

void SetWalkFail(SetWalk &walk, const std::string &file, const std::string &what, long code) {
    if (walk.message.empty()) {
        walk.message = what;
        walk.messageCode = code;
        walk.messageFile = file;
    }
}

bool WalkCabinetSet(SetWalk &w, const std::string &path) {
    std::string name;
    SplitPath(path, w.directory, name);
    if (name.empty() || name == "." || name == "..") {
        Fail(path, "cannot open the cabinet: Is a directory", CAB_ERR_OPEN);
        w.failed = true;
        return false;
    }
    int dirFd = open(w.directory.empty() ? "." : w.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        Fail(path, std::strerror(errno));
        return false;
    }
    SetCabinetDirectory(dirFd);
    CabError error{};
    CabReader *reader = CreatePosixReader(&error);
    if (!reader) {
        Fail(path, ReaderErrorText(error), error.code);
        close(dirFd);
        SetCabinetDirectory(AT_FDCWD);
        return false;
    }
    ExtractScan scan;
    const uint64_t total = ProgressWanted() || w.threads > 1 || w.resume ? ScanSet(reader, error, name, scan) : 0;
    ProgressStart(w.verb, path, ProgressWanted() ? total : 0);
    for (const ParallelUnit &unit : scan.units) w.wholeFolders.insert({unit.copy, unit.folder});
    ParallelOptions options;
    options.threads = ExtractThreadsFor(scan, w.threads);
    options.source.directoryFd = dirFd;
    if (options.threads > 1 && w.stagingTree) {
        options.staging = OutputTreeStaging(*w.stagingTree);
        if (options.staging.targetFd < 0) options.threads = 1;
    }
    ExtractWalkStart(w.engine, scan, options);
    bool ok = true;
    while (!name.empty()) {
        if (w.cabinets > cabfmt::MAX_COUNT) {   // iCabinet is 16-bit: a longer chain loops
            Fail(path, "the cabinet set does not end");
            ok = false;
            break;
        }
        // The first name is the user's; the others come from headers.
        w.cabinet = w.cabinets == 0 ? name : ShownHeaderName(name);
        std::string shown = w.cabinet;   // the copy may move on into later cabinets
        w.sawInfo = false;
        w.message.clear();
        w.next.clear();
        w.movedOn = false;
        w.entries = 0;
        // A copy once more after a damaged folder goes on counting where
        // the one before it left off.
        if (!w.resuming) ExtractWalkBeginCopy(w.engine, w.cabinets, name);
        error = CabError{};
        bool copied = CabReaderCopy(reader, name.c_str(), "", 0, Notify, nullptr, &w);
        if (!copied && w.cabinets > 0 && w.message.empty() && !w.resuming) {
            std::string utf8 = SpellingToRetry(name, error, w.sawInfo);
            if (!utf8.empty()) {
                name = utf8;
                w.cabinet = shown = DisplayName(utf8);
                ExtractWalkBeginCopy(w.engine, w.cabinets, name);
                w.entries = 0;
                error = CabError{};
                copied = CabReaderCopy(reader, name.c_str(), "", 0, Notify, nullptr, &w);
            }
        }
        w.resuming = false;
        if (!copied) {
            if (w.handlers.abandonFile) w.handlers.abandonFile(w);
            if (!w.message.empty()) {
                Fail(w.messageFile, w.message, w.messageCode);
            } else {
                std::string what = ReaderErrorText(error);
                if (error.code == CAB_ERR_OPEN) what += ": " + std::string(std::strerror(LastOpenErrno()));
                std::string file = MessageFile(w);
                if (!w.member.empty() && error.code != CAB_ERR_OPEN && error.code != CAB_ERR_NOT_CABINET &&
                    error.code != CAB_ERR_VERSION)
                    what = DisplayName(w.member) + ": " + what;
                Fail(file, what, error.code);
            }
            ok = false;
            if (DamagedFolderOnly(w, error)) {
                w.resuming = true;
                w.skipThrough = w.memberEntry;
                w.lostFolders.insert(w.memberFolder);
                w.member.clear();
                continue;
            }
            break;
        }
        w.member.clear();
        w.lostFolders.clear();
        w.cabinets++;
        if (!w.next.empty() && !IsPlainFileName(w.next.c_str())) {
            Fail(w.directory + shown,
                 "refusing next cabinet name '" + ShownHeaderName(w.next) + "' outside the cabinet's directory");
            ok = false;
            break;
        }
        name = w.next;
    }
    ExtractWalkStop(w.engine);
    ProgressClear();
    CabReaderDestroy(reader);
    close(dirFd);
    SetCabinetDirectory(AT_FDCWD);
    if (!ok) w.failed = true;
    return ok && w.leftOut == 0;
}
