// Walks a cabinet and the rest of its set through the reader, one copy per
// cabinet, answering next-cabinet requests from the same directory. `test`
// and `extract` plug their per-file handling into it. A next cabinet whose
// header name (Western code page) names no file is looked for under the
// name's UTF-8 spelling, which is how a set copied from the desktop platform
// is named on disk.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "cabin/cab_reader.h"
#include "extract/extract_walk.h"

struct SetWalk;

struct SetWalkHandlers {
    // Copy-file notification: an output handle, 0 to skip, -1 to stop
    // (after calling SetWalkFail).
    int (*copyFile)(SetWalk &walk, const CabNotification &n);
    // Close-file notification: true on success; false stops the walk
    // (after calling SetWalkFail).
    bool (*closeFile)(SetWalk &walk, const CabNotification &n);
    // After a failed copy: release whatever the file in progress holds.
    void (*abandonFile)(SetWalk &walk);
};

struct SetWalk {
    SetWalkHandlers handlers{};
    void *user = nullptr;
    const char *verb = "";        // for the progress line
    std::string directory;        // the cabinets' directory as given ("" or ending in '/')
    std::string cabinet;          // name of the cabinet being read, as messages show it
    std::string member;           // name (UTF-8) of the file being extracted
    uint64_t files = 0;           // files completed
    uint32_t cabinets = 0;        // cabinets whose copy completed
    uint64_t leftOut = 0;         // files begun in a cabinet before the first one read
    bool failed = false;          // a message has been printed
    // A folder whose data is damaged costs its own files only: the walk
    // names them and goes on with the next folder (folders are decoded
    // independently), ending with failure. Otherwise the walk stops there.
    bool resume = false;
    // Threads that decode folders ahead of the walk (extract/extract_walk.h);
    // 1: the walk's reader decodes everything. Whatever the number, the
    // walk prints, writes and ends the same.
    unsigned threads = 1;
    // The tree files decoded ahead are staged for (the target of an
    // extraction; asked only once threads are worth starting, and where
    // its file system has no unnamed files one thread does all), or null:
    // their bytes are counted only.
    const OutputTree *stagingTree = nullptr;
    // During copyFile: a descriptor holding the offered file's bytes
    // already, or -1. A handler that takes it over returns it and so
    // leaves the walk nothing to write.
    int staged = -1;
    // Private to the walk.
    std::string message;
    std::string messageFile;
    long messageCode = -1;
    std::string next;
    std::string nextRaw;          // next-cabinet name as the header has it
    bool nextConverted = false;   // its UTF-8 spelling has been tried
    bool sawInfo = false;
    uint16_t setID = 0;
    uint32_t expectedIndex = 0;
    ExtractWalk engine;           // the walk's threads; its room for OutputRoom
    bool movedOn = false;         // the copy went on into the next cabinet
    // Entries notified in this copy; the one being extracted and its folder.
    uint32_t entries = 0;
    uint32_t memberEntry = 0;
    uint16_t memberFolder = 0;
    // After a damaged folder: the copy once more, passing over the entries
    // through `skipThrough`, the later ones of the damaged folders named as
    // lost.
    bool resuming = false;
    uint32_t skipThrough = 0;
    std::set<uint16_t> lostFolders;
    // Folders a copy of their cabinet holds whole: (copy, folder).
    std::set<std::pair<uint32_t, uint16_t>> wholeFolders;
};

// Records the message printed when the walk stops.
void SetWalkFail(SetWalk &walk, const std::string &file, const std::string &what, long code = -1);

// Runs copies from `path` through the end of the set. False when something
// failed or a file could not be read whole because it begins in an earlier
// cabinet; the messages are printed by then.
bool WalkCabinetSet(SetWalk &walk, const std::string &path);
