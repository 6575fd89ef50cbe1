// Test data and cabinet round trips shared by the codec tests: random bytes
// that are the same on every run, bytes of real files on the machine, and a
// file list taken through the writer and back out of the in-memory reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

// n bytes from a Mersenne twister seeded with `seed`.
std::vector<uint8_t> FixtureRandom(size_t n, uint32_t seed);

// At most `limit` bytes from the start of the file at `path`; empty when it
// cannot be opened.
std::vector<uint8_t> FixtureReadFile(const char *path, size_t limit);

// At most n bytes of real x86-64 code: the running test program itself.
std::vector<uint8_t> FixtureSelfBinary(size_t n);

// A writer input file.
CabWriterFile FixtureFile(const std::string &name, std::vector<uint8_t> data);

// Builds the set `cabinetName`, ... of `files` with `options` (expecting at
// least `minCabinets` cabinets), extracts it through the reader from memory
// and expects every file back with the same bytes; `what` names the case in
// failure messages.
void ExpectSetExtracts(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                       const char *cabinetName, const std::string &what, size_t minCabinets = 1);
