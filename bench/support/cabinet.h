// Cabinets of corpus bytes for the whole-pipeline benchmarks: each kind cut
// into files of 256 KiB, or into the files it was gathered from, written as
// `cabin create` would write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "writer/cab_writer.h"

// Appends the kind's bytes to `files` as files named KIND\N.
std::vector<CabWriterFile> CorpusAsFiles(const CorpusFile &kind, std::vector<CabWriterFile> files = {});
// The kind's bytes as the files they came from, named KIND\N: a tree of
// such files as a user hands it to `cabin create`.
std::vector<CabWriterFile> CorpusSourceFiles(const CorpusFile &kind);

// Writes `files` to `path` with `method` as `cabin create -m` takes it,
// with or without stored folders for incompressible files, folders ended at
// `maxFolder` bytes of input (0: as large as the format allows). Returns the
// cabinet's size; on failure prints the cause and ends the program.
uint64_t WriteBenchCabinet(const std::vector<CabWriterFile> &files, const char *method, bool store,
                           uint64_t maxFolder, const std::string &path);
