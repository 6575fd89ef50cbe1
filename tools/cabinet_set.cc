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
#include "extract/parallel_walk.h"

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

// Writes a decoded file's bytes to the output the handler opened, through
// the reader's own write operation. False when they cannot be read back
// and the output is empty again, for the reader to write; when it cannot
// be emptied, the output is marked failed as a failed write would be.
bool CopyDecoded(int handle, const ParallelFile &f) {
    if (f.fd < 0) return handle == NULL_SINK_HANDLE && ToolOutputWrite(handle, nullptr, f.size) == int32_t(f.size);
    static thread_local char buffer[1 << 16];
    uint64_t done = 0;
    while (done < f.size) {
        const size_t want = size_t(std::min<uint64_t>(sizeof buffer, f.size - done));
        const int64_t got = FdPreadFull(f.fd, buffer, want, done);
        if (got != int64_t(want)) {
            const int error = got < 0 ? errno : EIO;
            if (done == 0 || (ftruncate(handle, 0) == 0 && lseek(handle, 0, SEEK_SET) == 0)) return false;
            NoteOutputError(error);
            return true;
        }
        ToolOutputWrite(handle, buffer, uint32_t(got));   // errors are deferred like the reader's
        done += uint64_t(got);
    }
    return true;
}

// A file another thread has decoded: offered to the handler as the reader
// would offer it, then written or taken over, then closed as the reader
// would close it. The reader itself skips the file (0); it decodes it only
// when the bytes cannot be had from the other thread after all.
int TakeDecoded(SetWalk &w, const CabNotification &n, ParallelFile &f) {
    w.staged = f.fd;
    int handle = w.handlers.copyFile(w, n);
    w.staged = -1;
    bool written = true;
    if (handle > 0 && handle == f.fd) {
        f.fd = -1;   // the handler owns it now
        CountBytesWritten(f.size);
    } else if (handle > 0 && f.size > 0) {
        written = CopyDecoded(handle, f);
    }
    ParallelWalkTaken(w.parallel, f);
    if (handle <= 0 || !written) return handle;
    CabNotification closing = n;
    closing.handle = handle;
    closing.value = 0;
    if (closing.attribs & CAB_ATTR_RUN_AFTER_EXTRACT) {
        closing.attribs &= uint16_t(~CAB_ATTR_RUN_AFTER_EXTRACT);
        closing.value = 1;
    }
    return CloseFile(w, closing) == 1 ? 0 : -1;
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
        return 0;
    }
    case CAB_NOTIFY_PARTIAL_FILE:
        // Later copies pass over the files the previous copy completed; in
        // the first one the beginning of the file lies in a cabinet not read.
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
        w.member = StoredNameToUtf8(n->string1, n->attribs);
        ProgressUpdate(BytesWritten(), w.files);
        if (w.parallel && n->iFolder < CAB_FOLDER_CONTINUED_FROM_PREV) {
            const uint32_t ordinal = w.offered[n->iFolder]++;
            if (ParallelFile *f = ParallelWalkTake(w.parallel, w.cabinets, w.copyName, n->iFolder, ordinal, *n))
                return TakeDecoded(w, *n, *f);
        }
        return w.handlers.copyFile(w, *n);
    }
    case CAB_NOTIFY_CLOSE_FILE:
        return CloseFile(w, *n);
    default:
        return 0;
    }
}

// What the progress line counts towards: the sizes of the files that
// begin in each cabinet of the set, from their file tables. A copy that
// skips every file reads only the table.
//
// The same scan finds the folders that other threads can decode: those a
// copy of their cabinet decodes whole, from their first block, i.e. all
// but a folder continued from the previous cabinet (folder 0, when files
// continue from there) and one continued into the next (the last, when
// files continue into it; the highest folder with files of its own stands
// for it, which at worst keeps one folder too many on the walk's reader).
//
// Each folder's entries are located in the file table as well (an entry
// is 16 bytes and its name), so that a thread reads only those; when some
// entry went by unseen (the reader passes over entries naming no folder
// without a word) the positions are not known and threads read it all.
struct TotalScan {
    uint64_t bytes = 0;
    std::string next;
    bool sawInfo = false;
    // The cabinet being scanned: where each folder's entries lie.
    struct Span {
        int64_t offset = -1;          // of its first entry
        uint32_t first = 0, last = 0;  // indices of its first and last entries
    };
    std::map<uint16_t, Span> folders;
    bool fromPrevious = false;
    bool intoNext = false;
    int64_t entryOffset = -1;   // of the next entry; -1 before the table
    uint32_t entriesSeen = 0;
    uint32_t entriesListed = 0;
    std::vector<ParallelUnit> units;
};

