// The cabinet reader against cabinets laid out byte by byte: notifications
// and their order, sets of cabinets, reserve areas and the decryption hook,
// error codes, and the format's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cabin/cab_reader.h"
#include "cab/reader_internal.h"
#include "tests/support/memfs.h"
#include "tests/support/raw_cabinet.h"

namespace {

// Records every notification and answers as the test says.
struct Recorder {
    // Every notification as a string, in the order received. The tests compare these whole lists
    // against expected lists.
    std::vector<std::string> events;
    // Each output file's contents, read back from the in-memory file system when the file is
    // closed.
    std::map<std::string, Bytes> files;
    std::map<std::string, std::pair<uint16_t, int32_t>> closed;   // attribs, value
    // Returning 12345 falls through to the default answers in RecordNotify. Any other value is
    // returned to the reader as is.
    std::function<int(int, CabNotification *)> override;          // first say, if set
    std::vector<CabDecryptRequest> decrypts;
    // The reserve bytes are copied at the time of the call, because the request holds only a
    // pointer to them.
    std::vector<Bytes> decryptReserves;
};

// Default answers: 0 to go on for info, partial and enumerate. For copy, a new output file under
// /out/ whose handle goes to the reader. For close, 1 after closing the handle and capturing the
// file. For any other kind, -1.
int RecordNotify(int kind, CabNotification *n) {
    auto *r = static_cast<Recorder *>(n->userData);
    if (r->override) {
        int result = r->override(kind, n);
        if (result != 12345) return result;
    }
    switch (kind) {
    case CAB_NOTIFY_CABINET_INFO:
        // string1 is the next cabinet's name, so a single cabinet gives "info  0" with two spaces.
        r->events.push_back(std::string("info ") + n->string1 + " " + std::to_string(n->iCabinet));
        return 0;
    case CAB_NOTIFY_PARTIAL_FILE:
        r->events.push_back(std::string("partial ") + n->string1);
        return 0;
    case CAB_NOTIFY_COPY_FILE:
        r->events.push_back(std::string("copy ") + n->string1 + " " + std::to_string(n->attribs));
        return memfs::CreateOutput(std::string("/out/") + n->string1);
    case CAB_NOTIFY_CLOSE_FILE: {
        std::string name = n->string1;
        r->events.push_back("close " + name + " " + std::to_string(n->attribs) + " " + std::to_string(n->value));
        // The handle is closed before the contents are read back by path.
        MemClose(n->handle);
        r->files[name] = *memfs::Get("/out/" + name);
        r->closed[name] = {n->attribs, n->value};
        return 1;
    }
    case CAB_NOTIFY_NEXT_CABINET:
        r->events.push_back(std::string("next ") + n->string1 + " " + std::to_string(n->iCabinet) + " " +
                            std::to_string(n->errorCode));
        // The first request, with errorCode 0, is accepted. When the reader asks again with an
        // error code, the default answer aborts.
        return n->errorCode == 0 ? 0 : -1;
    case CAB_NOTIFY_ENUMERATE:
        r->events.push_back("enumerate " + std::to_string(n->iFolder));
        return 0;
    }
    return -1;
}

int RecordDecrypt(CabDecryptRequest *request) {
    auto *r = static_cast<Recorder *>(request->userData);
    r->decrypts.push_back(*request);
    const uint8_t *reserve = static_cast<const uint8_t *>(request->cabinet.reserve);
    // A null reserve gives an empty entry instead of reading reserveSize bytes.
    r->decryptReserves.emplace_back(reserve, reserve + (reserve ? request->cabinet.reserveSize : 0));
    return 0;
}

class ReaderTest : public ::testing::Test {
protected:
    // The baseline is taken after the reset but before the reader is created, so TearDown counts
    // every allocation the reader still holds as a leak.
    void SetUp() override {
        memfs::Reset();
        baseline = memfs::LiveAllocations();
        reader = MemReaderCreate(&error);
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override {
        // reader can be null when a test's re-creation of the reader failed.
        if (reader) CabReaderDestroy(reader);
        EXPECT_EQ(memfs::LiveAllocations(), baseline) << "memory leaked";
        EXPECT_EQ(memfs::OpenHandles(), 0) << "handle left open";
    }
    // Serializes the cabinet under /c/ and extracts it.
    bool Copy(const RawCabinet &cab, const std::string &name = "a.cab", CabDecryptFn decrypt = nullptr) {
        memfs::Put("/c/" + name, Serialize(cab));
        return CopyExisting(name, decrypt);
    }
    bool CopyExisting(const std::string &name, CabDecryptFn decrypt = nullptr) {
        // The directory and the name are joined as given. The Recorder is the user data for both
        // the notifications and the decryption hook.
        return CabReaderCopy(reader, name.c_str(), "/c/", 0, RecordNotify, decrypt, &rec);
    }
    CabReader *reader = nullptr;
    CabError error{};
    Recorder rec;
    int baseline = 0;
};

// One stored folder with two files in one block.
RawCabinet TwoFiles() {
    // One stored block of 300 pattern bytes. hello.txt covers bytes 0 to 100 and dir\world.bin
    // covers bytes 100 to 300, both in folder 0.
    RawCabinet c;
    Bytes data = Pattern(300);
    c.folders.push_back({0, {StoredBlock(data)}});
    c.files.push_back({"hello.txt", 100, 0, 0});
    c.files.push_back({"dir\\world.bin", 200, 100, 0});
    return c;
}

using Events = std::vector<std::string>;

TEST(Checksum, KnownValues) {
    struct Case { const char *bytes; uint32_t length, seed, expected; };
    // The empty input must return the seed unchanged.
    for (const Case &c : {Case{"abc", 3, 0, 0x00616263}, Case{"abcd", 4, 0, 0x64636261},
                          Case{"abcdefg", 7, 0, 0x64060406}, Case{"", 0, 0xDEADBEEF, 0xDEADBEEF},
                          Case{"a", 1, 0, 0x61}, Case{"ab", 2, 0, 0x6162}})
        EXPECT_EQ(CabChecksum(c.bytes, c.length, c.seed), c.expected) << c.bytes;
    // A stored block "abc": data first, then the header words with that seed.
    const uint8_t header[4] = {3, 0, 3, 0};
    EXPECT_EQ(CabChecksum(header, 4, CabChecksum("abc", 3, 0)), 0x00626260u);
}

TEST(BoundedString, CopyLengthAppend) {
    char buf[8] = "zzzzzzz";
    // Capacity 4 truncates to "abc" plus NUL and reports TOO_SMALL. Capacity 0 is rejected and
    // leaves buf as it was.
    EXPECT_EQ(BoundedStrCopy(buf, 4, "abcdef"), BSTR_TOO_SMALL);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(BoundedStrCopy(buf, 7, "abcdef"), BSTR_OK);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(BoundedStrCopy(buf, 0, "x"), BSTR_INVALID_ARG);
    EXPECT_STREQ(buf, "abcdef");

    uint32_t length = 99;
    // The NUL must lie within the bound: "abc" needs 4. On failure, length is set to 0.
    EXPECT_EQ(BoundedStrLength("abc", 3, &length), BSTR_INVALID_ARG);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(BoundedStrLength("abc", 4, &length), BSTR_OK);
    EXPECT_EQ(length, 3u);

    char path[8] = "/d/";
    // "/d/" plus "file" is 7 characters plus NUL, exactly filling 8. A further "x" would need 9,
    // so the append fails and, unlike the truncating copy, leaves path unchanged.
    EXPECT_EQ(BoundedStrAppend(path, 8, "file"), BSTR_OK);
    EXPECT_STREQ(path, "/d/file");
    EXPECT_EQ(BoundedStrAppend(path, 8, "x"), BSTR_TOO_SMALL);
    EXPECT_STREQ(path, "/d/file");
    char full[4] = {'a', 'b', 'c', 'd'};   // no NUL within the capacity
    EXPECT_EQ(BoundedStrAppend(full, 4, "x"), BSTR_INVALID_ARG);
    EXPECT_EQ(full[3], 'd');
}

TEST(ReaderLifecycle, CreateFailsWithoutMemoryAndDestroyClosesNothing) {
    memfs::Reset();
    int baseline = memfs::LiveAllocations();
    CabError error{};
    // Fails the first allocation, the one creation makes first. error.failed is expected as 1
    // after this failure and 0 after the clean creation below.
    memfs::FailAllocation(1);
    EXPECT_EQ(MemReaderCreate(&error), nullptr);
    EXPECT_EQ(error.code, CAB_ERR_NO_MEMORY);
    EXPECT_EQ(error.detail, 0u);
    EXPECT_EQ(error.failed, 1u);

    CabError clean{};
    CabReader *reader = MemReaderCreate(&clean);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(CabReaderDestroy(reader));
    EXPECT_EQ(clean.failed, 0u);
    EXPECT_EQ(memfs::LiveAllocations(), baseline);
}

TEST_F(ReaderTest, IsCabinetReadsOnlyTheHeader) {
    RawCabinet c = TwoFiles();
    Bytes bytes = Serialize(c);
    bytes[30] = 0x06;   // reserve and next flags
    Bytes twice = bytes;
    // The first 36 bytes are appended after the cabinet. info.cbCabinet still comes from the
    // header, not from the length of the file.
    twice.insert(twice.end(), bytes.begin(), bytes.begin() + 36);
    memfs::Put("/c/x", twice);
    int h = MemOpen("/c/x", 0, 0);
    CabInfo info{};
    ASSERT_TRUE(CabReaderIsCabinet(reader, h, &info));
    EXPECT_EQ(info.cFolders, 1);
    EXPECT_EQ(info.cFiles, 2);
    EXPECT_EQ(info.setID, 0x1234);
    EXPECT_EQ(info.cbCabinet, bytes.size());
    EXPECT_EQ(info.hasReserve, 1u);
    EXPECT_EQ(info.hasPrev, 0u);
    // 0x06 sets both bits: hasReserve reads as 1, while hasNext keeps the flag's own value, 2.
    EXPECT_EQ(info.hasNext, 2u);
    // Even with the reserve flag set, the position afterwards shows that only the 36-byte fixed
    // header was read.
    EXPECT_EQ(MemSeek(h, 0, 1), 36);
    MemClose(h);

    // One byte short of the header: the call returns false without recording an error.
    memfs::Put("/c/short", Bytes(bytes.begin(), bytes.begin() + 35));
    h = MemOpen("/c/short", 0, 0);
    EXPECT_FALSE(CabReaderIsCabinet(reader, h, &info));
    EXPECT_EQ(error.failed, 0u);
    MemClose(h);

    Bytes old = bytes;
    old[24] = 0x02;
    memfs::Put("/c/old", old);
    h = MemOpen("/c/old", 0, 0);
    EXPECT_FALSE(CabReaderIsCabinet(reader, h, &info));
    EXPECT_EQ(error.code, CAB_ERR_VERSION);
    // detail carries the version read, 258 being 0x0102.
    EXPECT_EQ(error.detail, 258u);
    EXPECT_EQ(error.failed, 1u);
    MemClose(h);
}

TEST_F(ReaderTest, IsCabinetTwiceReadsConsecutiveHeaders) {
    Bytes first = Serialize(TwoFiles());
    RawCabinet other = TwoFiles();
    other.setID = 77;
    Bytes both(first.begin(), first.begin() + 36);
    Bytes second = Serialize(other);
    both.insert(both.end(), second.begin(), second.begin() + 36);
    memfs::Put("/c/two", both);
    int h = MemOpen("/c/two", 0, 0);
    CabInfo info{};
    ASSERT_TRUE(CabReaderIsCabinet(reader, h, &info));
    EXPECT_EQ(info.setID, 0x1234);
    // Each call reads from the handle's current position, so the second call parses the header
    // that follows the first.
    ASSERT_TRUE(CabReaderIsCabinet(reader, h, &info));
    EXPECT_EQ(info.setID, 77);
    MemClose(h);
}

TEST_F(ReaderTest, SingleCabinetNotificationsInOrder) {
    ASSERT_TRUE(Copy(TwoFiles()));
    // During ENUMERATE, iFolder holds the number of entries still to read: 2 before the walk and 0
    // after it. string1 of info is empty, since there is no next cabinet.
    EXPECT_EQ(rec.events, (Events{"info  0", "enumerate 2", "copy hello.txt 32", "close hello.txt 32 0",
                                  "copy dir\\world.bin 32", "close dir\\world.bin 32 0", "enumerate 0"}));
    Bytes data = Pattern(300);
    EXPECT_EQ(rec.files["hello.txt"], Bytes(data.begin(), data.begin() + 100));
    EXPECT_EQ(rec.files["dir\\world.bin"], Bytes(data.begin() + 100, data.end()));
}

TEST_F(ReaderTest, EmptyCabinetAndEnumerateOverride) {
    RawCabinet empty;
    ASSERT_TRUE(Copy(empty));
    EXPECT_EQ(rec.events, (Events{"info  0", "enumerate 0"}));

    rec = Recorder();
    rec.override = [](int kind, CabNotification *n) {
        // The override runs before the event is recorded, so the recorded 0 is the changed count.
        // With no entries left, no file is copied and no closing enumerate follows.
        if (kind == CAB_NOTIFY_ENUMERATE) n->iFolder = 0;
        return 12345;
    };
    ASSERT_TRUE(Copy(TwoFiles()));
    EXPECT_EQ(rec.events, (Events{"info  0", "enumerate 0"}));
}

TEST_F(ReaderTest, EnumerateCanRewindTheFileTable) {
    int rewinds = 0;
    int32_t tableStart = -1;
    rec.override = [&](int kind, CabNotification *n) {
        if (kind != CAB_NOTIFY_ENUMERATE) return 12345;
        // The first ENUMERATE's value is the file table's offset, and it is kept for the rewind.
        if (tableStart < 0) tableStart = n->value;
        if (n->iFolder == 0 && rewinds++ == 0) {
            n->iFolder = 1;   // read the first entry once more
            n->value = tableStart;
        }
        return 12345;
    };
    ASSERT_TRUE(Copy(TwoFiles()));
    // Six events as usual, then the rewound enumerate (7th), a copy and close of hello.txt (8th
    // and 9th), and a final enumerate: 10 in all.
    EXPECT_EQ(rec.events.size(), 10u);
    EXPECT_EQ(rec.events[7], "copy hello.txt 32");
}

// A table of many entries with names of every length is read in several
// pieces, so names end at every place of a piece; after the walk it is read
// again from its start, then from its last entry.
TEST_F(ReaderTest, LongFileTableIsReadWholeAndCanBeRewound) {
    RawCabinet c;
    Bytes data = Pattern(300);
    c.folders.push_back({0, {StoredBlock(data)}});
    std::vector<int32_t> entryOffsets;
    int32_t offset = 0;
    for (uint32_t i = 0; i < 300; i++) {
        // Names run from 0 to 249 extra letters. Entry i = 1 is "1" followed by 37 'b's.
        std::string name = std::to_string(i) + std::string(i * 37 % 250, char('a' + i % 26));
        c.files.push_back({name, 1, i, 0});
        entryOffsets.push_back(offset);
        // Each entry is 16 fixed bytes plus its name and NUL. Entry 1 takes 16 + 38 + 1 = 55
        // bytes.
        offset += 16 + int32_t(name.size()) + 1;
    }
    int enumerations = 0;
    rec.override = [&](int kind, CabNotification *n) {
        if (kind != CAB_NOTIFY_ENUMERATE) return 12345;
        const int32_t tableStart = n->value;   // first: before the walk
        if (enumerations++ == 0) {
            // The offsets were relative to the table, and the first notification's value makes
            // them absolute.
            for (int32_t &o : entryOffsets) o += tableStart;
        } else if (enumerations == 2) {
            // The second notification comes after the first walk and rewinds to the first entry
            // with all 300 left to read.
            n->value = entryOffsets.front();
            n->iFolder = 300;
        } else if (enumerations == 3) {
            // The third rewinds to the last entry with one left, so the file with index 299 is
            // copied a third time.
            n->value = entryOffsets.back();
            n->iFolder = 1;
        }
        return 12345;
    };
    ASSERT_TRUE(Copy(c));
    ASSERT_EQ(rec.events.size(), 1u + 4 + 2 * 601);   // info, four enumerations, 601 copies
    for (uint32_t i = 0; i < 601; i++) {
        const RawFile &f = c.files[i < 600 ? i % 300 : 299];
        // Each copy is followed by its close. The rewinds add one enumerate before index 300 and
        // another before index 600.
        EXPECT_EQ(rec.events[2 + 2 * i + (i >= 300) + (i >= 600)], "copy " + f.name + " 32") << i;
        // Each file is 1 byte at folder offset i, so its content is data[i].
        EXPECT_EQ(rec.files[f.name], Bytes(1, data[f.uoffFolderStart])) << i;
    }
}

TEST_F(ReaderTest, ZeroLengthFileNeedsNoFolder) {
    RawCabinet c;
    RawBlock broken = StoredBlock(Pattern(10));
    // The block's checksum is broken. The copy still succeeds, because a file of size 0 never
    // reads its folder.
    broken.csumXor = 1;
    c.folders.push_back({0, {broken}});
    c.files.push_back({"empty", 0, 0, 0});
    ASSERT_TRUE(Copy(c));
    EXPECT_EQ(rec.events, (Events{"info  0", "enumerate 1", "copy empty 32", "close empty 32 0", "enumerate 0"}));
    EXPECT_TRUE(rec.files["empty"].empty());
}

TEST_F(ReaderTest, FolderIndicesPastTheTableArePassedOver) {
    RawCabinet c = TwoFiles();
    c.files.insert(c.files.begin(), RawFile{"ghost", 10, 0, 1});           // == cFolders
    c.files.insert(c.files.begin(), RawFile{"far", 10, 0, 0xFFFC});       // below the continued values
    ASSERT_TRUE(Copy(c));
    // Neither added entry produces a notification, so the events are the same seven as for
    // TwoFiles.
    EXPECT_EQ(rec.events.size(), 7u);
    EXPECT_EQ(rec.events[2], "copy hello.txt 32");
}

TEST_F(ReaderTest, RunAfterExtractBitIsReportedAtClose) {
    RawCabinet c = TwoFiles();
    c.files[0].attribs = 0x61;
    ASSERT_TRUE(Copy(c));
    EXPECT_EQ(rec.events[2], "copy hello.txt 97");
    // Copy reports 0x61 (97). Close reports 0x61 without 0x40, which is 0x21 (33), and passes that
    // bit as value 1.
    EXPECT_EQ(rec.events[3], "close hello.txt 33 1");
}

TEST_F(ReaderTest, FileListedAfterALaterFileOfItsFolder) {
    RawCabinet c;
    Bytes data = Pattern(3 * 32768, 7);
    RawFolder f{0, {}};
    for (int i = 0; i < 3; i++)
        f.blocks.push_back(StoredBlock(Bytes(data.begin() + i * 32768, data.begin() + (i + 1) * 32768)));
    c.folders.push_back(f);
    // "late" spans bytes 50000 to 90000, across the second and third blocks. "early" is listed
    // after it, at offset 100, which the stream has already passed.
    c.files.push_back({"late", 40000, 50000, 0});
    c.files.push_back({"early", 1000, 100, 0});
    ASSERT_TRUE(Copy(c));
    EXPECT_EQ(rec.files["late"], Bytes(data.begin() + 50000, data.begin() + 90000));
    EXPECT_EQ(rec.files["early"], Bytes(data.begin() + 100, data.begin() + 1100));
}

// Files that take the folders in turns, each leaving its folder before
// the folder's last block: every move starts the other folder's stream
// afresh, whatever was read of the one left.
TEST_F(ReaderTest, FoldersTakenInTurnsMidStream) {
    RawCabinet c;
    Bytes data[2] = {Pattern(2 * 32768, 3), Pattern(2 * 32768, 9)};
    for (const Bytes &d : data)
        c.folders.push_back({0, {StoredBlock(Bytes(d.begin(), d.begin() + 32768)),
                                 StoredBlock(Bytes(d.begin() + 32768, d.end()))}});
    c.files.push_back({"a", 100, 0, 0});
    c.files.push_back({"b", 100, 10, 1});
    c.files.push_back({"c", 100, 20, 0});
    // d spans 40000 to 60000 and so lies wholly in folder 1's second block.
    c.files.push_back({"d", 20000, 40000, 1});
    ASSERT_TRUE(Copy(c));
    for (const RawFile &f : c.files) {
        const Bytes &d = data[f.iFolder];
        EXPECT_EQ(rec.files[f.name], Bytes(d.begin() + f.uoffFolderStart, d.begin() + f.uoffFolderStart + f.cbFile))
            << f.name;
    }
}

TEST_F(ReaderTest, ShortWriteFailsAndTheReaderClosesTheFile) {
    int output = -1;
    rec.override = [&](int kind, CabNotification *) {
        if (kind == CAB_NOTIFY_COPY_FILE) {
            // Returning the handle here skips the default copy answer. ShortWrites makes writes to
            // it come up short.
            output = memfs::CreateOutput("/out/x");
            memfs::ShortWrites(output);
            return output;
        }
        return 12345;
    };
    EXPECT_FALSE(Copy(TwoFiles()));
    EXPECT_EQ(error.code, CAB_ERR_TARGET_FILE);
    // The reader closes the output itself on a failed write, and sends no close notification.
    EXPECT_FALSE(memfs::IsOpen(output));
    for (const auto &e : rec.events) EXPECT_NE(e.rfind("close", 0), 0u) << e;
}

TEST_F(ReaderTest, CloseNotificationReturningZeroFails) {
    int output = -1;
    rec.override = [&](int kind, CabNotification *) {
        if (kind == CAB_NOTIFY_COPY_FILE) return output = memfs::CreateOutput("/out/x");
        if (kind == CAB_NOTIFY_CLOSE_FILE) return 0;
        return 12345;
    };
    EXPECT_FALSE(Copy(TwoFiles()));
    EXPECT_EQ(error.code, CAB_ERR_TARGET_FILE);
    // The output stays open, so the test closes it so that TearDown's handle check passes.
    EXPECT_TRUE(memfs::IsOpen(output));   // the handle belongs to the callback now
    MemClose(output);
}

TEST_F(ReaderTest, AbortFromEachNotification) {
    for (int kind : {CAB_NOTIFY_CABINET_INFO, CAB_NOTIFY_ENUMERATE, CAB_NOTIFY_COPY_FILE, CAB_NOTIFY_CLOSE_FILE}) {
        rec = Recorder();
        error = CabError{};
        rec.override = [&](int k, CabNotification *n) {
            // At a close notification the handle passes to the callback, so the callback closes it
            // before aborting.
            if (k == CAB_NOTIFY_CLOSE_FILE && kind == k) MemClose(n->handle);
            return k == kind ? -1 : 12345;
        };
        EXPECT_FALSE(Copy(TwoFiles())) << kind;
        EXPECT_EQ(error.code, CAB_ERR_ABORTED) << kind;
    }
}

TEST_F(ReaderTest, NotACabinetAndPathsAreJoinedAsGiven) {
    memfs::Put("/c/text", Bytes(100, 'x'));
    // A file that is not a cabinet gives no notification at all.
    EXPECT_FALSE(CopyExisting("text"));
    EXPECT_EQ(error.code, CAB_ERR_NOT_CABINET);
    EXPECT_TRUE(rec.events.empty());

    memfs::Put("/c/a.cab", Serialize(TwoFiles()));
    // "/c" without a trailing slash is joined as given, so the cabinet is not found and the open
    // fails.
    EXPECT_FALSE(CabReaderCopy(reader, "a.cab", "/c", 0, RecordNotify, nullptr, &rec));
    EXPECT_EQ(error.code, CAB_ERR_OPEN);

    RawCabinet old = TwoFiles();
    old.version = 0x0102;
    EXPECT_FALSE(Copy(old));
    EXPECT_EQ(error.code, CAB_ERR_VERSION);
    EXPECT_EQ(error.detail, 258u);
}

TEST_F(ReaderTest, ReserveAreasAndTheDecryptionHook) {
    RawCabinet c = TwoFiles();
    c.reserveFlag = true;
    c.cbCFHeader = 5;
    c.cbCFFolder = 3;
    c.cbCFData = 2;
    // Reserve sizes of 5 bytes for the header, 3 per folder and 2 per data block.
    ASSERT_TRUE(Copy(c, "a.cab", RecordDecrypt));
    EXPECT_EQ(rec.files["dir\\world.bin"].size(), 200u);
    // One decryption call for the cabinet, one for its only folder and one for its only data
    // block.
    ASSERT_EQ(rec.decrypts.size(), 3u);
    EXPECT_EQ(rec.decrypts[0].kind, CAB_DECRYPT_NEW_CABINET);
    EXPECT_EQ(rec.decryptReserves[0], (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(rec.decrypts[0].cabinet.setID, 0x1234);
    EXPECT_EQ(rec.decrypts[1].kind, CAB_DECRYPT_NEW_FOLDER);
    EXPECT_EQ(rec.decryptReserves[1], (Bytes{0xB0, 0xB1, 0xB2}));
    EXPECT_EQ(rec.decrypts[2].kind, CAB_DECRYPT_DATA);
    EXPECT_EQ(rec.decryptReserves[2], (Bytes{0xC0, 0xC1}));
    EXPECT_EQ(rec.decrypts[2].block.dataSize, 300);
    EXPECT_EQ(rec.decrypts[2].block.split, 0u);

    // Later cabinets must keep the folder and data reserve sizes.
    rec = Recorder();
    // The same reader is still bound to the first cabinet's sizes, so a data reserve of 1 instead
    // of 2 is refused.
    c.cbCFData = 1;
    EXPECT_FALSE(Copy(c, "c.cab"));
    EXPECT_EQ(error.code, CAB_ERR_RESERVE_SIZE);

    // The flag with all three sizes 0 reads like no flag at all (a fresh
    // reader: the sizes of the first cabinet bind the context).
    CabReaderDestroy(reader);
    reader = MemReaderCreate(&error);
    rec = Recorder();
    c.cbCFHeader = 0;
    c.cbCFFolder = 0;
    c.cbCFData = 0;
    ASSERT_TRUE(Copy(c, "b.cab", RecordDecrypt));
    // With all sizes 0, the hook is still called, but with no reserve.
    EXPECT_EQ(rec.decrypts[0].cabinet.reserve, nullptr);
    Bytes data = Pattern(300);
    EXPECT_EQ(rec.files["hello.txt"], Bytes(data.begin(), data.begin() + 100));
}

TEST_F(ReaderTest, DecryptionHookCanAbortAndRewriteData) {
    auto invert = [](CabDecryptRequest *r) {
        if (r->kind == CAB_DECRYPT_DATA) {
            auto *p = static_cast<uint8_t *>(r->block.data);
            // The hook rewrites the data block in place before it is decoded. The block was stored
            // inverted, so the output is the original pattern.
            for (int i = 0; i < r->block.dataSize; i++) p[i] ^= 0xFF;
        }
        return 0;
    };
    RawCabinet c = TwoFiles();
    Bytes inverted = Pattern(300);
    for (auto &b : inverted) b ^= 0xFF;
    c.folders[0].blocks[0] = StoredBlock(inverted);
    ASSERT_TRUE(Copy(c, "a.cab", invert));
    Bytes data = Pattern(300);
    EXPECT_EQ(rec.files["hello.txt"], Bytes(data.begin(), data.begin() + 100));

    // Returning -1 for the new folder stops the copy as aborted.
    EXPECT_FALSE(Copy(TwoFiles(), "b.cab", [](CabDecryptRequest *r) { return r->kind == CAB_DECRYPT_NEW_FOLDER ? -1 : 0; }));
    EXPECT_EQ(error.code, CAB_ERR_ABORTED);
}

TEST_F(ReaderTest, HeaderStringLimits) {
    RawCabinet c = TwoFiles();
    c.prevFlag = true;
    c.prevCabinet = std::string(255, 'p');
    c.prevDisk = "disk";
    ASSERT_TRUE(Copy(c));
    // A previous cabinet name of 255 characters is read, but 256 characters is corrupt.
    c.prevCabinet = std::string(256, 'p');
    EXPECT_FALSE(Copy(c, "b.cab"));
    EXPECT_EQ(error.code, CAB_ERR_CORRUPT);

    // A file name that runs to the end of the file.
    RawCabinet bare;
    bare.files.push_back({"x", 0, 0, 0});
    Bytes cut = Serialize(bare);
    // Without the final NUL, the name runs to the end of the file and the cabinet is reported as
    // corrupt.
    cut.pop_back();   // drop the name's NUL
    memfs::Put("/c/cut.cab", cut);
    error = CabError{};
    EXPECT_FALSE(CopyExisting("cut.cab"));
    EXPECT_EQ(error.code, CAB_ERR_CORRUPT);
}

TEST_F(ReaderTest, ChecksumsAndBlockLimits) {
    RawCabinet c = TwoFiles();
    // Damages the stored checksum, so the block fails as corrupt.
    c.folders[0].blocks[0].csumXor = 0x100;
    EXPECT_FALSE(Copy(c));
    EXPECT_EQ(error.code, CAB_ERR_CORRUPT);

    c.folders[0].blocks[0] = StoredBlock(Pattern(300));
    c.folders[0].blocks[0].checksum = false;   // csum 0: not verified
    ASSERT_TRUE(Copy(c, "b.cab"));

    RawCabinet big;
    big.folders.push_back({0, {StoredBlock(Pattern(32768))}});
    big.files.push_back({"big", 32768, 0, 0});
    ASSERT_TRUE(Copy(big, "c.cab"));
    EXPECT_EQ(rec.files["big"], Pattern(32768));

    // 32769 bytes of data with 32768 declared exceeds the block limit and fails as corrupt.
    big.folders[0].blocks[0] = StoredBlock(Pattern(32769));
    big.folders[0].blocks[0].cbUncomp = 32768;
    EXPECT_FALSE(Copy(big, "d.cab"));
    EXPECT_EQ(error.code, CAB_ERR_CORRUPT);

    // A stored block whose sizes disagree.
    big.folders[0].blocks[0] = StoredBlock(Pattern(100));
    // The stored block declares 200 bytes but carries only 100.
    big.folders[0].blocks[0].cbUncomp = 200;
    big.files[0].cbFile = 200;
    EXPECT_FALSE(Copy(big, "e.cab"));
    EXPECT_EQ(error.code, CAB_ERR_DECOMPRESS);
}

TEST_F(ReaderTest, CompressionTypes) {
    struct Case { uint16_t type; uint32_t size; uint32_t code; };
    // Types 4, 14 and 15 are refused as unsupported. 0x0902 is accepted as a type, but its data
    // fails to decode.
    for (const Case &k : {Case{0x0004, 10, CAB_ERR_COMPRESSION_TYPE}, Case{0x000E, 10, CAB_ERR_COMPRESSION_TYPE},
                          Case{0x000F, 10, CAB_ERR_COMPRESSION_TYPE}, Case{0x0902, 10, CAB_ERR_DECOMPRESS}}) {
        RawCabinet c;
        c.folders.push_back({k.type, {StoredBlock(Pattern(10))}});
        c.files.push_back({"f", k.size, 0, 0});
        error = CabError{};
        EXPECT_FALSE(Copy(c)) << k.type;
        EXPECT_EQ(error.code, k.code) << k.type;
    }
    // A folder declared with method 15 still yields its empty files.
    RawCabinet unset;
    // The folder's data is never decoded because its only file is empty.
    unset.folders.push_back({0x000F, {StoredBlock(Pattern(10))}});
    unset.files.push_back({"empty", 0, 0, 0});
    rec = Recorder();
    EXPECT_TRUE(Copy(unset, "u.cab"));
    EXPECT_EQ(rec.files.count("empty"), 1u);
}

// Two cabinets: "a" lies in the first, "b" starts there and ends in the
// second, whose block is split 100 + 200; "c" lies wholly in the second, in
// a folder of its own (a folder continued from an earlier cabinet can only
// be decoded from that cabinet on).
std::pair<RawCabinet, RawCabinet> TwoCabinetSet() {
    // "a" is bytes 0 to 300, "b" bytes 300 to 800 and "c" bytes 800 to 1000 of one pattern.
    Bytes data = Pattern(1000, 3);
    RawCabinet one;
    one.nextFlag = true;
    one.nextCabinet = "two.cab";
    one.nextDisk = "Disk 2";
    RawFolder f1{0, {StoredBlock(Bytes(data.begin(), data.begin() + 400)),
                     RawBlock{Bytes(data.begin() + 400, data.begin() + 500), 0}}};
    one.folders.push_back(f1);
    one.files.push_back({"a", 300, 0, 0});
    one.files.push_back({"b", 500, 300, CAB_FOLDER_CONTINUED_TO_NEXT});

    RawCabinet two;
    two.iCabinet = 1;
    two.prevFlag = true;
    two.prevCabinet = "one.cab";
    two.prevDisk = "Disk 1";
    // The second piece carries the other 200 bytes and declares the whole block's 300.
    RawFolder f2{0, {RawBlock{Bytes(data.begin() + 500, data.begin() + 700), 300},
                     StoredBlock(Bytes(data.begin() + 700, data.begin() + 800))}};
    two.folders.push_back(f2);
    two.folders.push_back({0, {StoredBlock(Bytes(data.begin() + 800, data.end()))}});
    two.files.push_back({"b", 500, 300, CAB_FOLDER_CONTINUED_FROM_PREV});
    two.files.push_back({"c", 200, 0, 1});
    return {one, two};
}

TEST_F(ReaderTest, TwoCabinetSetWithSplitBlock) {
    auto [one, two] = TwoCabinetSet();
    memfs::Put("/c/two.cab", Serialize(two));
    ASSERT_TRUE(Copy(one, "one.cab"));
    EXPECT_EQ(rec.events, (Events{"info two.cab 0", "enumerate 2", "copy a 32", "close a 32 0", "copy b 32",
                                  "next two.cab 1 0", "info  1", "close b 32 0", "enumerate 0"}));
    Bytes data = Pattern(1000, 3);
    EXPECT_EQ(rec.files["a"], Bytes(data.begin(), data.begin() + 300));
    EXPECT_EQ(rec.files["b"], Bytes(data.begin() + 300, data.begin() + 800));

    rec = Recorder();
    ASSERT_TRUE(CopyExisting("two.cab"));
    // Read on its own, the second cabinet reports the continued "b" only as partial and extracts
    // "c" from its own folder.
    EXPECT_EQ(rec.events, (Events{"info  1", "enumerate 2", "partial b", "copy c 32", "close c 32 0", "enumerate 0"}));
    EXPECT_EQ(rec.files["c"], Bytes(data.begin() + 800, data.end()));
}

TEST_F(ReaderTest, SplitStoredBlockIsJoined) {
    auto [one, two] = TwoCabinetSet();
    memfs::Put("/c/two.cab", Serialize(two));
    ASSERT_TRUE(Copy(one, "one.cab", RecordDecrypt));
    std::vector<CabDecryptRequest> data;
    for (const auto &r : rec.decrypts)
        if (r.kind == CAB_DECRYPT_DATA) data.push_back(r);
    // Four data blocks: bytes 0 to 400, the two pieces of the split block, and bytes 700 to 800.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[1].block.split, 1u);        // first piece
    EXPECT_EQ(data[1].block.dataSize, 100);
    EXPECT_EQ(data[2].block.split, 1u);        // second piece, behind the first
    // The second piece reports the joined size, 100 + 200 = 300, and partialSize gives the 100
    // bytes already in place.
    EXPECT_EQ(data[2].block.dataSize, 300);
    EXPECT_EQ(data[2].block.partialSize, 100);
}

TEST_F(ReaderTest, WrongNextCabinetIsRequestedAgain) {
    auto [one, two] = TwoCabinetSet();
    two.setID = 999;
    memfs::Put("/c/two.cab", Serialize(two));
    EXPECT_FALSE(Copy(one, "one.cab"));
    EXPECT_EQ(error.code, CAB_ERR_ABORTED);
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[rec.events.size() - 2], "next two.cab 1 0");
    // A wrong set ID makes the reader ask again with error 10. The default answer then aborts.
    EXPECT_EQ(rec.events.back(), "next two.cab 1 10");

    // The callback can name the right cabinet on the second request.
    auto [one2, good] = TwoCabinetSet();
    memfs::Put("/c/good.cab", Serialize(good));
    rec = Recorder();
    int requests = 0;
    rec.override = [&](int kind, CabNotification *n) {
        if (kind != CAB_NOTIFY_NEXT_CABINET) return 12345;
        if (requests++ == 1) {
            EXPECT_EQ(n->errorCode, CAB_ERR_WRONG_CABINET);
            // string1 is a buffer the reader reads back, so writing a name into it redirects the
            // second attempt.
            std::strcpy(n->string1, "good.cab");
        }
        return 0;
    };
    ASSERT_TRUE(Copy(one2, "one.cab"));
    EXPECT_EQ(rec.files["b"].size(), 500u);
    EXPECT_EQ(requests, 2);
}

// A cabinet that names itself as the next one, with an empty first piece of
// a split block, at the last indices there are: it is never taken for its
// own successor, so the chain ends instead of reopening it for ever.
TEST_F(ReaderTest, SetThatNamesItselfEnds) {
    for (uint16_t index : {uint16_t(0xFFFE), uint16_t(0xFFFF), uint16_t(7)}) {
        SCOPED_TRACE(index);
        RawCabinet self;
        self.iCabinet = index;
        self.nextFlag = true;
        self.nextCabinet = "self.cab";
        self.nextDisk = "d";
        self.folders.push_back({0, {RawBlock{Bytes{}, 0}}});
        self.files.push_back({"x", 10, 0, CAB_FOLDER_CONTINUED_TO_NEXT});
        int requests = 0;
        rec = Recorder();
        rec.override = [&](int kind, CabNotification *) {
            if (kind != CAB_NOTIFY_NEXT_CABINET) return 12345;
            // Returning 12345 takes the default answer, so a nonzero error code on the repeat
            // aborts.
            return ++requests < 100 ? 12345 : -1;   // a bound, should it loop
        };
        EXPECT_FALSE(Copy(self, "self.cab"));
        // Offered once, refused as the wrong cabinet, and given up.
        EXPECT_EQ(requests, index == 0xFFFF ? 0 : 2);
        EXPECT_EQ(error.code, index == 0xFFFF ? CAB_ERR_WRONG_CABINET : CAB_ERR_ABORTED);
    }
}

TEST_F(ReaderTest, MissingNextCabinetRepeatsWithOpenError) {
    auto [one, two] = TwoCabinetSet();
    EXPECT_FALSE(Copy(one, "one.cab"));
    // A missing file repeats the request with a nonzero error code.
    EXPECT_EQ(rec.events.back(), "next two.cab 1 1");
}

TEST_F(ReaderTest, ContinuedEntryWhoseDataIsGoneIsCorrupt) {
    // A malformed set: the second cabinet lists the continued files in
    // another order than they occur in the folder.
    Bytes data = Pattern(1000, 3);
    RawCabinet one;
    one.nextFlag = true;
    one.nextCabinet = "two.cab";
    one.folders.push_back({0, {StoredBlock(Bytes(data.begin(), data.begin() + 400))}});
    one.files.push_back({"x", 500, 0, CAB_FOLDER_CONTINUED_TO_NEXT});
    RawCabinet two;
    two.iCabinet = 1;
    two.folders.push_back({0, {StoredBlock(Bytes(data.begin() + 400, data.end()))}});
    two.files.push_back({"x", 500, 0, CAB_FOLDER_CONTINUED_FROM_PREV});
    two.files.push_back({"y", 50, 10, CAB_FOLDER_CONTINUED_FROM_PREV});
    memfs::Put("/c/two.cab", Serialize(two));
    EXPECT_FALSE(Copy(one, "one.cab"));
    EXPECT_EQ(error.code, CAB_ERR_CORRUPT);
    // "x" is extracted in full across the two cabinets before "y" fails.
    EXPECT_EQ(rec.files["x"], Bytes(data.begin(), data.begin() + 500));
}

TEST_F(ReaderTest, CodecInstanceAndBuffersSurviveBetweenCopies) {
    ASSERT_TRUE(Copy(TwoFiles()));
    int live = memfs::LiveAllocations();
    rec = Recorder();
    ASSERT_TRUE(Copy(TwoFiles(), "b.cab"));
    // The second copy allocates nothing that outlives it beyond what the first left in place.
    EXPECT_EQ(memfs::LiveAllocations(), live);
}

// A stored folder after a folder of another method reads through that
// method's instance and buffers, and the next folder of the method takes
// the instance back: alternating folders create no codec again.
TEST_F(ReaderTest, StoredFoldersBetweenFoldersOfAMethodKeepItsInstance) {
    std::vector<CabWriterFile> files;
    for (int i = 0; i < 5; i++) {
        CabWriterFile f;
        f.name = "f" + std::to_string(i);
        if (i % 2) {   // noise: a stored folder of its own
            uint32_t x = uint32_t(i) * 2654435761u;
            // A linear congruential sequence gives noise that the methods cannot compress.
            for (int k = 0; k < 40000; k++) f.data.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
        } else {
            f.data = Pattern(20000, uint8_t(i));
        }
        files.push_back(std::move(f));
    }
    for (const char *method : {"mszip", "quantum", "lzx"}) {
        SCOPED_TRACE(method);
        int allocations[2];
        for (bool store : {true, false}) {
            CabWriterOptions o;
            std::string message;
            ASSERT_TRUE(ParseMethod(method, o.encoder, message));
            // With storeIncompressible set, the noise files go into stored folders of their own
            // between the method's folders.
            o.storeIncompressible = store;
            std::vector<CabWriterCabinet> cabs;
            ASSERT_TRUE(BuildCabinets(files, o, "s.cab", cabs, message)) << message;
            const std::string name = std::string(method) + (store ? "-stored.cab" : "-solid.cab");
            memfs::Put("/c/" + name, cabs[0].bytes);
            CabReaderDestroy(reader);
            reader = MemReaderCreate(&error);
            rec = Recorder();
            const int before = memfs::AllocationCount();
            ASSERT_TRUE(CopyExisting(name));
            allocations[store] = memfs::AllocationCount() - before;
            for (const CabWriterFile &f : files) EXPECT_EQ(rec.files[f.name], f.data) << f.name;
        }
        // The allocation counts match, so the stored folders create no extra codec instances.
        EXPECT_EQ(allocations[true], allocations[false]);
    }

    // A stored block larger than a block fails as corrupt also when it
    // comes into an MSZIP instance's larger buffer.
    const Bytes small = Pattern(10);
    Bytes mszip = {'C', 'K', 0x01, 10, 0, 0xF5, 0xFF};   // one final stored deflate block
    mszip.insert(mszip.end(), small.begin(), small.end());
    RawCabinet c;
    // Folder 0 is MSZIP. Folder 1 is the oversized stored block, which is read after the MSZIP
    // folder.
    c.folders.push_back({1, {RawBlock{mszip, 10}}});
    c.folders.push_back({0, {StoredBlock(Pattern(32769))}});
    c.folders[1].blocks[0].cbUncomp = 32768;
    c.files.push_back({"small", 10, 0, 0});
    c.files.push_back({"big", 32768, 0, 1});
    rec = Recorder();
    EXPECT_FALSE(Copy(c, "big.cab"));
    EXPECT_EQ(error.code, CAB_ERR_CORRUPT);
    // The MSZIP folder's file is extracted before the stored folder fails.
    EXPECT_EQ(rec.files["small"], small);
}

TEST_F(ReaderTest, OutOfMemoryAnywhereFailsCleanly) {
    for (int n = 1; n < 12; n++) {
        rec = Recorder();
        error = CabError{};
        CabReaderDestroy(reader);
        reader = MemReaderCreate(&error);
        ASSERT_NE(reader, nullptr);
        // Only the nth allocation fails. When a copy makes fewer than n allocations it succeeds,
        // and that case is not checked further.
        memfs::FailAllocation(n);
        bool ok = Copy(TwoFiles());
        memfs::FailAllocation(0);
        if (!ok) {
            // Each failure must report NO_MEMORY. TearDown then checks for leaks and open handles.
            EXPECT_EQ(error.code, CAB_ERR_NO_MEMORY) << n;
        }
    }
}

// Every prefix of a small set's cabinet, and every single-byte change of
// it, fails cleanly or extracts: no crash, no leak, no open handle.
TEST_F(ReaderTest, TruncatedAndDamagedCabinets) {
    auto [one, two] = TwoCabinetSet();
    // The reserve areas are turned on so that prefixes and changed bytes also land in the
    // reserve-reading paths.
    one.reserveFlag = true;
    one.cbCFHeader = 2;
    one.cbCFFolder = 1;
    one.cbCFData = 1;
    two.reserveFlag = true;
    two.cbCFHeader = 2;
    two.cbCFFolder = 1;
    two.cbCFData = 1;
    Bytes full = Serialize(one);
    memfs::Put("/c/two.cab", Serialize(two));
    for (size_t length = 0; length < full.size(); length++) {
        memfs::Put("/c/t.cab", Bytes(full.begin(), full.begin() + length));
        rec = Recorder();
        EXPECT_FALSE(CopyExisting("t.cab")) << length;
        EXPECT_EQ(memfs::OpenHandles(), 0);
    }
    for (size_t at = 0; at < full.size(); at++) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = full;
            damaged[at] ^= flip;
            memfs::Put("/c/d.cab", damaged);
            rec = Recorder();
            // The result is ignored, since a changed byte may still extract. Only open handles
            // here, and leaks in TearDown, are checked.
            CopyExisting("d.cab");
            EXPECT_EQ(memfs::OpenHandles(), 0) << at;
        }
    }
}

}  // namespace

namespace {

TEST_F(ReaderTest, LargestHeaderReserveIsRead) {
    // 65535 is a valid reserve size even though the context uses it to
    // mean "none yet".
    RawCabinet c = TwoFiles();
    c.reserveFlag = true;
    c.cbCFHeader = 0xFFFF;
    ASSERT_TRUE(Copy(c));
    EXPECT_EQ(rec.files["hello.txt"].size(), 100u);
}

TEST_F(ReaderTest, ContinuationWithAnotherCompressionTypeIsCorrupt) {
    for (uint16_t type : {uint16_t(0x000F), uint16_t(0x0001)}) {
        auto [one, two] = TwoCabinetSet();
        // The continued folder in the second cabinet declares another type than its first part,
        // and both 15 and 1 must be reported as corrupt.
        two.folders[0].typeCompress = type;
        memfs::Put("/c/two.cab", Serialize(two));
        rec = Recorder();
        error = CabError{};
        EXPECT_FALSE(Copy(one, "one.cab")) << type;
        EXPECT_EQ(error.code, CAB_ERR_CORRUPT) << type;
    }
}

}  // namespace
