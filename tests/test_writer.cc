// The cabinet writer: header fields, checksums, reserve areas and sets of
// cabinets with split blocks and continued files, each checked against the
// layout rules and by extracting through the reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cabin/cab_reader.h"
#include "tests/support/memfs.h"
#include "tests/support/raw_cabinet.h"
#include "writer/cab_writer.h"

namespace {

// Deterministic bytes that stored and compressing methods alike keep intact.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        v[i] = uint8_t(x >> 24);
    }
    return v;
}

std::vector<CabWriterFile> Files(const std::vector<size_t> &sizes) {
    std::vector<CabWriterFile> files;
    for (size_t i = 0; i < sizes.size(); i++) {
        CabWriterFile f;
        f.name = "dir\\file" + std::to_string(i) + ".bin";
        f.data = Pattern(sizes[i], uint32_t(i));
        f.date = uint16_t(((2024 - 1980) << 9) | (5 << 5) | 17);
        f.time = uint16_t((13 << 11) | (14 << 5) | 15);
        f.attribs = uint16_t(0x20 | (i % 2 ? CAB_ATTR_READONLY : 0));
        files.push_back(std::move(f));
    }
    return files;
}

CabWriterOptions Stored() {
    CabWriterOptions o;
    o.encoder.method = CAB_COMP_NONE;
    return o;
}

std::vector<CabWriterCabinet> Build(const std::vector<CabWriterFile> &files, const CabWriterOptions &o) {
    std::vector<CabWriterCabinet> cabs;
    std::string error;
    EXPECT_TRUE(BuildCabinets(files, o, "set.cab", cabs, error)) << error;
    return cabs;
}

void ExpectExtractsTo(const std::vector<CabWriterCabinet> &cabs, const std::vector<CabWriterFile> &files) {
    memfs::Reset();
    SetExtraction x = ExtractCabinetSet(cabs);
    ASSERT_TRUE(x.ok) << "reader error " << x.error.code;
    ASSERT_EQ(files.size(), x.files.size());
    for (const CabWriterFile &f : files) {
        auto it = x.files.find(f.name);
        ASSERT_NE(it, x.files.end()) << f.name;
        EXPECT_TRUE(it->second == f.data) << f.name;
    }
}

// The rules every cabinet of a set keeps, whatever its contents.
void ExpectSetLayout(const std::vector<CabWriterCabinet> &cabs, const CabWriterOptions &o) {
    for (size_t k = 0; k < cabs.size(); k++) {
        SCOPED_TRACE("cabinet " + std::to_string(k));
        const std::vector<uint8_t> &b = cabs[k].bytes;
        if (o.maxCabinetSize) {
            EXPECT_LE(b.size(), o.maxCabinetSize);
        }
        ParsedCabinet p = ParseCabinet(b);
        EXPECT_EQ(p.version, 0x0103);
        EXPECT_EQ(p.cbCabinet, b.size());
        EXPECT_EQ(p.setID, o.setID);
        EXPECT_EQ(p.iCabinet, k);
        EXPECT_EQ(bool(p.flags & CAB_FLAG_PREV_CABINET), k > 0);
        EXPECT_EQ(bool(p.flags & CAB_FLAG_NEXT_CABINET), k + 1 < cabs.size());
        if (k > 0) {
            EXPECT_EQ(p.prev, cabs[k - 1].name);
        }
        if (k + 1 < cabs.size()) {
            EXPECT_EQ(p.next, cabs[k + 1].name);
        }
        for (const ParsedFolder &f : p.folders)
            for (const ParsedBlock &blk : f.blocks) {
                EXPECT_EQ(blk.csum, o.checksums ? BlockChecksum(b, p, blk) : 0u);
            }
        // Continued entries: from the previous cabinet at the head of the
        // table, into the next one at its end; a continued folder 0 holds
        // no file that begins in this cabinet.
        bool fromPrev = false;
        size_t i = 0;
        for (; i < p.files.size() && (p.files[i].iFolder & 0xFFFD) == 0xFFFD; i++) fromPrev = true;
        bool toNext = false;
        for (; i < p.files.size(); i++) {
            uint16_t f = p.files[i].iFolder;
            EXPECT_NE(f, CAB_FOLDER_CONTINUED_FROM_PREV) << p.files[i].name;
            EXPECT_NE(f, CAB_FOLDER_CONTINUED_BOTH) << p.files[i].name;
            EXPECT_TRUE(f == CAB_FOLDER_CONTINUED_TO_NEXT || !toNext)
                << "entry after a continued one: " << p.files[i].name;
            if (f == CAB_FOLDER_CONTINUED_TO_NEXT) toNext = true;
            EXPECT_FALSE(fromPrev && f == 0) << "file begins in continued folder 0: " << p.files[i].name;
            if (f < 0xFFFD) {
                EXPECT_LT(f, p.cFolders);
            }
        }
        if (k > 0) {
            ParsedCabinet prev = ParseCabinet(cabs[k - 1].bytes);
            bool prevContinues = !prev.files.empty() && prev.files.back().iFolder >= 0xFFFE;
            EXPECT_EQ(fromPrev, prevContinues);
            if (prevContinues) {
                EXPECT_EQ(prev.folders.back().typeCompress, p.folders.front().typeCompress);
            }
        }
    }
}

int CountSplitBlocks(const std::vector<CabWriterCabinet> &cabs) {
    int n = 0;
    for (const auto &c : cabs) {
        ParsedCabinet p = ParseCabinet(c.bytes);
        for (const ParsedFolder &f : p.folders)
            for (const ParsedBlock &b : f.blocks) n += b.cbUncomp == 0;
    }
    return n;
}

