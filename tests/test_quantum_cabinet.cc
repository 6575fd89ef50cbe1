// Quantum through the whole pipeline: cabinets built by the writer with
// `quantum:W`, extracted by the reader from memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/memfs.h"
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

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

std::vector<uint8_t> Runs(size_t n) {
    std::vector<uint8_t> v;
    for (uint8_t b = 0; v.size() < n; b += 7) v.insert(v.end(), std::min<size_t>(n - v.size(), 50 + b), b);
    return v;
}

// Real x86-64 code: this test program.
std::vector<uint8_t> Binary(size_t n) {
    std::vector<uint8_t> v(n);
    FILE *f = std::fopen("/proc/self/exe", "rb");
    size_t got = f ? std::fread(v.data(), 1, n, f) : 0;
    if (f) std::fclose(f);
    v.resize(got);
    return v;
}

CabWriterFile File(const std::string &name, std::vector<uint8_t> data) {
    CabWriterFile f;
    f.name = name;
    f.data = std::move(data);
    return f;
}

std::vector<CabWriterFile> Files(size_t scale) {
    return {
        File("docs\\readme.txt", Text(scale, 1)),
        File("bin\\tool.exe", Binary(scale)),
        File("noise.bin", Random(scale / 4, 2)),
        File("runs.dat", Runs(scale / 2)),
        File("empty.txt", {}),
        File("copy.txt", Text(scale, 1)),  // the same text again, far back in the window
    };
}

void ExpectExtracts(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                    const std::string &what, size_t minCabinets = 1) {
    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    ASSERT_TRUE(BuildCabinets(files, options, "q.cab", cabinets, error)) << what << ": " << error;
    EXPECT_GE(cabinets.size(), minCabinets) << what;
    SetExtraction x = ExtractCabinetSet(cabinets);
    ASSERT_TRUE(x.ok) << what << ": reader error " << x.error.code;
    for (const auto &f : files) {
        auto it = x.files.find(f.name);
        ASSERT_NE(it, x.files.end()) << what << ": " << f.name;
        EXPECT_TRUE(it->second == f.data) << what << ": " << f.name;
    }
}

CabWriterOptions QuantumOptions(int w) {
    CabWriterOptions options;
    options.encoder.method = 2;
    options.encoder.windowBits = w;
    return options;
}

TEST(QuantumCabinet, EveryWindowSize) {
    const auto files = Files(40000);
    for (int w = 10; w <= 21; w++) ExpectExtracts(files, QuantumOptions(w), "quantum:" + std::to_string(w));
}

// Many blocks in one folder, then several folders in one cabinet (a reset
// between them), then a set of cabinets with blocks split across them.
TEST(QuantumCabinet, FoldersAndSets) {
    const auto files = Files(150000);
    ExpectExtracts(files, QuantumOptions(21), "one folder");

    CabWriterOptions folders = QuantumOptions(16);
    folders.maxFolderSize = 70000;
    ExpectExtracts(files, folders, "folders of 70000 bytes");

    CabWriterOptions set = QuantumOptions(18);
    set.maxCabinetSize = 40000;
    ExpectExtracts(files, set, "set of 40000-byte cabinets", 3);
}

}  // namespace
