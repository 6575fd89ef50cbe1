// Writing an extracted tree below a target directory, safely on a machine
// shared with other users. `cabin extract` and the self-extractor's file
// sink both write through this module, so both follow the same rules:
//
// - The target is reached from "/" one level at a time. A symbolic link on
//   the way is followed only when both the link and the directory holding it
//   are trusted; every directory level is trusted only if it belongs to the
//   user or to root and is not writable by group or others, unless it has
//   the sticky bit (as /tmp has). An untrusted level is refused, by name.
// - Below the target, stored names are split into levels; absolute names,
//   drive letters and ".." are refused. Each level is opened from its
//   parent's descriptor with O_NOFOLLOW (made where missing), so a link put
//   anywhere below the target is never followed.
// - Each file is written under a fresh name created exclusively in its final
//   directory, and renamed over the final name only once complete. An
//   earlier file of that name survives any failure, and nothing half-written
//   stays behind (a signal removes it too). Its mode comes from the stored
//   attributes and the umask only. A file decoded ahead and complete (a
//   staged file) is linked straight under its final name where that name is
//   free: it appears whole at once, and nothing can be in its way.
// - A fresh tree (OUTPUT_PRIVATE, and the target made by the tree or found
//   private and empty) holds nothing but what the tree wrote, and nobody
//   else can write into it: there each file is created under its final name
//   with its mode, and gets its times; no temporary name, no rename, no
//   check of the levels the tree made itself. A failed file is removed as
//   anywhere else.
// - Names ending in '\' are directories; their stored times are set last,
//   after the files inside them were written.
// - Symbolic links are recorded while the files come in and created only
//   after every file and directory is in place, with symlinkat below the
//   directory opened as for a file; they are never followed or written
//   through. A link is refused when its target is absolute, leaves the
//   target directory at any step of its resolution from the link's own
//   directory, or passes through another link (stored, or found on disk)
//   before its last component. The same check serves `cabin create`, which
//   stores only the links an extraction would create.
//
// Its users write the files it opens with the descriptor helpers of
// common/fd_io.h (writes that go on after EINTR), included here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "common/fd_io.h"

// What went wrong with the last operation: the path concerned and the cause
// in plain words. The path is relative to the target ('/'-separated, a
// stored name as given), or with `onTheWay` a level on the way to the
// target, as an absolute path. `error` is the errno behind it, or 0 for a
// refusal.
struct OutputProblem {
    std::string path;
    std::string cause;
    int error = 0;
    bool onTheWay = false;
};

enum : unsigned {
    OUTPUT_CREATE_TARGET = 1,   // make the missing levels of the target
    OUTPUT_PRIVATE = 2,         // levels made are 0700 (a private temporary tree)
};

// Asked when an operation below the target fails for want of space or
// quota (ENOSPC, EDQUOT): true when it made room (files decoded ahead of
// their turn released), and the operation is then tried once more. Null:
// the failure stands.
struct OutputRoom {
    bool (*make)(void *context) = nullptr;
    void *context = nullptr;
};
// The operation failed for want of room: asks `room` for some; true when
// the operation is worth trying once more.
bool OutputRoomMade(const OutputRoom &room, int error);

// What threads that decode files ahead need to stage them for a tree: the
// file system (the target's directory) and how modes come out there.
struct OutputStaging {
    int targetFd = -1;   // -1: the file system has no unnamed files
    mode_t umask = 022;
    // The mode given at creation is the mode the file keeps (no default
    // ACL on the target): no fchmod is needed.
    bool modeAtCreation = false;
};

struct OutputDirectoryEntry {
    std::vector<std::string> levels;
    time_t when;   // -1: no valid stored time
};

struct OutputLinkEntry {
    std::vector<std::string> levels;
    std::string target;   // UTF-8, levels separated by '/'
    time_t when;          // -1: no valid stored time
};

// The longest link target accepted, in bytes.
constexpr uint32_t OUTPUT_MAX_LINK_TARGET = 4096;

struct OutputTree {
    int targetFd = -1;
    uid_t user = 0;
    mode_t umask = 022;
    mode_t directoryMode = 0777;
    // The directories of the last file, kept open for the next one: one
    // descriptor a level from the target down, so that the next file's
    // directory is reached from the deepest level the two share.
    std::vector<std::string> cachedLevels;
    std::vector<int> cachedFds;
    pid_t pid = 0;   // in temporary names
    // The file being written: its directory, temporary and final names.
    int fileFd = -1;
    int parentFd = -1;
    std::string tempName, finalName, relativePath;
    // The file is under its final name already (created there in a fresh
    // tree, or a staged file linked there): a failure removes that name.
    bool fileInPlace = false;
    // Its mode and times are set already (a staged file).
    bool fileSealed = false;
    // The mode it got at its creation, where that is sure; -1 otherwise.
    int createdMode = -1;
    unsigned counter = 0;
    // See the rules above; set by OutputTreeOpen.
    bool fresh = false;
    bool modeAtCreation = false;
    OutputRoom room;
    int signalSlot = -1;
    std::vector<OutputDirectoryEntry> directories;
    // Links recorded, created by OutputLinksCreate; the one being collected.
    std::vector<OutputLinkEntry> links;
    uint64_t linkBytes = 0;
    int linkFd = -1;
    std::string linkName;
    OutputProblem problem;
    // The first level of the target that OutputTreeOpen made itself (an
    // absolute path, the levels below it made too), or empty: what a
    // failed run removes again.
    std::string createdTop;
};