TEST(Writer, SingleCabinetHeaderAndBlocks) {
    std::vector<CabWriterFile> files = Files({100, 0, 70000, 32768, 3});
    CabWriterOptions o = Stored();
    o.setID = 0x4242;
    auto cabs = Build(files, o);
    ASSERT_EQ(cabs.size(), 1u);
    EXPECT_EQ(cabs[0].name, "set.cab");
    ParsedCabinet p = ParseCabinet(cabs[0].bytes);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.cFolders, 1);
    EXPECT_EQ(p.cFiles, 5);
    EXPECT_EQ(p.folders[0].typeCompress, CAB_COMP_NONE);
    EXPECT_EQ(p.folders[0].cCFData, 4);   // 102871 bytes in blocks of 32768
    uint32_t offset = 0;
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(p.files[i].name, files[i].name);
        EXPECT_EQ(p.files[i].cbFile, files[i].data.size());
        EXPECT_EQ(p.files[i].uoff, offset);
        EXPECT_EQ(p.files[i].iFolder, 0);
        EXPECT_EQ(p.files[i].date, files[i].date);
        EXPECT_EQ(p.files[i].time, files[i].time);
        EXPECT_EQ(p.files[i].attribs, files[i].attribs);
        offset += uint32_t(files[i].data.size());
    }
    ExpectSetLayout(cabs, o);
    ExpectExtractsTo(cabs, files);
}

TEST(Writer, EmptyInputAndOnlyEmptyFiles) {
    auto none = Build({}, Stored());
    ASSERT_EQ(none.size(), 1u);
    ParsedCabinet p = ParseCabinet(none[0].bytes);
    EXPECT_EQ(p.cFiles, 0);
    EXPECT_EQ(p.cFolders, 0);
    ExpectExtractsTo(none, {});

    // Empty files still need a folder index the reader accepts.
    std::vector<CabWriterFile> empty = Files({0, 0});
    auto cabs = Build(empty, Stored());
    p = ParseCabinet(cabs[0].bytes);
    EXPECT_EQ(p.cFolders, 1);
    EXPECT_EQ(p.folders[0].cCFData, 0);
    ExpectExtractsTo(cabs, empty);
}

TEST(Writer, ReserveAreasAndChecksumsOff) {
    std::vector<CabWriterFile> files = Files({5000, 40000});
    struct Case { uint16_t header; uint8_t folder, data; bool force, checksums; };
    for (Case c : {Case{0, 0, 0, true, true}, Case{10, 3, 5, false, true}, Case{0, 0, 7, false, false},
                   Case{300, 255, 255, false, true}}) {
        SCOPED_TRACE(std::to_string(c.header) + "/" + std::to_string(c.folder) + "/" + std::to_string(c.data));
        CabWriterOptions o = Stored();
        o.reserveHeader = c.header;
        o.reserveFolder = c.folder;
        o.reserveData = c.data;
        o.forceReserveFlag = c.force;
        o.checksums = c.checksums;
        o.reserveFill = 0xA5;
        auto cabs = Build(files, o);
        ParsedCabinet p = ParseCabinet(cabs[0].bytes);
        EXPECT_TRUE(p.flags & CAB_FLAG_RESERVE_PRESENT);
        EXPECT_EQ(p.cbCFHeader, c.header);
        EXPECT_EQ(p.cbCFFolder, c.folder);
        EXPECT_EQ(p.cbCFData, c.data);
        if (c.header) {
            EXPECT_EQ(cabs[0].bytes[40], 0xA5);
        }
        ExpectSetLayout(cabs, o);
        ExpectExtractsTo(cabs, files);
    }
}

TEST(Writer, FlippedDataByteFailsTheChecksum) {
    std::vector<CabWriterFile> files = Files({1000});
    auto cabs = Build(files, Stored());
    ParsedCabinet p = ParseCabinet(cabs[0].bytes);
    cabs[0].bytes[p.folders[0].blocks[0].headerAt + 8 + 500] ^= 1;
    memfs::Reset();
    SetExtraction x = ExtractCabinetSet(cabs);
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.error.code, CAB_ERR_CORRUPT);
}

