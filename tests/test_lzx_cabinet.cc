// LZX through the whole pipeline: cabinets built by the writer with
// `lzx:W`, extracted by the reader from memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/codec_fixtures.h"
#include "tests/support/memfs.h"
#include "tests/test_lzx_util.h"
#include "writer/cab_writer.h"

namespace {

std::vector<CabWriterFile> Files(size_t scale) {
    return {
        FixtureFile("docs\\readme.txt", LzxTestText(scale, 1)),
        FixtureFile("bin\\tool.exe", FixtureSelfBinary(scale)),
        FixtureFile("noise.bin", FixtureRandom(scale / 4, 2)),
        FixtureFile("zeros.dat", std::vector<uint8_t>(scale / 2, 0)),
        FixtureFile("empty.txt", {}),
        FixtureFile("odd.bin", FixtureRandom(12345, 3)),
        FixtureFile("copy.txt", LzxTestText(scale, 1)),  // the same text again, far back in the window
    };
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
    for (int w = 15; w <= 21; w++)
        ExpectSetExtracts(files, LzxOptions(w), "l.cab", "lzx:" + std::to_string(w));
}

TEST(LzxCabinet, CallTranslationOnAndOff) {
    const auto files = Files(150000);
    ExpectSetExtracts(files, LzxOptions(21, 1), "l.cab", "--e8");
    ExpectSetExtracts(files, LzxOptions(21, 0), "l.cab", "--no-e8");
}

// Many frames in one folder, several folders in one cabinet (a reset
// between them), and a set of cabinets with frames split across them.
TEST(LzxCabinet, FoldersAndSets) {
    const auto files = Files(200000);
    ExpectSetExtracts(files, LzxOptions(21), "l.cab", "one folder");

    CabWriterOptions folders = LzxOptions(16);
    folders.maxFolderSize = 100000;
    ExpectSetExtracts(files, folders, "l.cab", "folders of 100000 bytes");

    CabWriterOptions set = LzxOptions(17);
    set.maxCabinetSize = 50000;
    ExpectSetExtracts(files, set, "l.cab", "set of 50000-byte cabinets", 3);
}

TEST(LzxCabinet, DamagedFrameIsReported) {
    // Text only, so that every frame is a compressed block.
    std::vector<CabWriterFile> files = {FixtureFile("a.txt", LzxTestText(200000, 9))};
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
