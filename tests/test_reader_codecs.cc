// The reader's codec handling: buffer sizes per compression type, when an
// instance is kept, reset or replaced, and folders of every method in one
// cabinet.
#include <gtest/gtest.h>

#include "cabin/cab_reader.h"
#include "cab/reader_internal.h"
#include "codecs/codec.h"
#include "tests/support/memfs.h"
#include "tests/support/raw_cabinet.h"
#include "tests/test_mszip_support.h"
#include "writer/encoder.h"

namespace {

CabReader *gReader;

struct Seen {
    std::map<std::string, Bytes> files;
    std::vector<std::pair<CodecHandle, int>> codecs;   // instance and allocation count at each close
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // maxBlockSize, compressedBufferSize
};

int Notify(int kind, CabNotification *n) {
    auto *seen = static_cast<Seen *>(n->userData);
    if (kind == CAB_NOTIFY_COPY_FILE) return memfs::CreateOutput(std::string("/out/") + n->string1);
    if (kind == CAB_NOTIFY_CLOSE_FILE) {
        MemClose(n->handle);
        seen->files[n->string1] = *memfs::Get(std::string("/out/") + n->string1);
        seen->codecs.push_back({gReader->codec, memfs::AllocationCount()});
        seen->sizes.push_back({gReader->maxBlockSize, gReader->compressedBufferSize});
        return 1;
    }
    return 0;
}

// A folder of the given type holding `data`, encoded by our encoders.
RawFolder Folder(uint16_t typeCompress, const Bytes &data) {
    EncoderOptions options;
    options.method = CabCompMethod(typeCompress);
    options.windowBits = int(CabCompWindow(typeCompress));
    std::vector<EncodedBlock> blocks;
    std::string error;
    EXPECT_TRUE(EncodeFromMemory(EncoderForMethod(options.method), data.data(), data.size(), options, blocks, error)) << error;
    RawFolder folder{typeCompress, {}};
    for (auto &b : blocks) folder.blocks.push_back(RawBlock{b.data, uint16_t(b.uncompressedSize)});
    return folder;
}

Bytes Text(size_t n, int seed) {
    std::string s;
    while (s.size() < n) s += "line " + std::to_string(seed * 7919 + s.size() % 1000) + " of some text\n";
    return Bytes(s.begin(), s.begin() + n);
}

class ReaderCodecs : public ::testing::Test {
protected:
    void SetUp() override {
        memfs::Reset();
        gReader = MemReaderCreate(&error);
        ASSERT_NE(gReader, nullptr);
    }
    void TearDown() override { CabReaderDestroy(gReader); }
    bool Copy(const RawCabinet &c, const std::string &name = "a.cab") {
        memfs::Put("/c/" + name, Serialize(c));
        return CabReaderCopy(gReader, name.c_str(), "/c/", 0, Notify, nullptr, &seen);
    }
    CabError error{};
    Seen seen;
};

TEST_F(ReaderCodecs, BufferSizesPerCompressionType) {
    struct Case { uint16_t type; uint32_t compressed; };
    for (const Case &k : {Case{0x0000, 32768}, Case{0x0001, 32780}, Case{0x1002, 43008}, Case{0x1503, 38912}}) {
        RawCabinet c;
        Bytes data = Text(1000, k.type);
        c.folders.push_back(Folder(k.type, data));
        c.files.push_back({"f", 1000, 0, 0});
        seen = Seen();
        ASSERT_TRUE(Copy(c)) << std::hex << k.type << " error " << error.code;
        EXPECT_EQ(seen.files["f"], data);
        EXPECT_EQ(seen.sizes[0], std::make_pair(32768u, k.compressed)) << std::hex << k.type;
    }
}

TEST_F(ReaderCodecs, InstanceKeptForTheSameTypeReplacedForAnother) {
    Bytes a = Text(50000, 1), b = Text(40000, 2), d = Text(30000, 3);
    RawCabinet c;
    c.folders.push_back(Folder(0x1003, a));
    c.folders.push_back(Folder(0x1003, b));
    c.folders.push_back(Folder(0x0F03, d));
    c.files.push_back({"a", uint32_t(a.size()), 0, 0});
    c.files.push_back({"b", uint32_t(b.size()), 0, 1});
    c.files.push_back({"d", uint32_t(d.size()), 0, 2});
    ASSERT_TRUE(Copy(c)) << error.code;
    EXPECT_EQ(seen.files["a"], a);
    EXPECT_EQ(seen.files["b"], b);
    EXPECT_EQ(seen.files["d"], d);
    // Same type: the same instance, reset, and nothing allocated meanwhile.
    EXPECT_EQ(seen.codecs[0], seen.codecs[1]);
    // Another window: a new instance (with new allocations).
    EXPECT_GT(seen.codecs[2].second, seen.codecs[1].second);

    // The instance outlives the copy and serves the next one.
    int before = memfs::AllocationCount();
    seen = Seen();
    RawCabinet again;
    again.folders.push_back(Folder(0x0F03, d));
    again.files.push_back({"d", uint32_t(d.size()), 0, 0});
    ASSERT_TRUE(Copy(again, "b.cab"));
    EXPECT_EQ(seen.files["d"], d);
    EXPECT_LE(memfs::AllocationCount() - before, 3);   // format buffers only, no codec
}

TEST_F(ReaderCodecs, EveryMethodInOneCabinet) {
    std::vector<uint16_t> types = {0x0000, 0x0001, 0x0A02, 0x1502, 0x0F03, 0x1503};
    RawCabinet c;
    std::vector<Bytes> contents;
    for (size_t i = 0; i < types.size(); i++) {
        contents.push_back(Text(70000 + i * 1000, int(i)));
        c.folders.push_back(Folder(types[i], contents.back()));
        c.files.push_back({"f" + std::to_string(i), uint32_t(contents.back().size()), 0, uint16_t(i)});
    }
    ASSERT_TRUE(Copy(c)) << error.code;
    for (size_t i = 0; i < types.size(); i++) EXPECT_EQ(seen.files["f" + std::to_string(i)], contents[i]) << i;
}

TEST_F(ReaderCodecs, DamagedCompressedBlockFailsToDecompress) {
    for (uint16_t type : {uint16_t(0x0001), uint16_t(0x1002), uint16_t(0x1003)}) {
        RawCabinet c;
        Bytes data = Text(40000, 9);
        c.folders.push_back(Folder(type, data));
        // Without a checksum the damage reaches the decoder.
        for (auto &b : c.folders[0].blocks) {
            b.checksum = false;
            for (size_t i = 2; i < b.data.size(); i += 3) b.data[i] ^= 0x5A;
        }
        c.files.push_back({"f", uint32_t(data.size()), 0, 0});
        error = CabError{};
        seen = Seen();
        bool ok = Copy(c);
        if (ok) {
            EXPECT_NE(seen.files["f"], data) << std::hex << type;   // damage must not vanish silently
        } else {
            EXPECT_EQ(error.code, CAB_ERR_DECOMPRESS) << std::hex << type;
        }
    }
}

// MSZIP's window runs on from block to block and from folder to folder of
// the same instance, whatever buffers the reader decodes the blocks into:
// past a short block it still holds the older block's bytes, and a fresh
// instance starts from zeros.
TEST_F(ReaderCodecs, MszipWindowAcrossBlocksAndFolders) {
    using mszipt::BitWriter;
    const Bytes p = Pattern(32768, 1);
    auto block = [](BitWriter &w) { return RawBlock{w.Finish(), 0}; };
    RawCabinet c;
    RawFolder first{0x0001, {}};
    BitWriter stored;   // 32768 bytes, the window full, no BFINAL
    stored.Put(0, 1);
    stored.Put(0, 2);
    stored.Align();
    stored.Put(32768, 16);
    stored.Put(32768 ^ 0xFFFF, 16);
    first.blocks.push_back(block(stored));
    first.blocks.back().data.insert(first.blocks.back().data.end(), p.begin(), p.end());
    first.blocks.back().cbUncomp = 32768;
    BitWriter shortBlock;   // 5 bytes
    mszipt::Coder s = mszipt::FixedBlock(shortBlock, true);
    for (char ch : std::string("short")) s.Literal(uint8_t(ch));
    s.End();
    first.blocks.push_back(block(shortBlock));
    first.blocks.back().cbUncomp = 5;
    BitWriter back;   // 20 bytes from 32768 back: the short block, then the older one
    mszipt::Coder b = mszipt::FixedBlock(back, true);
    b.Match(20, 32768);
    b.End();
    first.blocks.push_back(block(back));
    first.blocks.back().cbUncomp = 20;
    c.folders.push_back(first);
    // The next folder of the same type refers back into the first one's
    // window; one of another type (a new instance) into zeros.
    for (uint16_t type : {uint16_t(0x0001), uint16_t(0x0F01)}) {
        BitWriter w;
        mszipt::Coder m = mszipt::FixedBlock(w, true);
        m.Match(10, 32768);
        m.End();
        c.folders.push_back(RawFolder{type, {block(w)}});
        c.folders.back().blocks[0].cbUncomp = 10;
    }
    c.files.push_back({"a", 32768 + 5 + 20, 0, 0});
    c.files.push_back({"b", 10, 0, 1});
    c.files.push_back({"c", 10, 0, 2});
    ASSERT_TRUE(Copy(c)) << error.code;
    Bytes window = {'s', 'h', 'o', 'r', 't'};
    window.insert(window.end(), p.begin() + 5, p.begin() + 20);
    Bytes a = p;
    a.insert(a.end(), window.begin(), window.begin() + 5);
    a.insert(a.end(), window.begin(), window.end());
    EXPECT_EQ(seen.files["a"], a);
    EXPECT_EQ(seen.files["b"], Bytes(window.begin(), window.begin() + 10));
    EXPECT_EQ(seen.files["c"], Bytes(10, 0));
}

}  // namespace