TEST(Writer, SetsKeepEveryCabinetWithinItsLimit) {
    struct Case {
        std::vector<size_t> sizes;
        uint32_t max;
        bool split;
        uint8_t reserveData;
    };
    const Case cases[] = {
        {{150000}, 40000, true, 0},                       // one file through several cabinets
        {{150000}, 40000, false, 0},
        {{10000, 30000, 5000, 60000, 0, 7, 45000}, 30000, true, 0},
        {{10000, 30000, 5000, 60000, 0, 7, 45000}, 40000, false, 6},
        {std::vector<size_t>(200, 700), 20000, true, 0},  // many small files per block
        {{1, 2, 3, 100000, 0}, 50000, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("max " + std::to_string(c.max) + (c.split ? " split" : " whole"));
        std::vector<CabWriterFile> files = Files(c.sizes);
        CabWriterOptions o = Stored();
        o.maxCabinetSize = c.max;
        o.splitBlocks = c.split;
        o.reserveData = c.reserveData;
        o.setID = 777;
        auto cabs = Build(files, o);
        EXPECT_GE(cabs.size(), 3u);
        if (!c.split) {
            EXPECT_EQ(CountSplitBlocks(cabs), 0);
        }
        ExpectSetLayout(cabs, o);
        ExpectExtractsTo(cabs, files);
    }
}

TEST(Writer, SplitBlockPiecesAndContinuedEntries) {
    std::vector<CabWriterFile> files = Files({20000, 30000, 20000});
    CabWriterOptions o = Stored();
    o.maxCabinetSize = 40000;
    auto cabs = Build(files, o);
    ASSERT_EQ(cabs.size(), 2u);
    EXPECT_EQ(cabs[1].name, "set2.cab");
    ParsedCabinet a = ParseCabinet(cabs[0].bytes), b = ParseCabinet(cabs[1].bytes);
    // The second block straddles the boundary: a first piece with cbUncomp
    // 0, a second piece with the whole block's size, 32768 bytes in all.
    const ParsedBlock &first = a.folders.back().blocks.back();
    const ParsedBlock &second = b.folders.front().blocks.front();
    EXPECT_EQ(first.cbUncomp, 0);
    EXPECT_EQ(second.cbUncomp, 32768);
    EXPECT_EQ(first.cbData + second.cbData, 32768);
    EXPECT_EQ(a.cbCabinet, 40000u);
    // Files 1 and 2 begin in the first cabinet (file 2 inside the split
    // block) and end in the second: last in the first table, first in the
    // second, in the same order.
    ASSERT_EQ(a.files.size(), 3u);
    EXPECT_EQ(a.files[0].iFolder, 0);
    EXPECT_EQ(a.files[1].iFolder, CAB_FOLDER_CONTINUED_TO_NEXT);
    EXPECT_EQ(a.files[2].iFolder, CAB_FOLDER_CONTINUED_TO_NEXT);
    ASSERT_EQ(b.files.size(), 2u);
    EXPECT_EQ(b.files[0].name, files[1].name);
    EXPECT_EQ(b.files[0].iFolder, CAB_FOLDER_CONTINUED_FROM_PREV);
    EXPECT_EQ(b.files[0].uoff, 20000u);
    EXPECT_EQ(b.files[1].name, files[2].name);
    EXPECT_EQ(b.files[1].iFolder, CAB_FOLDER_CONTINUED_FROM_PREV);
    EXPECT_EQ(b.files[1].uoff, 50000u);
    ExpectSetLayout(cabs, o);
    ExpectExtractsTo(cabs, files);
}

TEST(Writer, FolderSizeLimitStartsNewFolders) {
    std::vector<CabWriterFile> files = Files({40000, 40000, 40000, 10});
    CabWriterOptions o = Stored();
    o.maxFolderSize = 50000;
    auto cabs = Build(files, o);
    ParsedCabinet p = ParseCabinet(cabs[0].bytes);
    EXPECT_EQ(p.cFolders, 3);
    EXPECT_EQ(p.files[3].iFolder, 2);
    EXPECT_EQ(p.files[3].uoff, 40000u);
    ExpectExtractsTo(cabs, files);
}

TEST(Writer, RefusesWhatCannotBeWritten) {
    struct Case { std::vector<CabWriterFile> files; uint32_t max; const char *message; };
    CabWriterFile longName;
    longName.name = std::string(256, 'x');
    CabWriterFile noName;
    noName.name = "";
    std::vector<CabWriterFile> many(65536);
    for (size_t i = 0; i < many.size(); i++) many[i].name = "f" + std::to_string(i);
    const Case cases[] = {
        {{longName}, 0, "1 to 255 bytes"},
        {{noName}, 0, "1 to 255 bytes"},
        {Files({100}), 60, "too small"},
        {Files({100000}), 2000, "too small"},
        {many, 0, "65535"},
    };
    for (const Case &c : cases) {
        CabWriterOptions o = Stored();
        o.maxCabinetSize = c.max;
        std::vector<CabWriterCabinet> cabs;
        std::string error;
        EXPECT_FALSE(BuildCabinets(c.files, o, "x.cab", cabs, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(Writer, SetNames) {
    EXPECT_EQ(CabinetSetName("OUT.cab", 0), "OUT.cab");
    EXPECT_EQ(CabinetSetName("OUT.cab", 1), "OUT2.cab");
    EXPECT_EQ(CabinetSetName("OUT.cab", 11), "OUT12.cab");
    EXPECT_EQ(CabinetSetName("OUT", 1), "OUT2");
    EXPECT_EQ(CabinetSetName(".cab", 1), ".cab2");
    EXPECT_EQ(CabinetSetName("a.b.cab", 2), "a.b3.cab");
}

}  // namespace

namespace {

// Text-like bytes that compress, so that compressed blocks vary in size.
std::vector<uint8_t> Words(size_t n, uint32_t seed) {
    static const char *words[] = {"cabinet ", "folder ", "block ", "the ", "of ", "data\n", "split ",
                                  "stream ", "a ", "file ", "reserve ", "set "};
    std::vector<uint8_t> v;
    uint32_t x = seed * 2654435761u + 7;
    while (v.size() < n) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) % 12];
        v.insert(v.end(), w, w + std::strlen(w));
        if ((x >> 8) % 17 == 0) v.push_back(uint8_t(x >> 24));
    }
    v.resize(n);
    return v;
}

TEST(Writer, RandomSetsKeepTheirLayoutAndRoundTrip) {
    uint32_t x = 12345;
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<CabWriterFile> files;
        size_t count = 1 + next(30);
        for (size_t i = 0; i < count; i++) {
            CabWriterFile f;
            f.name = "r" + std::to_string(round) + "\\" + std::string(1 + next(40), 'n') + std::to_string(i);
            size_t size = next(4) == 0 ? 0 : next(3) == 0 ? next(120000) : next(9000);
            f.data = next(2) ? Words(size, uint32_t(i + 100 * round)) : Pattern(size, uint32_t(i));
            files.push_back(std::move(f));
        }
        CabWriterOptions o;
        o.encoder.method = next(2) ? CAB_COMP_NONE : CAB_COMP_MSZIP;
        o.maxCabinetSize = 34000 + next(60000);
        o.splitBlocks = next(4) != 0;
        if (!o.splitBlocks) o.maxCabinetSize += 34000;
        o.reserveData = uint8_t(next(3) == 0 ? next(20) : 0);
        o.reserveFolder = uint8_t(next(3) == 0 ? next(20) : 0);
        o.reserveHeader = uint16_t(next(3) == 0 ? next(100) : 0);
        o.checksums = next(5) != 0;
        o.maxFolderSize = next(3) == 0 ? 20000 + next(100000) : 0;
        o.setID = uint16_t(next(65536));
        SCOPED_TRACE("method " + std::to_string(o.encoder.method) + " max " + std::to_string(o.maxCabinetSize));
        auto cabs = Build(files, o);
        ExpectSetLayout(cabs, o);
        ExpectExtractsTo(cabs, files);
    }
}

// Every method through a set, so that folders are cut at cabinet
// boundaries and re-encoded with the real encoders.
TEST(Writer, EveryMethodThroughASet) {
    std::vector<CabWriterFile> files;
    for (int i = 0; i < 8; i++) {
        CabWriterFile f;
        f.name = "m\\file" + std::to_string(i);
        f.data = Words(3000 + 6000 * i, uint32_t(i));
        files.push_back(std::move(f));
    }
    for (const char *method : {"mszip", "quantum:15", "lzx:16"}) {
        SCOPED_TRACE(method);
        CabWriterOptions o;
        std::string error;
        ASSERT_TRUE(ParseMethod(method, o.encoder, error)) << error;
        o.maxCabinetSize = 16000;
        std::vector<CabWriterCabinet> cabs;
        if (!BuildCabinets(files, o, "set.cab", cabs, error)) {
            EXPECT_NE(error.find("not available"), std::string::npos) << error;
            continue;
        }
        EXPECT_GE(cabs.size(), 2u);
        EXPECT_GE(CountSplitBlocks(cabs), 1);
        ExpectSetLayout(cabs, o);
        for (const auto &c : cabs) EXPECT_EQ(ParseCabinet(c.bytes).folders.front().typeCompress, EncoderTypeCompress(o.encoder));
        ExpectExtractsTo(cabs, files);
    }
}

}  // namespace

