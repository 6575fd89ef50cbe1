// MSZIP through the whole road: the zlib encoder of `cabin create -m mszip`
// makes folders of many blocks, a minimal cabinet is laid out around them
// by hand, and the cabinet reader extracts them through the decoder.
#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <random>
#include <string>

#include "cabin/cab_reader.h"
#include "codecs/mszip/mszip.h"
#include "tests/support/memfs.h"
#include "tests/test_mszip_support.h"
#include "writer/encoder.h"

using namespace mszipt;

namespace {

int Notify(int kind, CabNotification *n) {
    if (kind == CAB_NOTIFY_COPY_FILE) return memfs::CreateOutput(std::string("/out/") + n->string1);
    if (kind == CAB_NOTIFY_CLOSE_FILE) {
        MemClose(n->handle);
        return 1;
    }
    return 0;
}

// Writes the low 16 bits of x little-endian at v[at] and v[at+1]; higher bits are dropped, so a
// block count or size above 65535 would wrap silently.
void Put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
// Little-endian 32-bit store, least significant byte first, into four existing bytes of v.
void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (8 * i));
}

// One cabinet, one MSZIP folder, one file "data.bin" holding `size` bytes,
// with the given blocks.
std::vector<uint8_t> Cabinet(const std::vector<EncodedBlock> &blocks, uint32_t size, uint16_t typeCompress = 1) {
    const std::string name = "data.bin";
    // Layout is a 36-byte header, one 8-byte folder entry, then a 16-byte file entry followed by
    // the NUL-terminated name; with "data.bin" that gives folderAt 36, fileAt 44 and dataAt 44 +
    // 16 + 9 = 69, where the first data block begins.
    const size_t folderAt = 36, fileAt = folderAt + 8, dataAt = fileAt + 16 + name.size() + 1;
    std::vector<uint8_t> cab(dataAt, 0);
    cab[0] = 'M', cab[1] = 'S', cab[2] = 'C', cab[3] = 'F';
    // The header records where the file entry starts; the vector is zero-filled, so every field
    // not written here stays 0.
    Put32(cab, 16, uint32_t(fileAt));
    cab[24] = 3;
    cab[25] = 1;
    // One folder and one file; the reader must see exactly these counts to find the single entries
    // placed at folderAt and fileAt.
    Put16(cab, 26, 1);
    Put16(cab, 28, 1);
    // The folder entry points at the first data block and carries the block count and the
    // compression type, which defaults to 1 and can be overridden by callers.
    Put32(cab, folderAt, uint32_t(dataAt));
    Put16(cab, folderAt + 4, uint32_t(blocks.size()));
    Put16(cab, folderAt + 6, typeCompress);
    // The file starts at offset 0 of folder 0, so its bytes are the whole uncompressed folder.
    Put32(cab, fileAt, size);
    Put32(cab, fileAt + 4, 0);
    Put16(cab, fileAt + 8, 0);
    Put16(cab, fileAt + 14, 0x20);
    std::memcpy(cab.data() + fileAt + 16, name.c_str(), name.size() + 1);
    for (const auto &b : blocks) {
        std::vector<uint8_t> h(8, 0);
        Put16(h, 4, uint32_t(b.data.size()));
        Put16(h, 6, b.uncompressedSize);
        // The checksum is seeded with the sum over the compressed bytes, then extended over the
        // two size fields at h+4; the checksum field itself is not covered, so it must be written
        // after both sums.
        uint32_t sum = CabChecksum(b.data.data(), uint32_t(b.data.size()), 0);
        sum = CabChecksum(h.data() + 4, 4, sum);
        Put32(h, 0, sum);
        cab.insert(cab.end(), h.begin(), h.end());
        cab.insert(cab.end(), b.data.begin(), b.data.end());
    }
    // The total cabinet size can only be filled in once every block has been appended.
    Put32(cab, 8, uint32_t(cab.size()));
    return cab;
}

// Extracts data.bin from the cabinet through the reader; false on failure.
bool Extract(const std::vector<uint8_t> &cab, std::vector<uint8_t> &out, CabError *error) {
    // Each call starts from an empty in-memory file system, so an output left by an earlier
    // extraction cannot be mistaken for this one.
    memfs::Reset();
    memfs::Put("/in/test.cab", cab);
    *error = CabError{};
    CabReader *reader = MemReaderCreate(error);
    if (!reader) return false;
    const bool ok = CabReaderCopy(reader, "test.cab", "/in/", 0, Notify, nullptr, nullptr);
    CabReaderDestroy(reader);
    // The output file is read only on success, when the copy callback has created it.
    if (ok) out = *memfs::Get("/out/data.bin");
    return ok;
}

// Builds the test input: up to 200000 bytes from each readable file (missing files are skipped),
// then 50000 seeded random bytes, then a 70000-byte run of 'z'.
std::vector<uint8_t> Corpus(uint32_t seed) {
    // Real text (this project's sources), a real binary (this test), and
    // noise, interleaved so that blocks of different kinds follow each other.
    std::vector<uint8_t> out;
    for (const char *path : {CABIN_SOURCE_DIR "/codecs/mszip/mszip.cc", "/proc/self/exe",
                             CABIN_SOURCE_DIR "/tests/test_mszip.cc"}) {
        FILE *f = std::fopen(path, "rb");
        if (!f) continue;
        std::vector<uint8_t> b(200000);
        b.resize(std::fread(b.data(), 1, b.size(), f));
        std::fclose(f);
        out.insert(out.end(), b.begin(), b.end());
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < 50000; i++) out.push_back(uint8_t(rng()));
    out.insert(out.end(), 70000, 'z');
    return out;
}

}  // namespace