// Counts an entry of the table; `folder` is a folder index of its own or
// CAB_FOLDER_CONTINUED_FROM_PREV for an entry a thread never needs.
void ScanEntry(TotalScan &t, const CabNotification &n, uint16_t folder) {
    if (folder < CAB_FOLDER_CONTINUED_FROM_PREV) {
        TotalScan::Span &span = t.folders[folder];
        if (span.offset < 0) {
            span.offset = t.entryOffset;
            span.first = t.entriesSeen;
        }
        span.last = t.entriesSeen;
    }
    t.entryOffset += 16 + int64_t(std::strlen(n.string1)) + 1;
    t.entriesSeen++;
}

int TotalNotify(int kind, CabNotification *n) {
    TotalScan &t = *static_cast<TotalScan *>(n->userData);
    if (kind == CAB_NOTIFY_CABINET_INFO && !t.sawInfo) {
        t.sawInfo = true;
        t.next = n->string1 ? n->string1 : "";
    } else if (kind == CAB_NOTIFY_ENUMERATE && t.entryOffset < 0) {
        t.entryOffset = n->value;
        t.entriesListed = n->iFolder;
    } else if (kind == CAB_NOTIFY_COPY_FILE) {
        t.bytes += uint32_t(n->value);
        if (n->iFolder >= CAB_FOLDER_CONTINUED_FROM_PREV) t.intoNext = true;
        ScanEntry(t, *n, n->iFolder);
    } else if (kind == CAB_NOTIFY_PARTIAL_FILE) {
        t.fromPrevious = true;
        ScanEntry(t, *n, CAB_FOLDER_CONTINUED_FROM_PREV);
    } else if (kind == CAB_NOTIFY_NEXT_CABINET) {
        return -1;
    }
    return 0;
}

void AddUnits(TotalScan &t, uint32_t copy, const std::string &cabinet) {
    const bool located = t.entriesSeen == t.entriesListed;
    const uint16_t last = t.folders.empty() ? 0 : t.folders.rbegin()->first;
    for (const auto &[folder, span] : t.folders) {
        if ((t.intoNext && folder == last) || (t.fromPrevious && folder == 0)) continue;
        const bool known = located && span.offset <= 0x7FFFFFFF;
        t.units.push_back({copy, cabinet, folder, known ? int32_t(span.offset) : -1,
                           uint16_t(span.last - span.first + 1)});
    }
}

// The total is 0 (no percentage) when any cabinet of the set cannot be
// read: the walk itself will say why. The units found until then stand.
uint64_t ScanSet(CabReader *reader, CabError &error, std::string name, TotalScan &t) {
    for (uint32_t cabinets = 0; !name.empty(); cabinets++) {
        if (cabinets > cabfmt::MAX_COUNT || !IsPlainFileName(name.c_str())) return 0;
        t.sawInfo = false;
        t.next.clear();
        t.folders.clear();
        t.fromPrevious = t.intoNext = false;
        t.entryOffset = -1;
        t.entriesSeen = t.entriesListed = 0;
        error = CabError{};
        if (!CabReaderCopy(reader, name.c_str(), "", 0, TotalNotify, nullptr, &t)) {
            std::string utf8 = cabinets > 0 ? SpellingToRetry(name, error, t.sawInfo) : "";
            if (utf8.empty() || !CabReaderCopy(reader, utf8.c_str(), "", 0, TotalNotify, nullptr, &t)) return 0;
            name = utf8;
        }
        AddUnits(t, cabinets, name);
        name = t.next;
    }
    return t.bytes;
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
    TotalScan scan;
    const uint64_t total = ProgressWanted() || w.threads > 1 ? ScanSet(reader, error, name, scan) : 0;
    ProgressStart(w.verb, path, ProgressWanted() ? total : 0);
    // A single folder gains nothing from another thread.
    if (w.threads > 1 && scan.units.size() > 1)
        w.parallel = ParallelWalkStart(std::move(scan.units), w.threads, dirFd, w.stagingFd);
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
        w.copyName = name;
        w.offered.clear();
        error = CabError{};
        bool copied = CabReaderCopy(reader, name.c_str(), "", 0, Notify, nullptr, &w);
        if (!copied && w.cabinets > 0 && w.message.empty()) {
            std::string utf8 = SpellingToRetry(name, error, w.sawInfo);
            if (!utf8.empty()) {
                name = utf8;
                w.cabinet = shown = DisplayName(utf8);
                w.copyName = name;
                w.offered.clear();
                error = CabError{};
                copied = CabReaderCopy(reader, name.c_str(), "", 0, Notify, nullptr, &w);
            }
        }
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
            break;
        }
        w.member.clear();
        w.cabinets++;
        if (!w.next.empty() && !IsPlainFileName(w.next.c_str())) {
            Fail(w.directory + shown,
                 "refusing next cabinet name '" + ShownHeaderName(w.next) + "' outside the cabinet's directory");
            ok = false;
            break;
        }
        name = w.next;
    }
    ParallelWalkStop(w.parallel);
    w.parallel = nullptr;
    ProgressClear();
    CabReaderDestroy(reader);
    close(dirFd);
    SetCabinetDirectory(AT_FDCWD);
    if (!ok) w.failed = true;
    return ok && w.leftOut == 0;
}
