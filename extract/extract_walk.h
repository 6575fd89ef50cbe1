// The walk of a cabinet's files that every extraction runs, `cabin test`,
// `cabin extract` and the self-extractor alike: one reader on the calling
// thread offers each file in table order, and the parallel walk
// (extract/parallel_walk.h) decodes folders on the other processors ahead
// of it. A file a thread has decoded reaches the caller's handlers exactly
// as one the walk's own reader decodes: offered, written (or its staged
// bytes taken over whole), closed. So whatever the number of threads, the
// caller writes, counts and reports the same files in the same order.
//
// Here too: the scan of a cabinet's file table that finds the folders
// threads can decode and the bytes there are, the choice of how many
// threads are worth starting, and the room that staged files give back to a
// walk short of space.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cabin/cab_reader.h"
#include "extract/parallel_walk.h"

// What the scan of cabinets' file tables finds: the bytes their files hold,
// the name of the next cabinet of the set, and the folders that threads can
// decode whole (the units), in order.
struct ExtractScan {
    uint64_t bytes = 0;
    std::string next;   // of the cabinet scanned last
    std::vector<ParallelUnit> units;
    uint64_t unitBytes = 0;   // the bytes of the units' files
};

// Scans one cabinet of a set (copy `copy`, opened under `name`) with
// `reader`, which reads only its table, adding to `scan`. False when the
// cabinet cannot be read (`error` says why; `sawInfo` whether its header
// was read).
bool ExtractScanCabinet(CabReader *reader, const std::string &name, uint32_t copy, ExtractScan &scan, CabError &error,
                        bool &sawInfo);

// The threads worth starting for what the scan found, at most `requested`:
// 1 for fewer than two units or too few bytes (under 8 MiB) to gain from
// threads.
unsigned ExtractThreadsFor(const ExtractScan &scan, unsigned requested);

// The caller's handling of one file, as the notifications of its reader
// would have it.
struct ExtractFileOps {
    // The copy-file notification: an output handle, 0 to skip, -1 to stop.
    // `staged` is -1, or a descriptor holding the file's bytes already,
    // with its mode and times; a handler that takes it over returns it and
    // so leaves nothing to write.
    int (*copyFile)(void *user, const CabNotification &n, int staged);
    // The close-file notification: 1 on success, 0 or -1 as the reader
    // takes them.
    int (*closeFile)(void *user, const CabNotification &n);
    // Writes to the handle as the reader's own write operation does; a null
    // buffer stands for `count` bytes only counted (a count-only result).
    int32_t (*write)(void *user, int handle, const void *buffer, uint32_t count);
    // A staged file of `bytes` was taken over whole; may be null.
    void (*takenOver)(void *user, uint64_t bytes);
    // Bytes already written to the handle could not all be copied: the
    // output is to fail as after a failed write.
    void (*failed)(void *user, int error);
};

// The walk's state between its reader's notifications.
struct ExtractWalk {
    ParallelWalk *parallel = nullptr;
    uint32_t copy = 0;                      // copies of the set begun before this one
    std::string copyName;                   // the cabinet the current copy began with
    std::map<uint16_t, uint32_t> offered;   // files offered so far per folder, this copy
};

// Starts the threads on the scan's units (none when `threads` is 1 or there
// is nothing to gain); false when none run.
bool ExtractWalkStart(ExtractWalk &walk, ExtractScan &scan, const ParallelOptions &options);
// A copy of the cabinet `name` begins as the `copy`-th of the set.
void ExtractWalkBeginCopy(ExtractWalk &walk, uint32_t copy, const std::string &name);
// The copy-file notification of the walk's reader: a file a thread has
// decoded is offered to `ops.copyFile` with its staged bytes, copied into
// the handle it returns unless taken over, and closed through
// `ops.closeFile`; the reader is told to skip it (0), or to stop (-1). Any
// other file is offered as it is, and its answer returned.
int ExtractWalkCopy(ExtractWalk &walk, const CabNotification &n, const ExtractFileOps &ops, void *user);
// For OutputRoom: gives back the room staged files hold (the threads stop,
// and the walk goes on alone); `context` is the ExtractWalk.
bool ExtractWalkMakeRoom(void *context);
// Stops the threads and frees what they hold.
void ExtractWalkStop(ExtractWalk &walk);
