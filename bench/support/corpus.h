// The benchmark corpus: real data found on this machine, in three kinds
// (text, x86-64 binaries, already-compressed data), gathered the same way
// on every run so that figures can be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CorpusFile {
    std::string name;            // "text", "binary", "compressed"
    std::string sources;         // where the bytes came from, for the report
    std::vector<uint8_t> data;
    std::vector<size_t> pieces;  // bytes of `data` from each source, in order
};

// Gathers about `megabytes` MB of each kind (the compressed kind half that).
// Kinds for which nothing is found on the machine are left out.
std::vector<CorpusFile> LoadCorpus(double megabytes = 4.0);

// Seconds of a monotonic clock, for throughput figures.
double NowSeconds();

// Processor time of this process in seconds: the machine is shared, and
// wall time would charge a decoder for other programs' turns.
double CpuSeconds();
