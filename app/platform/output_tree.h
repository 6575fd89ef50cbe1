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
//   attributes and the umask only.
// - Names ending in '\' are directories; their stored times are set last,
//   after the files inside them were written.
//
// Also the descriptor helpers both users need once: reads and writes that
// go on after EINTR, moving a descriptor above 0-2, and DOS dates.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cab/fd_io.h"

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

struct OutputDirectoryEntry {
    std::vector<std::string> levels;
    time_t when;   // -1: no valid stored time
};

struct OutputTree {
    int targetFd = -1;
    uid_t user = 0;
    mode_t umask = 022;
    mode_t directoryMode = 0777;
    // The directory of the last file, kept open for the next one.
    std::string cachedLevels;
    int cachedFd = -1;
    // The file being written: its directory, temporary and final names.
    int fileFd = -1;
    int parentFd = -1;
    std::string tempName, finalName, relativePath;
    unsigned counter = 0;
    int signalSlot = -1;
    std::vector<OutputDirectoryEntry> directories;
    OutputProblem problem;
};

// Opens (with OUTPUT_CREATE_TARGET, makes) the target directory. False with
// `problem` set when it cannot be reached safely.
bool OutputTreeOpen(OutputTree &tree, const char *target, unsigned flags);
// Removes a file still in progress, sets the stored times of the directory
// entries, and closes every descriptor.
void OutputTreeClose(OutputTree &tree);

// A stored name (levels separated by '\' or '/', already UTF-8) split into
// its levels; false with `why` when it is absolute, has a drive letter, or
// climbs out with "..".
bool SplitStoredName(const std::string &name, std::vector<std::string> &levels, std::string &why);
// Names ending in a separator are directory entries.
bool IsDirectoryEntryName(const std::string &name);

// Starts a file: its levels made and opened, a temporary file created in
// its directory. The descriptor to write to (never 0-2), or -1 with
// `problem` set. One file at a time.
int OutputFileBegin(OutputTree &tree, const std::string &storedName);
// Completes the file begun: mode from the attributes (read-only 0x01,
// executable), stored date and time, then renamed into place. False with
// `problem` set, the temporary file removed and an earlier file kept.
bool OutputFileCommit(OutputTree &tree, uint16_t date, uint16_t time, uint16_t attribs, bool executable);
// Drops the file begun; its descriptor may already be closed by the caller
// (pass closed = true then).
void OutputFileAbandon(OutputTree &tree, bool closed);
// Makes the directory of a directory entry; its time is set at close.
bool OutputDirectoryMake(OutputTree &tree, const std::string &storedName, uint16_t date, uint16_t time);

// Removes every temporary file in progress, from a signal handler.
void OutputRemoveTemporariesOnSignal(void);

// The fields of a DOS date and time; false when they are no valid date.
bool DosDateTimeToTm(uint16_t date, uint16_t time, struct tm *out);
// The DOS date and time taken as local time, or -1.
time_t DosDateTimeToLocal(uint16_t date, uint16_t time);
