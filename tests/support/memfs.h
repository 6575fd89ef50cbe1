// In-memory files and the reader's seven I/O operations over them, with
// fault injection, plus a helper that extracts a whole cabinet set held in
// memory. Tests only; not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cabin/cab_reader.h"
#include "writer/cab_writer.h"

namespace memfs {

// Forgets every file, handle and fault setting.
void Reset();
void Put(const std::string &path, std::vector<uint8_t> bytes);
// Null when there is no such file.
const std::vector<uint8_t> *Get(const std::string &path);
// Creates (or empties) a file and opens it for writing.
int CreateOutput(const std::string &path);
bool IsOpen(int handle);
int OpenHandles();

// Faults: the n-th allocation from now (1-based) fails; writes of the
// given handle return one byte less than asked; close returns this value.
void FailAllocation(int n);
void ShortWrites(int handle);
void CloseResult(int result);
// Allocations made through MemAlloc and not yet freed.
int LiveAllocations();
// Allocations made through MemAlloc since the process started.
int AllocationCount();

}  // namespace memfs

void *MemAlloc(uint32_t size);
void MemFree(void *memory);
int MemOpen(const char *path, int flags, int mode);
int32_t MemRead(int handle, void *buffer, uint32_t count);
int32_t MemWrite(int handle, const void *buffer, uint32_t count);
int MemClose(int handle);
int32_t MemSeek(int handle, int32_t offset, int origin);

// A reader over the in-memory files.
CabReader *MemReaderCreate(CabError *error);

struct SetExtraction {
    bool ok = false;
    CabError error{};
    std::map<std::string, std::vector<uint8_t>> files;   // stored name -> bytes
    std::map<std::string, uint16_t> attribs;              // as reported at close
    std::vector<std::string> events;                      // "info:cab2.cab", "copy:a.txt", ...
};

// Stores the cabinets under "/mem/" and extracts the whole set through the
// reader, one copy per cabinet as a real caller does; a next-cabinet
// request that fails once is answered with an abort.
SetExtraction ExtractCabinetSet(const std::vector<CabWriterCabinet> &cabinets);