TEST(MszipFolder, EncoderLevelsThroughTheReader) {
    const std::vector<uint8_t> data = Corpus(1);
    // More than four full 32768-byte blocks, so the folder spans many blocks of mixed content.
    ASSERT_GT(data.size(), 32768u * 4);
    for (int level = 0; level <= 9; level++) {
        EncoderOptions options;
        options.method = CAB_COMP_MSZIP;
        options.level = level;
        std::vector<EncodedBlock> blocks;
        std::string error;
        ASSERT_TRUE(EncodeMszipFolder(data.data(), data.size(), options, blocks, error)) << error;
        // One block per 32768 input bytes, rounding up; for example, 100000 bytes give 4 blocks.
        ASSERT_EQ(blocks.size(), (data.size() + 32767) / 32768);
        for (const auto &b : blocks) {
            // Each block stays under the size limit checked here and starts with the "CK"
            // signature.
            EXPECT_LE(b.data.size(), 32780u);
            EXPECT_EQ(b.data[0], 'C');
            EXPECT_EQ(b.data[1], 'K');
        }
        std::vector<uint8_t> out;
        CabError e;
        ASSERT_TRUE(Extract(Cabinet(blocks, uint32_t(data.size())), out, &e)) << "level " << level << " error " << e.code;
        ASSERT_EQ(out.size(), data.size());
        EXPECT_TRUE(out == data) << "level " << level;
    }
}

TEST(MszipFolder, ZlibStrategiesThroughTheReader) {
    const std::vector<uint8_t> data = Corpus(2);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int level = 0; level <= 9; level++) {
        for (int strategy : strategies) {
            auto raw = ZlibFolder(data, level, strategy);
            std::vector<EncodedBlock> blocks;
            for (size_t i = 0; i < raw.size(); i++)
                blocks.push_back({raw[i], uint32_t(std::min<size_t>(32768, data.size() - i * 32768))});
            std::vector<uint8_t> out;
            CabError e;
            ASSERT_TRUE(Extract(Cabinet(blocks, uint32_t(data.size())), out, &e))
                << "level " << level << " strategy " << strategy << " error " << e.code;
            EXPECT_TRUE(out == data) << "level " << level << " strategy " << strategy;
        }
    }
}

TEST(MszipFolder, IncompressibleBlocksStayWithinTheBound) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(32768 * 3 + 100);
    for (auto &b : data) b = uint8_t(rng());
    for (int level : {0, 1, 6, 9}) {
        EncoderOptions options;
        options.level = level;
        std::vector<EncodedBlock> blocks;
        std::string error;
        ASSERT_TRUE(EncodeMszipFolder(data.data(), data.size(), options, blocks, error));
        // Random data cannot shrink, so this checks that each block grows by at most 7 bytes over
        // its input.
        for (const auto &b : blocks) EXPECT_LE(b.data.size(), b.uncompressedSize + 7u);
        std::vector<uint8_t> out;
        CabError e;
        ASSERT_TRUE(Extract(Cabinet(blocks, uint32_t(data.size())), out, &e));
        EXPECT_TRUE(out == data);
    }
}

TEST(MszipFolder, EncoderEdges) {
    EncoderOptions options;
    std::vector<EncodedBlock> blocks;
    std::string error;
    // Empty input succeeds with no blocks, while levels outside 0 to 9 fail and set the error
    // text.
    EXPECT_TRUE(EncodeMszipFolder(nullptr, 0, options, blocks, error));
    EXPECT_TRUE(blocks.empty());
    options.level = 10;
    EXPECT_FALSE(EncodeMszipFolder(reinterpret_cast<const uint8_t *>("x"), 1, options, blocks, error));
    EXPECT_FALSE(error.empty());
    options.level = -1;
    EXPECT_FALSE(EncodeMszipFolder(reinterpret_cast<const uint8_t *>("x"), 1, options, blocks, error));
    // One byte, and exactly one block.
    options.level = 6;
    // 32769 spills a single byte into a second block.
    for (size_t n : {size_t(1), size_t(32768), size_t(32769)}) {
        std::vector<uint8_t> data(n, 'q');
        blocks.clear();
        ASSERT_TRUE(EncodeMszipFolder(data.data(), n, options, blocks, error));
        std::vector<uint8_t> out;
        CabError e;
        ASSERT_TRUE(Extract(Cabinet(blocks, uint32_t(n)), out, &e));
        EXPECT_TRUE(out == data);
    }
    // The method registry must map MSZIP to the stream encoder.
    EXPECT_EQ(EncoderForMethod(CAB_COMP_MSZIP), &EncodeMszipStream);
}

TEST(MszipFolder, ReaderReportsDecodeFailures) {
    std::vector<uint8_t> data(100000, 'k');
    EncoderOptions options;
    std::vector<EncodedBlock> blocks;
    std::string error;
    ASSERT_TRUE(EncodeMszipFolder(data.data(), data.size(), options, blocks, error));
    // A block that decodes to fewer bytes than its cbUncomp.
    auto shorter = blocks;
    // 100000 bytes make four blocks, so indexes 1 and 2 exist; block 1 still decodes to 32768
    // bytes but now claims 32767.
    shorter[1].uncompressedSize = 32767;
    std::vector<uint8_t> out;
    CabError e;
    EXPECT_FALSE(Extract(Cabinet(shorter, uint32_t(data.size())), out, &e));
    EXPECT_EQ(e.code, CAB_ERR_DECOMPRESS);
    // A broken stream ("CK" alone).
    auto broken = blocks;
    // Only the signature is left, with no compressed stream after it.
    broken[2].data = {'C', 'K'};
    EXPECT_FALSE(Extract(Cabinet(broken, uint32_t(data.size())), out, &e));
    EXPECT_EQ(e.code, CAB_ERR_DECOMPRESS);
}