namespace {

// A sink that keeps what it is given, and fails on a chosen cabinet.
struct SinkLog {
    std::vector<CabWriterCabinet> got;
    std::vector<uint8_t> spool;
    size_t failAt = SIZE_MAX;
};

bool PutAt(std::vector<uint8_t> &to, uint64_t offset, const uint8_t *bytes, size_t size) {
    if (to.size() < offset + size) to.resize(offset + size);
    std::copy(bytes, bytes + size, to.begin() + offset);
    return true;
}

CabWriterSink LogSink(SinkLog &log) {
    CabWriterSink s;
    s.context = &log;
    s.begin = [](void *c, uint32_t, const std::string &name, std::string &error) {
        auto *log = static_cast<SinkLog *>(c);
        if (log->got.size() == log->failAt) {
            error = "disk full";
            return false;
        }
        log->got.push_back({name, {}});
        return true;
    };
    s.write = [](void *c, uint64_t offset, const uint8_t *bytes, size_t size, std::string &) {
        return PutAt(static_cast<SinkLog *>(c)->got.back().bytes, offset, bytes, size);
    };
    s.finish = [](void *c, uint64_t size, std::string &) {
        return static_cast<SinkLog *>(c)->got.back().bytes.size() == size;
    };
    s.spoolWrite = [](void *c, uint64_t offset, const uint8_t *bytes, size_t size, std::string &) {
        return PutAt(static_cast<SinkLog *>(c)->spool, offset, bytes, size);
    };
    s.spoolRead = [](void *c, uint64_t offset, uint8_t *bytes, size_t size, std::string &) {
        const std::vector<uint8_t> &spool = static_cast<SinkLog *>(c)->spool;
        std::copy(spool.begin() + offset, spool.begin() + offset + size, bytes);
        return true;
    };
    return s;
}

TEST(Writer, HandsCabinetsOverOneByOne) {
    std::vector<CabWriterFile> files = Files({70000, 5, 90000, 0, 40000});
    CabWriterOptions o = Stored();
    o.maxCabinetSize = 45000;
    std::vector<CabWriterCabinet> whole = Build(files, o);
    SinkLog log;
    std::string error;
    ASSERT_TRUE(BuildCabinetsTo(files, o, "set.cab", LogSink(log), error)) << error;
    ASSERT_EQ(log.got.size(), whole.size());
    for (size_t k = 0; k < whole.size(); k++) {
        EXPECT_EQ(log.got[k].name, whole[k].name);
        EXPECT_TRUE(log.got[k].bytes == whole[k].bytes) << k;
    }
    SinkLog failing;
    failing.failAt = 1;
    EXPECT_FALSE(BuildCabinetsTo(files, o, "set.cab", LogSink(failing), error));
    EXPECT_EQ(error, "disk full");
    EXPECT_EQ(failing.got.size(), 1u);
}

TEST(Writer, ReadsContentsFromSourceFiles) {
    char dir[] = "/tmp/cabin-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::vector<CabWriterFile> inMemory = Files({50000, 0, 3000, 70000});
    std::vector<CabWriterFile> onDisk = inMemory;
    for (size_t i = 0; i < onDisk.size(); i++) {
        onDisk[i].sourcePath = std::string(dir) + "/f" + std::to_string(i);
        onDisk[i].sourceSize = onDisk[i].data.size();
        FILE *f = std::fopen(onDisk[i].sourcePath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!onDisk[i].data.empty()) std::fwrite(onDisk[i].data.data(), 1, onDisk[i].data.size(), f);
        std::fclose(f);
        onDisk[i].data.clear();
    }
    for (uint32_t max : {0u, 40000u}) {
        CabWriterOptions o = Stored();
        o.maxCabinetSize = max;
        auto fromDisk = Build(onDisk, o), fromMemory = Build(inMemory, o);
        ASSERT_EQ(fromDisk.size(), fromMemory.size());
        for (size_t k = 0; k < fromDisk.size(); k++) EXPECT_TRUE(fromDisk[k].bytes == fromMemory[k].bytes);
        ExpectExtractsTo(fromDisk, inMemory);
    }
    // A file that no longer matches its size, or is gone, fails the build.
    std::vector<CabWriterCabinet> cabs;
    std::string error;
    onDisk[2].sourceSize = 2999;
    EXPECT_FALSE(BuildCabinets(onDisk, Stored(), "x.cab", cabs, error));
    EXPECT_NE(error.find("changed size"), std::string::npos) << error;
    onDisk[2].sourceSize = 3001;
    EXPECT_FALSE(BuildCabinets(onDisk, Stored(), "x.cab", cabs, error));
    EXPECT_NE(error.find("changed size"), std::string::npos) << error;
    onDisk[2].sourcePath += ".gone";
    EXPECT_FALSE(BuildCabinets(onDisk, Stored(), "x.cab", cabs, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace

namespace {

TEST(Writer, WriteCabinetsKeepsAnEarlierSetOnFailure) {
    char dir[] = "/tmp/cabin-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    std::vector<CabWriterFile> files = Files({60000, 60000});
    CabWriterOptions o = Stored();
    o.maxCabinetSize = 45000;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(WriteCabinets(files, o, d + "/out.cab", &written, error)) << error;
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1], d + "/out2.cab");
    std::vector<CabWriterCabinet> cabs;
    ASSERT_TRUE(BuildCabinets(files, o, "out.cab", cabs, error)) << error;
    FILE *f = std::fopen(written[0].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> first(cabs[0].bytes.size() + 1);
    first.resize(std::fread(first.data(), 1, first.size(), f));
    std::fclose(f);
    EXPECT_TRUE(first == cabs[0].bytes);

    // The second cabinet cannot be written: nothing of the new set stays,
    // and the earlier one is as it was.
    ASSERT_EQ(mkdir((d + "/out2.cab.part").c_str(), 0755), 0);
    std::vector<CabWriterFile> other = Files({100000, 1});
    EXPECT_FALSE(WriteCabinets(other, o, d + "/out.cab", nullptr, error));
    EXPECT_NE(error.find("out2.cab"), std::string::npos) << error;
    f = std::fopen(written[0].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> again(first.size() + 1);
    again.resize(std::fread(again.data(), 1, again.size(), f));
    std::fclose(f);
    EXPECT_TRUE(again == first);
    struct stat st;
    EXPECT_NE(stat((d + "/out.cab.part").c_str(), &st), 0);
    std::system(("rm -rf " + d).c_str());
}

// What a signal handler removes mid-set: every cabinet begun, whatever the
// base name looks like (the handler rebuilds the names of the set itself).
struct PartialProbe {
    std::string dir;
    bool removed = false;
    std::vector<std::string> before, after;
};

std::vector<std::string> ListCabinets(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.' || std::strlen(e->d_name) > 2) names.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveMidSet(void *context, uint64_t) {
    auto *probe = static_cast<PartialProbe *>(context);
    if (probe->removed) return;
    std::vector<std::string> names = ListCabinets(probe->dir);
    if (names.size() < 3) return;
    probe->removed = true;
    probe->before = names;
    RemovePartialCabinets();
    probe->after = ListCabinets(probe->dir);
}

TEST(Writer, RemovePartialCabinetsFindsEveryCabinetBegun) {
    char dir[] = "/tmp/cabin-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const struct { const char *base, *third; } cases[] = {
        {"out.cab", "out3.cab.part"}, {"out", "out3.part"}, {"a.b.cab", "a.b3.cab.part"}, {".cab", ".cab3.part"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        std::vector<CabWriterFile> files = Files(std::vector<size_t>(12, 30000));
        CabWriterOptions o = Stored();
        o.maxCabinetSize = 20000;
        o.maxFolderSize = 30000;   // cabinets are handed over while later folders are encoded
        PartialProbe probe;
        probe.dir = d;
        o.encoder.progress = RemoveMidSet;
        o.encoder.progressContext = &probe;
        std::string error;
        EXPECT_FALSE(WriteCabinets(files, o, d + "/" + c.base, nullptr, error));
        ASSERT_TRUE(probe.removed);
        EXPECT_NE(std::find(probe.before.begin(), probe.before.end(), c.third), probe.before.end());
        EXPECT_TRUE(probe.after.empty()) << probe.after.front();
        EXPECT_TRUE(ListCabinets(d).empty());
    }
    // Outside a set being written it does nothing.
    FILE *f = std::fopen((d + "/out.cab.part").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    RemovePartialCabinets();
    EXPECT_EQ(ListCabinets(d), std::vector<std::string>{"out.cab.part"});
    std::system(("rm -rf " + d).c_str());
}

}  // namespace

namespace {

// Every file of a folder in one cabinet follows the one before in the
// folder's stream, and the last ends where the folder's blocks end.
void ExpectFolderStreams(const std::vector<uint8_t> &cab) {
    ParsedCabinet p = ParseCabinet(cab);
    for (size_t folder = 0; folder < p.folders.size(); folder++) {
        uint64_t stream = 0, end = 0;
        for (const ParsedBlock &b : p.folders[folder].blocks) stream += b.cbUncomp;
        for (const ParsedFile &f : p.files) {
            if (f.iFolder != folder) continue;
            EXPECT_EQ(f.uoff, end) << f.name;
            end = uint64_t(f.uoff) + f.cbFile;
        }
        EXPECT_EQ(end, stream) << "folder " << folder;
    }
}

// Text in long stretches, with an incompressible file between them.
std::vector<CabWriterFile> MixedFiles() {
    std::vector<CabWriterFile> files;
    const size_t sizes[] = {90000, 70000, 5000, 0, 120000, 40000, 20000, 60000};
    for (size_t i = 0; i < std::size(sizes); i++) {
        CabWriterFile f;
        f.name = "mix\\f" + std::to_string(i);
        f.data = i == 1 || i == 6 ? Pattern(sizes[i], uint32_t(i)) : Words(sizes[i], uint32_t(i));
        files.push_back(std::move(f));
    }
    return files;
}

// Folders encoded on several threads land in the cabinets exactly as on
// one, in single cabinets with several folders and in sets.
TEST(Writer, ThreadsGiveTheSameCabinets) {
    const std::vector<CabWriterFile> files = MixedFiles();
    const struct { const char *method; uint32_t maxCabinet; } cases[] = {
        {"mszip", 0}, {"lzx:16", 0}, {"quantum:15", 0}, {"mszip", 30000}, {"lzx:16", 25000}, {"none", 50000},
        {"quantum:15", 60000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " max " + std::to_string(c.maxCabinet));
        CabWriterOptions o;
        std::string error;
        ASSERT_TRUE(ParseMethod(c.method, o.encoder, error)) << error;
        o.maxCabinetSize = c.maxCabinet;
        o.maxFolderSize = 100000;   // several folders
        o.threads = 1;
        const std::vector<CabWriterCabinet> one = Build(files, o);
        ASSERT_FALSE(one.empty());
        if (c.maxCabinet == 0) {
            ASSERT_EQ(one.size(), 1u);
            EXPECT_GE(ParseCabinet(one[0].bytes).folders.size(), 4u);
            ExpectFolderStreams(one[0].bytes);
        } else {
            EXPECT_GE(one.size(), 3u);
            EXPECT_GE(CountSplitBlocks(one), 1);
        }
        ExpectSetLayout(one, o);
        ExpectExtractsTo(one, files);
        for (unsigned threads : {2u, 3u, 8u}) {
            o.threads = threads;
            const std::vector<CabWriterCabinet> many = Build(files, o);
            ASSERT_EQ(many.size(), one.size()) << threads << " threads";
            for (size_t k = 0; k < one.size(); k++) EXPECT_TRUE(many[k].bytes == one[k].bytes) << threads << " threads, cabinet " << k;
        }
    }
}

// A file a trial compression cannot shrink goes into a stored folder of its
// own, whatever the method; small ones stay in the method's folders.
TEST(Writer, IncompressibleFilesGetStoredFolders) {
    const std::vector<CabWriterFile> files = MixedFiles();
    for (const char *method : {"mszip", "quantum:15", "lzx:16"}) {
        SCOPED_TRACE(method);
        for (bool store : {true, false}) {
            CabWriterOptions o;
            std::string error;
            ASSERT_TRUE(ParseMethod(method, o.encoder, error)) << error;
            o.storeIncompressible = store;
            const std::vector<CabWriterCabinet> cabs = Build(files, o);
            ASSERT_EQ(cabs.size(), 1u);
            ParsedCabinet p = ParseCabinet(cabs[0].bytes);
            for (const ParsedFile &f : p.files) {
                const uint16_t type = p.folders.at(f.iFolder).typeCompress;
                const bool alone = std::count_if(p.files.begin(), p.files.end(),
                                                 [&](const ParsedFile &g) { return g.iFolder == f.iFolder; }) == 1;
                if (store && f.name == "mix\\f1") {
                    EXPECT_EQ(type, CAB_COMP_NONE);
                    EXPECT_TRUE(alone);
                } else {
                    EXPECT_EQ(type, EncoderTypeCompress(o.encoder)) << f.name;
                }
            }
            ExpectFolderStreams(cabs[0].bytes);
            ExpectExtractsTo(cabs, files);
        }
    }
}

// A small incompressible file is stored only where that ends no folder of
// compressible files: at either end, or beside a stored file; between
// compressible files it stays in their folder. Letters: W compressible,
// S incompressible of 40000 bytes, s of 8000, t of 2000 (too small for a
// trial, which counts as compressible); the expectation marks each
// stored file with 1.
TEST(Writer, SmallIncompressibleFilesAreStoredWhereNoFolderEnds) {
    const struct {
        const char *files;
        const char *stored;
    } cases[] = {
        {"WsW", "000"}, {"sW", "10"}, {"Ws", "01"}, {"WSsW", "0110"}, {"Wts", "001"},
        {"WssW", "0000"}, {"WsSsW", "01110"}, {"WtW", "000"}, {"tsW", "000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files);
        std::vector<CabWriterFile> files;
        for (const char *k = c.files; *k; k++) {
            CabWriterFile f;
            const uint32_t seed = uint32_t(files.size());
            f.name = "f" + std::to_string(seed);
            f.data = *k == 'W' ? Words(20000, seed) : Pattern(*k == 'S' ? 40000 : *k == 's' ? 8000 : 2000, seed);
            files.push_back(std::move(f));
        }
        CabWriterOptions o;
        const std::vector<CabWriterCabinet> cabs = Build(files, o);
        ParsedCabinet p = ParseCabinet(cabs[0].bytes);
        std::string stored;
        for (const ParsedFile &e : p.files) stored += p.folders.at(e.iFolder).typeCompress == CAB_COMP_NONE ? '1' : '0';
        EXPECT_EQ(stored, c.stored);
        ExpectExtractsTo(cabs, files);
    }
}

// An incompressible file that recurs, not quite the same, within the
// method's window stays in the method's folder with its near copy, which
// that window matches; one that recurs only beyond the window, or does not
// recur, is stored.
TEST(Writer, RepeatedIncompressibleFilesStayWithinTheWindow) {
    std::vector<CabWriterFile> files = Files({0, 0, 0, 0});
    files[0].data = Pattern(100000, 7);
    files[1].data = Words(20000, 3);
    files[2].data = files[0].data;
    files[2].data[0] ^= 1;
    files[3].data = Pattern(100000, 8);
    const struct { const char *method; std::vector<size_t> stored; } cases[] = {
        {"mszip", {0, 2, 3}},
        {"lzx:15", {0, 2, 3}},
        {"lzx", {3}},
        {"quantum", {3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        CabWriterOptions o;
        std::string error;
        ASSERT_TRUE(ParseMethod(c.method, o.encoder, error)) << error;
        o.encoder.level = CabMethodOf(o.encoder.method)->levelLowest + 1;
        const std::vector<CabWriterCabinet> cabs = Build(files, o);
        ASSERT_EQ(cabs.size(), 1u);
        ParsedCabinet p = ParseCabinet(cabs[0].bytes);
        std::vector<size_t> stored;
        for (size_t i = 0; i < p.files.size(); i++)
            if (p.folders.at(p.files[i].iFolder).typeCompress == CAB_COMP_NONE) stored.push_back(i);
        EXPECT_EQ(stored, c.stored);
        ExpectExtractsTo(cabs, files);
        o.storeIncompressible = false;
        EXPECT_LE(cabs[0].bytes.size(), Build(files, o)[0].bytes.size() * 102 / 100);
    }
}

// Copies of an incompressible file share the stored folder of the first,
// whatever the method: their entries follow its entry at its offset, and
// the cabinet holds the bytes once. A file of the same size with other
// bytes is no copy. In a set a copy could fall into a later cabinet than
// the data, so there each copy is stored on its own (where the method's
// window cannot reach it).
TEST(Writer, CopiesOfIncompressibleFilesShareTheirStoredData) {
    std::vector<CabWriterFile> files = Files({0, 0, 0, 0, 0});
    files[0].data = Pattern(100000, 7);
    files[1].data = Words(20000, 3);
    files[2].data = files[0].data;
    files[3].data = Pattern(100000, 8);
    files[4].data = files[0].data;
    const struct {
        const char *method;
        uint32_t maxCabinetSize;
        bool shared;
    } cases[] = {{"mszip", 0, true}, {"lzx", 0, true}, {"quantum", 0, true}, {"mszip", 1 << 20, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.shared ? "" : ", set"));
        CabWriterOptions o;
        std::string error;
        ASSERT_TRUE(ParseMethod(c.method, o.encoder, error)) << error;
        o.maxCabinetSize = c.maxCabinetSize;
        const std::vector<CabWriterCabinet> cabs = Build(files, o);
        ASSERT_EQ(cabs.size(), 1u);
        ParsedCabinet p = ParseCabinet(cabs[0].bytes);
        std::vector<ParsedFile> entry;   // by file
        for (const CabWriterFile &f : files)
            for (const ParsedFile &e : p.files)
                if (e.name == f.name) entry.push_back(e);
        ASSERT_EQ(entry.size(), files.size());
        for (size_t i : {0, 2, 3, 4}) EXPECT_EQ(p.folders.at(entry[i].iFolder).typeCompress, CAB_COMP_NONE) << i;
        EXPECT_NE(p.folders.at(entry[1].iFolder).typeCompress, CAB_COMP_NONE);
        for (size_t i : {2, 4}) {
            EXPECT_EQ(entry[i].iFolder == entry[0].iFolder, c.shared) << i;
            EXPECT_EQ(entry[i].uoff, 0u) << i;
        }
        EXPECT_NE(entry[3].iFolder, entry[0].iFolder);
        EXPECT_EQ(p.cFolders, c.shared ? 3 : 5);
        if (c.shared) {
            EXPECT_LT(cabs[0].bytes.size(), 2 * 100000u + 20000u);
        }
        ExpectExtractsTo(cabs, files);
    }

    // A first file that recurs nearby, not quite the same, stays in the
    // method's folder, and its copies go with it.
    files[1].data = files[0].data;
    files[1].data[0] ^= 1;
    CabWriterOptions o;
    std::string error;
    ASSERT_TRUE(ParseMethod("lzx", o.encoder, error)) << error;
    const std::vector<CabWriterCabinet> cabs = Build(files, o);
    ParsedCabinet p = ParseCabinet(cabs[0].bytes);
    for (const ParsedFile &e : p.files)
        EXPECT_EQ(p.folders.at(e.iFolder).typeCompress == CAB_COMP_NONE, e.name == files[3].name) << e.name;
    ExpectExtractsTo(cabs, files);
}

// Runs WriteCabinets in a child that a hang cannot keep: true when it
// failed with a message containing `expect` within a few seconds.
bool FailsPromptly(const std::vector<CabWriterFile> &files, const std::string &out, const std::string &expect) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        std::string error;
        bool ok = WriteCabinets(files, CabWriterOptions(), out, nullptr, error);
        if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
        _exit(!ok && error.find(expect) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Outputs are created fresh and never through a link; inputs are read only
// as the regular files they were listed as.
TEST(Writer, OutputsAndInputsAreOpenedSafely) {
    char dir[] = "/tmp/cabin-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const std::string victim = d + "/victim";
    FILE *f = std::fopen(victim.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(victim.c_str(), (d + "/link").c_str()), 0);
    // A link planted where the temporary cabinet goes.
    ASSERT_EQ(symlink(victim.c_str(), (d + "/out.cab.part").c_str()), 0);

    std::vector<CabWriterFile> files = Files({100});
    EXPECT_TRUE(FailsPromptly(files, d + "/out.cab", "out.cab.part"));
    struct stat st;
    EXPECT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 7);
    EXPECT_NE(lstat((d + "/out.cab").c_str(), &st), 0);
    unlink((d + "/out.cab.part").c_str());

    // An input swapped for a FIFO or a link after it was listed.
    for (const char *swapped : {"fifo", "link"}) {
        SCOPED_TRACE(swapped);
        files[0].data.clear();
        files[0].sourcePath = d + "/" + swapped;
        files[0].sourceSize = 7;
        EXPECT_TRUE(FailsPromptly(files, d + "/out.cab", files[0].sourcePath));
        EXPECT_NE(lstat((d + "/out.cab").c_str(), &st), 0);
        EXPECT_NE(lstat((d + "/out.cab.part").c_str(), &st), 0);
    }
    std::system(("rm -rf " + d).c_str());
}

std::vector<uint8_t> ReadAll(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(f);
    return bytes;
}

// A rename that fails half way through a set puts the earlier set back:
// the cabinets already renamed over it are undone.
TEST(Writer, FailedRenameKeepsTheEarlierSet) {
    char dir[] = "/tmp/cabin-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    CabWriterOptions o = Stored();
    o.maxCabinetSize = 45000;
    std::string error;
    ASSERT_TRUE(WriteCabinets(Files({60000, 60000}), o, d + "/out.cab", nullptr, error)) << error;
    const std::vector<uint8_t> first = ReadAll(d + "/out.cab"), third = ReadAll(d + "/out3.cab");
    ASSERT_FALSE(first.empty());
    // out2.cab is replaced by a directory the rename cannot overwrite.
    ASSERT_EQ(unlink((d + "/out2.cab").c_str()), 0);
    ASSERT_EQ(mkdir((d + "/out2.cab").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/out2.cab/x").c_str(), 0755), 0);
    EXPECT_FALSE(WriteCabinets(Files({100000, 1}), o, d + "/out.cab", nullptr, error));
    EXPECT_NE(error.find("out2.cab"), std::string::npos) << error;
    EXPECT_TRUE(ReadAll(d + "/out.cab") == first);
    EXPECT_TRUE(ReadAll(d + "/out3.cab") == third);
    EXPECT_EQ(ListCabinets(d), (std::vector<std::string>{"out.cab", "out2.cab", "out3.cab"}));
    std::system(("rm -rf " + d).c_str());
}

}  // namespace

namespace {

void RemoveAndDie(int sig) {
    RemovePartialCabinets();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The set ID of every cabinet named out*.cab in `dir`, or 0 for a file
// that is not a whole cabinet; `leftovers` names anything else there.
std::map<std::string, uint16_t> SetIds(const std::string &dir, std::string &leftovers) {
    std::map<std::string, uint16_t> ids;
    leftovers.clear();
    for (const std::string &n : ListCabinets(dir)) {
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".cab") != 0) {
            leftovers += n + " ";
            continue;
        }
        std::vector<uint8_t> b = ReadAll(dir + "/" + n);
        ids[n] = b.size() >= 36 ? uint16_t(b[32] | (b[33] << 8)) : 0;
    }
    return ids;
}

// A signal while the cabinets of a new set are renamed over an earlier
// one leaves one of the two whole: the earlier set, or the new one if
// every rename was done.
TEST(Writer, SignalDuringRenamesLeavesOneWholeSet) {
    char dir[] = "/tmp/cabin-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    CabWriterOptions o = Stored();
    o.maxCabinetSize = 300;
    o.maxFolderSize = 60;   // a folder and a cabinet or two a file
    const std::vector<CabWriterFile> files = Files(std::vector<size_t>(1500, 60));
    o.setID = 1;
    std::string error;
    std::vector<std::string> earlier;
    ASSERT_TRUE(WriteCabinets(files, o, d + "/out.cab", &earlier, error)) << error;
    ASSERT_GT(earlier.size(), 500u);
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; attempt++) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGTERM, RemoveAndDie);
            CabWriterOptions n = o;
            n.setID = 2;
            std::string e;
            _exit(WriteCabinets(files, n, d + "/out.cab", nullptr, e) ? 0 : 1);
        }
        // Strike once the first earlier cabinet has been kept aside: the
        // renames have begun.
        const std::string kept = d + "/out.cab.prev" + std::to_string(pid);
        struct stat st;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (lstat(kept.c_str(), &st) == 0) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                caught = WIFSIGNALED(status);
                break;
            }
        }
        std::string leftovers;
        std::map<std::string, uint16_t> ids = SetIds(d, leftovers);
        EXPECT_EQ(leftovers, "") << "child " << pid << " status " << status << " parent " << getpid();
        ASSERT_EQ(ids.size(), earlier.size());
        const uint16_t id = ids.begin()->second;
        for (const auto &[name, setId] : ids) EXPECT_EQ(setId, id) << name;
        if (WIFEXITED(status)) {
            EXPECT_EQ(id, 2);
        }
        if (!caught) {
            ASSERT_TRUE(WriteCabinets(files, o, d + "/out.cab", nullptr, error)) << error;
        }
    }
    EXPECT_TRUE(caught);
    std::system(("rm -rf " + d).c_str());
}

}  // namespace
