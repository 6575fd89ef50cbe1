// LZX through the whole pipeline: cabinets built by the writer with
// `lzx:W`, extracted by the reader from memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memfs.h"
#include "tests/test_lzx_util.h"
#include "writer/cab_writer.h"

namespace {

// Real x86-64 code: this test program.
std::vector<uint8_t> Binary(size_t n) { return LzxTestReadFile("/proc/self/exe", n); }

CabWriterFile File(const char *name, std::vector<uint8_t> data) {
    CabWriterFile f;
    f.name = name;
    f.data = std::move(data);
    return f;
}

std::vector<CabWriterFile> Files(size_t scale) {
    return {
        File("docs\\readme.txt", LzxTestText(scale, 1)),
        File("bin\\tool.exe", Binary(scale)),
        File("noise.bin", LzxTestRandom(scale / 4, 2)),
        File("zeros.dat", std::vector<uint8_t>(scale / 2, 0)),
        File("empty.txt", {}),
        File("odd.bin", LzxTestRandom(12345, 3)),
        File("copy.txt", LzxTestText(scale, 1)),  // the same text again, far back in the window
    };
}

void ExpectExtracts(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                    const std::string &what, size_t minCabinets = 1) {
    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    ASSERT_TRUE(BuildCabinets(files, options, "l.cab", cabinets, error)) << what << ": " << error;
    EXPECT_GE(cabinets.size(), minCabinets) << what;
    SetExtraction x = ExtractCabinetSet(cabinets);
    ASSERT_TRUE(x.ok) << what << ": reader error " << x.error.code;
    for (const auto &f : files) {
        auto it = x.files.find(f.name);
        ASSERT_NE(it, x.files.end()) << what << ": " << f.name;
        EXPECT_TRUE(it->second == f.data) << what << ": " << f.name;
    }
}

CabWriterOptions LzxOptions(int w, int e8 = -1) {
    CabWriterOptions options;
    options.encoder.method = CAB_COMP_LZX;
    options.encoder.windowBits = w;
    options.encoder.e8 = e8;
    return options;
}

}  // namespace

TEST(LzxCabinet, EveryWindowSize) {
    const auto files = Files(60000);
    for (int w = 15; w <= 21; w++) ExpectExtracts(files, LzxOptions(w), "lzx:" + std::to_string(w));
}

TEST(LzxCabinet, CallTranslationOnAndOff) {
    const auto files = Files(150000);
    ExpectExtracts(files, LzxOptions(21, 1), "--e8");
    ExpectExtracts(files, LzxOptions(21, 0), "--no-e8");
}

// Many frames in one folder, several folders in one cabinet (a reset
// between them), and a set of cabinets with frames split across them.
TEST(LzxCabinet, FoldersAndSets) {
    const auto files = Files(200000);
    ExpectExtracts(files, LzxOptions(21), "one folder");

    CabWriterOptions folders = LzxOptions(16);
    folders.maxFolderSize = 100000;
    ExpectExtracts(files, folders, "folders of 100000 bytes");

    CabWriterOptions set = LzxOptions(17);
    set.maxCabinetSize = 50000;
    ExpectExtracts(files, set, "set of 50000-byte cabinets", 3);
}

TEST(LzxCabinet, DamagedFrameIsReported) {
    // Text only, so that every frame is a compressed block.
    std::vector<CabWriterFile> files = {File("a.txt", LzxTestText(200000, 9))};
    CabWriterOptions options = LzxOptions(15, 0);
    options.checksums = false;  // let the damage reach the decoder
    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    ASSERT_TRUE(BuildCabinets(files, options, "l.cab", cabinets, error)) << error;
    // Flip bits in the middle of the data area.
    auto &bytes = cabinets[0].bytes;
    for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 64; k++) bytes[k] ^= 0x5A;
    SetExtraction x = ExtractCabinetSet(cabinets);
    EXPECT_FALSE(x.ok);
}
