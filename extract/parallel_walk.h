// Decoding a cabinet's folders on several threads, ahead of the walk of its
// files (extract/extract_walk.h) that still runs on the calling thread
// exactly as it does alone. Each thread has a reader of its own and copies
// one cabinet at a time keeping only the files of one folder: a unit. The
// walk, offered a file of such a folder, skips it in its own reader and
// takes the unit's result instead, in its own order; so the walk alone
// decides what is written, renamed, counted and printed, and when it stops.
//
// The units are the folders that a copy of their cabinet decodes whole from
// their start: a folder continued from the previous cabinet or into the
// next stays with the walk's reader, which follows it across cabinets. A
// file the unit could not decode (damaged data, a failed write, no
// descriptor left, a cancel) has no result, nor has any later file of its
// unit: the walk decodes those itself, and so meets the same failure in the
// same place with the same message as it does alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cabin/cab_io.h"
#include "cabin/cab_reader.h"
#include "extract/output_tree.h"

struct ParallelWalk;

// A folder to decode: folder `folder` of the `copy`-th cabinet the walk
// copies, opened under `cabinet` (relative to the cabinets' directory).
struct ParallelUnit {
    uint32_t copy;
    std::string cabinet;
    uint16_t folder;
    // Where in the file table the folder's entries lie: the offset of its
    // first entry and the number of entries from there through its last;
    // offset -1 reads the whole table.
    int32_t tableOffset = -1;
    uint16_t entries = 0;
};

// A file decoded ahead: what its copy-file notification said, and its bytes
// in an unnamed staged file (`fd`) that has its mode and times already
// (OutputStagedSeal), or only counted (`fd` -1).
struct ParallelFile {
    std::string name;
    uint32_t size = 0;
    uint16_t date = 0, time = 0, attribs = 0;
    int fd = -1;   // owned by the walk unless the taker sets it to -1
    bool staged = false;   // holds a place among the staged files
    bool counted = false;  // its bytes were only counted (nothing staged)
};

// Where the threads read cabinets from: files in a directory (each thread
// opens a cabinet once and reads every folder it takes of it from that
// descriptor, extract/cabinet_reads.h), or one cabinet held in memory, read
// in place.
struct ParallelSource {
    int directoryFd = -1;
    const CabMemoryFile *memory = nullptr;   // when set, the only cabinet
};

struct ParallelOptions {
    // Threads for this many processors: one more than that when it is every
    // processor there is.
    unsigned threads = 1;
    ParallelSource source;
    // Where and how decoded files wait; targetFd -1 counts their bytes only.
    OutputStaging staging;
    // Nonzero: stop at the next block (the user cancelled).
    const std::atomic<int32_t> *cancel = nullptr;
};

// Starts the threads on the units, in order. Null when no thread could be
// started.
ParallelWalk *ParallelWalkStart(std::vector<ParallelUnit> units, const ParallelOptions &options);
// The result for the `ordinal`-th file offered in folder `folder` of copy
// `copy` (of `cabinet`), waiting for it as long as its unit may still give
// it; null when the walk must decode the file itself. Units before this one
// are given up, their staged files closed.
ParallelFile *ParallelWalkTake(ParallelWalk *walk, uint32_t copy, const std::string &cabinet, uint16_t folder,
                               uint32_t ordinal, const CabNotification &n);
// The walk is done with a result: its staged file is closed, unless the
// taker took it over (and set `fd` to -1).
void ParallelWalkTaken(ParallelWalk *walk, ParallelFile &file);
// Gives back the room that files decoded ahead hold on the target's file
// system, for a walk short of space: stops the threads and closes every
// staged file, the one the walk holds included; from then on no result is
// given and the walk decodes everything itself, as with one thread. False
// when there was nothing to give back (no walk, or shed already).
bool ParallelWalkShed(ParallelWalk *walk);
// Stops the threads, closes whatever is still staged, frees the walk.
void ParallelWalkStop(ParallelWalk *walk);
