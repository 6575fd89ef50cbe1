// Test data and cabinet round trips shared by the codec tests.
#include "tests/support/codec_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tests/support/memfs.h"

// The same seed gives the same bytes on every run, because std::mt19937's sequence is fixed by the
// standard; each byte is the low 8 bits of one 32-bit draw.
std::vector<uint8_t> FixtureRandom(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

std::vector<uint8_t> FixtureReadFile(const char *path, size_t limit) {
    std::vector<uint8_t> v;
    FILE *f = std::fopen(path, "rb");
    if (!f) return v;
    v.resize(limit);
    // Shrinks the buffer to what fread returned, so a 300-byte file read with limit 4096 yields
    // 300 bytes.
    v.resize(std::fread(v.data(), 1, limit, f));
    std::fclose(f);
    return v;
}

// Goes through FixtureReadFile, so where /proc/self/exe cannot be opened the result is empty.
std::vector<uint8_t> FixtureSelfBinary(size_t n) { return FixtureReadFile("/proc/self/exe", n); }

CabWriterFile FixtureFile(const std::string &name, std::vector<uint8_t> data) {
    CabWriterFile f;
    f.name = name;
    f.data = std::move(data);
    return f;
}

void ExpectSetExtracts(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                       const char *cabinetName, const std::string &what, size_t minCabinets) {
    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    // An ASSERT failure returns from this helper only; the calling test goes on unless it checks
    // for fatal failures itself.
    ASSERT_TRUE(BuildCabinets(files, options, cabinetName, cabinets, error)) << what << ": " << error;
    EXPECT_GE(cabinets.size(), minCabinets) << what;
    SetExtraction x = ExtractCabinetSet(cabinets);
    ASSERT_TRUE(x.ok) << what << ": reader error " << x.error.code;
    for (const auto &f : files) {
        auto it = x.files.find(f.name);
        ASSERT_NE(it, x.files.end()) << what << ": " << f.name;
        // Vector == compares the length and every byte; the message names only the case and the
        // file.
        EXPECT_TRUE(it->second == f.data) << what << ": " << f.name;
    }
}
