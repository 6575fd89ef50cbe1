// Quantum through the whole pipeline: cabinets built by the writer with
// `quantum:W`, extracted by the reader from memory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/codec_fixtures.h"
#include "writer/cab_writer.h"

namespace {

std::vector<uint8_t> Text(size_t n, uint32_t seed) {
    static const char *words[] = {"cabinet ", "folder ", "quantum ", "window ", "model ", "of ", "the ",
                                  "block\n",  "data ",   "match ",   "file ",   "and "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 12];
    return std::vector<uint8_t>(s.begin(), s.begin() + n);
}

std::vector<uint8_t> Runs(size_t n) {
    std::vector<uint8_t> v;
    for (uint8_t b = 0; v.size() < n; b += 7) v.insert(v.end(), std::min<size_t>(n - v.size(), 50 + b), b);
    return v;
}

std::vector<CabWriterFile> Files(size_t scale) {
    return {
        FixtureFile("docs\\readme.txt", Text(scale, 1)),
        FixtureFile("bin\\tool.exe", FixtureSelfBinary(scale)),
        FixtureFile("noise.bin", FixtureRandom(scale / 4, 2)),
        FixtureFile("runs.dat", Runs(scale / 2)),
        FixtureFile("empty.txt", {}),
        FixtureFile("copy.txt", Text(scale, 1)),  // the same text again, far back in the window
    };
}

CabWriterOptions QuantumOptions(int w) {
    CabWriterOptions options;
    options.encoder.method = 2;
    options.encoder.windowBits = w;
    return options;
}

TEST(QuantumCabinet, EveryWindowSize) {
    const auto files = Files(40000);
    for (int w = 10; w <= 21; w++)
        ExpectSetExtracts(files, QuantumOptions(w), "q.cab", "quantum:" + std::to_string(w));
}

// Many blocks in one folder, then several folders in one cabinet (a reset
// between them), then a set of cabinets with blocks split across them.
TEST(QuantumCabinet, FoldersAndSets) {
    const auto files = Files(150000);
    ExpectSetExtracts(files, QuantumOptions(21), "q.cab", "one folder");

    CabWriterOptions folders = QuantumOptions(16);
    folders.maxFolderSize = 70000;
    ExpectSetExtracts(files, folders, "q.cab", "folders of 70000 bytes");

    CabWriterOptions set = QuantumOptions(18);
    set.maxCabinetSize = 40000;
    ExpectSetExtracts(files, set, "q.cab", "set of 40000-byte cabinets", 3);
}

}  // namespace
