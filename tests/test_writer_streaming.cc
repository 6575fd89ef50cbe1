// The writer reads a folder's input in slices and keeps only the encoder's
// window of it, and the compressed blocks of a folder larger than the
// grouping limit go to a temporary file: the cabinets must come out as they
// did when every folder's input and output were held whole. The expected
// digests were taken from cabinets built that way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/raw_cabinet.h"
#include "writer/cab_writer.h"

namespace {

// Text with runs of x86-like calls (so that LZX translates them), the
// repeats far apart enough to need the whole window.
std::vector<uint8_t> Compressible(size_t n, uint32_t seed) {
    static const char *words[] = {"installer ", "window ", "slice ", "the ", "of ", "payload\n",
                                  "match ", "frame ", "a ", "entry ", "encoder ", "set "};
    std::vector<uint8_t> v;
    v.reserve(n + 16);
    uint32_t x = seed * 2654435761u + 3;
    while (v.size() < n) {
        x = x * 1103515245u + 12345u;
        if ((x >> 10) % 7 == 0) {
            const uint32_t target = (x >> 4) & 0xFFFF;
            const uint8_t call[] = {0xE8, uint8_t(target), uint8_t(target >> 8), 0, 0, 0x90};
            v.insert(v.end(), call, call + sizeof call);
        } else {
            const char *w = words[(x >> 16) % 12];
            v.insert(v.end(), w, w + std::string(w).size());
        }
        if ((x >> 8) % 23 == 0) v.push_back(uint8_t(x >> 24));
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint8_t &b : v) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = uint8_t(x >> 32);
    }
    return v;
}

uint64_t Digest(const std::vector<CabWriterCabinet> &cabs) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const CabWriterCabinet &c : cabs)
        for (uint8_t b : c.bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

struct TempDir {
    std::string path;
    TempDir() {
        char dir[] = "/tmp/cabin-stream-XXXXXX";
        path = mkdtemp(dir) ? dir : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf " + path).c_str());
    }
};

// Small files grouped into folders, a file of several window lengths that
// makes a folder of its own, an incompressible one that is stored, and
// empty files between them; read from disk as `cabin create` reads them.
std::vector<CabWriterFile> WriteTree(const std::string &dir, size_t bigSize) {
    std::vector<CabWriterFile> files;
    auto add = [&](const std::string &name, std::vector<uint8_t> bytes) {
        CabWriterFile f;
        f.name = name;
        f.sourcePath = dir + "/" + std::to_string(files.size());
        f.sourceSize = bytes.size();
        FILE *out = std::fopen(f.sourcePath.c_str(), "wb");
        if (out) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        files.push_back(f);
    };
    for (uint32_t i = 0; i < 6; i++) add("a\\small" + std::to_string(i), Compressible(70000 + 9000 * i, i));
    add("a\\empty", {});
    add("big\\image", Compressible(bigSize, 99));
    add("b\\noise", Noise(200000, 5));
    add("b\\empty", {});
    for (uint32_t i = 0; i < 3; i++) add("b\\tail" + std::to_string(i), Compressible(50000, 20 + i));
    return files;
}

TEST(WriterStreaming, LargeFoldersComeOutAsWhenHeldWhole) {
    const struct {
        const char *method;
        int level;
        size_t bigSize;   // of the large file
        uint64_t digest;
    } cases[] = {
        {"none", 0, 3000000, 0x89a3d4cab0bfc224ull},
        {"mszip", 6, 7000000, 0xffc468f7060dba07ull},
        {"lzx", 3, 7000000, 0x4e7febe6f86754ebull},
        {"lzx:15", 7, 1500000, 0x8d9e9c313e8d2b8cull},
        {"quantum", 3, 7000000, 0x601b0eb679995fe4ull},
        {"quantum:12", 6, 1500000, 0xd8cb777fce49ca06ull},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method + std::string(" level ") + std::to_string(c.level));
        const std::vector<CabWriterFile> files = WriteTree(dir.path, c.bigSize);
        CabWriterOptions o;
        std::string error;
        ASSERT_TRUE(ParseMethod(c.method, o.encoder, error)) << error;
        o.encoder.level = c.level;
        o.maxFolderSize = 300000;
        o.threads = 2;
        std::vector<CabWriterCabinet> cabs;
        ASSERT_TRUE(BuildCabinets(files, o, "big.cab", cabs, error)) << error;
        ASSERT_EQ(cabs.size(), 1u);
        EXPECT_GE(ParseCabinet(cabs[0].bytes).folders.size(), 4u);
        EXPECT_EQ(Digest(cabs), c.digest) << std::hex << Digest(cabs);
    }
}

}  // namespace
