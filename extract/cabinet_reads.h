// A reader I/O table for threads that take one folder after another of the
// same cabinets: each cabinet is opened once, when the first copy asks for
// it, and read with pread through handles of the table's own, so that a
// copy opens nothing, seeks without a system call, and closes nothing but
// its handles. The descriptor is closed when another cabinet is asked for,
// or by CabinetReadsRelease; a thread holds one at most, whatever the
// number of folders. Every other handle (the outputs the copy-file
// notification opens) goes to `other`.
#pragma once

#include <string>

#include "cabin/cab_io.h"

// Handles of the cabinet are CABINET_READS_HANDLE_BASE and the few numbers
// after it; no other table should hand out these numbers.
constexpr int CABINET_READS_HANDLE_BASE = 0x52454100;
constexpr int CABINET_READS_HANDLES = 4;

// The context of CabinetReadsIo: set `directory` (cabinet names are opened
// relative to it) and `other`/`otherContext`; the rest is kept by the
// operations. One thread at a time.
struct CabinetReads {
    int directory = -1;
    const CabIo *other = nullptr;
    void *otherContext = nullptr;
    int fd = -1;            // the cabinet open, or -1
    std::string name;       // under which it was opened
    bool open[CABINET_READS_HANDLES] = {};
    int64_t position[CABINET_READS_HANDLES] = {};
};

const CabIo *CabinetReadsIo();
// Closes the cabinet held.
void CabinetReadsRelease(CabinetReads &reads);