// Opens (with OUTPUT_CREATE_TARGET, makes) the target directory. False with
// `problem` set when it cannot be reached safely.
bool OutputTreeOpen(OutputTree &tree, const char *target, unsigned flags);
// Removes a file still in progress (a link target being collected is
// taken as closed by the caller), sets the stored times of the directory
// entries, and closes every descriptor.
void OutputTreeClose(OutputTree &tree);

// A stored name (levels separated by '\' or '/', already UTF-8) split into
// its levels; false with `why` when it is absolute, has a drive letter, or
// climbs out with "..".
bool SplitStoredName(const std::string &name, std::vector<std::string> &levels, std::string &why);
// Names ending in a separator are directory entries.
bool IsDirectoryEntryName(const std::string &name);

// Starts a file: its levels made and opened, a temporary file created in
// its directory (in a fresh tree, the file under its final name). The
// descriptor to write to (never 0-2), or -1 with `problem` set. One file at
// a time.
//
// With `staged`, a descriptor from OutputStagedFile that already holds the
// file's bytes, sealed (OutputStagedSeal), that file is linked in, under
// its final name where that is free, else under a temporary name, and
// `staged` itself is returned: the tree owns it from then on and nothing
// more is written. Where it cannot be linked (another file system below the
// target) a new empty file is returned as without it, and the caller copies
// the bytes; `staged` stays the caller's. When `room` had to be made on the
// way, `staged` may be closed by then (its room released): the new file is
// returned as well.
int OutputFileBegin(OutputTree &tree, const std::string &storedName, int staged = -1);
// How files are staged for this tree (targetFd -1 when the file system has
// no unnamed files).
OutputStaging OutputTreeStaging(const OutputTree &tree);
// An unnamed file on the target's file system (never 0-2) with the mode
// the attributes give (read-only 0x01, executable 0x40), for decoding a
// file before its turn comes: nothing of it is ever seen in the tree, and
// closing it, or the process ending, removes it. -1 when it cannot be made.
// Safe to call from any thread.
int OutputStagedFile(const OutputStaging &staging, uint16_t attribs);
// Gives a staged file, once complete, its mode and its stored date and
// time, as OutputFileCommit would; false with errno when that failed.
bool OutputStagedSeal(const OutputStaging &staging, int fd, uint16_t date, uint16_t time, uint16_t attribs);
// The mode of a file with these attributes: read-only 0x01, executable
// (0x40, or `executable`), less the umask.
mode_t OutputFileMode(mode_t umask, uint16_t attribs, bool executable);
// Completes the file begun: mode from the attributes (read-only 0x01,
// executable), stored date and time, then renamed into place. False with
// `problem` set, the temporary file removed and an earlier file kept.
bool OutputFileCommit(OutputTree &tree, uint16_t date, uint16_t time, uint16_t attribs, bool executable);
// Drops the file begun; its descriptor may already be closed by the caller
// (pass closed = true then).
void OutputFileAbandon(OutputTree &tree, bool closed);
// Makes the directory of a directory entry; its time is set at close.
bool OutputDirectoryMake(OutputTree &tree, const std::string &storedName, uint16_t date, uint16_t time);

// Checks a link stored at `linkLevels` (its path below the target, split
// into levels) pointing at `target` (levels separated by '/' or '\'):
// false with `why` when the target is empty, absolute, has a drive letter,
// leaves the target directory at any step of its resolution from the
// link's own directory, or passes through a member of `storedLinks` (the
// stored paths of all links, levels joined by '/') before its last
// component. `visited`, when given, receives the path of each component
// reached (levels joined by '/'), the last one last.
bool CheckLinkTarget(const std::vector<std::string> &linkLevels, const std::string &target,
                     const std::set<std::string> &storedLinks, std::string &why,
                     std::vector<std::string> *visited = nullptr);

// A descriptor that collects the `size` bytes of a link's target as the
// reader writes them (memory only, never a file below the target), or -1
// with `why` when the size is 0 or over OUTPUT_MAX_LINK_TARGET.
int LinkTargetCollector(uint32_t size, std::string &why);
// Reads back and closes the collector: the target as UTF-8 with '/'
// between levels (`utf8`: stored as UTF-8, otherwise the Western code
// page). False with `why` when it cannot be read, is too long or holds a
// NUL byte.
bool LinkTargetTake(int fd, bool utf8, std::string &target, std::string &why);

// Starts collecting the target of the link `storedName` (UTF-8) of `size`
// bytes: the descriptor the reader writes it to, or -1 with `problem` set.
int OutputLinkBegin(OutputTree &tree, const std::string &storedName, uint32_t size);
// Takes the target collected and records the link; false with `problem`.
bool OutputLinkCommit(OutputTree &tree, uint16_t date, uint16_t time, bool utf8);
// Drops the link being collected; its descriptor may already be closed by
// the caller (pass closed = true then).
void OutputLinkAbandon(OutputTree &tree, bool closed);
// Records a link to create later: `target` is UTF-8 with '/' or '\'
// between levels. False with `problem` set when the name or the target is
// refused outright (the rules that need every link are applied later).
bool OutputLinkAdd(OutputTree &tree, const std::string &storedName, const std::string &target, uint16_t date,
                   uint16_t time);
// Creates the links recorded, in order, once every file and directory is in
// place; each gets its stored time (the link's own). A link refused or not
// created is left out and its problem appended to `refused`; the others are
// still created. False when any was left out.
bool OutputLinksCreate(OutputTree &tree, std::vector<OutputProblem> &refused);

// Removes every temporary file in progress, from a signal handler.
void OutputRemoveTemporariesOnSignal(void);
