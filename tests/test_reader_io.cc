// The I/O tables shipped with the library, driven through the reader made by
// CabReaderCreateEx: a set of cabinets extracted from files and from memory
// buffers read in place, the errors each table reports, and the edges of
// the memory table's handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cabin/cab_reader.h"
#include "tests/support/codec_fixtures.h"
#include "writer/cab_writer.h"

namespace {

struct ScratchDir {
    std::string path;
    int fd = -1;
    ScratchDir() {
        char name[] = "/tmp/cabin-io-XXXXXX";
        path = mkdtemp(name);
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~ScratchDir() {
        close(fd);
        std::system(("rm -rf " + path).c_str());
    }
};

std::vector<uint8_t> ReadAll(int dirFd, const std::string &name) {
    std::vector<uint8_t> bytes;
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

// Output files are real files in `outDir`, written through whichever table
// the reader has (for the memory table, through the POSIX table behind it).
struct Job {
    int outDir;
    std::string next;   // the next cabinet named by the copy's own cabinet
    bool sawInfo = false;
};

int Notify(int kind, CabNotification *n) {
    auto *job = static_cast<Job *>(n->userData);
    switch (kind) {
    case CAB_NOTIFY_CABINET_INFO:
        if (!job->sawInfo) job->next = n->string1;
        job->sawInfo = true;
        return 0;
    case CAB_NOTIFY_COPY_FILE:
        return openat(job->outDir, n->string1, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    case CAB_NOTIFY_CLOSE_FILE: return close(n->handle) == 0 ? 1 : 0;
    case CAB_NOTIFY_NEXT_CABINET: return n->errorCode == 0 ? 0 : -1;
    default: return 0;
    }
}

// One copy per cabinet of the set, as a caller does; false with *error set
// when a copy fails.
bool ExtractSet(const CabIo *io, void *context, const std::string &directory, const std::string &first,
                int outDir, CabError *error) {
    CabReader *reader = CabReaderCreateEx(io, context, 1, error);
    if (!reader) return false;
    bool ok = true;
    for (std::string name = first; ok && !name.empty();) {
        Job job{outDir, "", false};
        ok = CabReaderCopy(reader, name.c_str(), directory.c_str(), 0, Notify, nullptr, &job);
        name = job.next;
    }
    CabReaderDestroy(reader);
    return ok;
}

std::vector<CabWriterFile> SetFiles() {
    return {FixtureFile("a.bin", FixtureRandom(70000, 1)), FixtureFile("b.txt", std::vector<uint8_t>(90000, 'b')),
            FixtureFile("empty", {}), FixtureFile("c.bin", FixtureRandom(50000, 3))};
}

std::vector<CabWriterCabinet> BuildSet() {
    CabWriterOptions options;
    options.encoder.method = CAB_COMP_MSZIP;
    options.maxCabinetSize = 60000;
    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    EXPECT_TRUE(BuildCabinets(SetFiles(), options, "OUT.cab", cabinets, error)) << error;
    EXPECT_GE(cabinets.size(), 3u);
    return cabinets;
}

void ExpectFilesOut(int outDir) {
    for (const CabWriterFile &f : SetFiles()) EXPECT_EQ(ReadAll(outDir, f.name), f.data) << f.name;
}

TEST(ShippedIo, PosixTableExtractsASetRelativeToItsDirectory) {
    ScratchDir cabinets, out;
    for (const CabWriterCabinet &c : BuildSet()) {
        int fd = openat(cabinets.fd, c.name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        close(fd);
    }
    CabPosixFiles files{cabinets.fd, 0};
    CabError error{};
    ASSERT_TRUE(ExtractSet(CabPosixIo(), &files, "", "OUT.cab", out.fd, &error)) << error.code;
    ExpectFilesOut(out.fd);
}

TEST(ShippedIo, MemoryTableExtractsASetInPlace) {
    ScratchDir out;
    std::vector<CabWriterCabinet> set = BuildSet();
    std::vector<std::string> names;
    for (const CabWriterCabinet &c : set) names.push_back("/in/" + c.name);
    std::vector<CabMemoryFile> buffers;
    for (size_t i = 0; i < set.size(); i++) buffers.push_back({names[i].c_str(), set[i].bytes.data(), set[i].bytes.size()});
    CabMemoryFiles memory{};
    memory.files = buffers.data();
    memory.count = uint32_t(buffers.size());
    memory.other = CabPosixIo();
    CabError error{};
    ASSERT_TRUE(ExtractSet(CabMemoryIo(), &memory, "/in/", "OUT.cab", out.fd, &error)) << error.code;
    ExpectFilesOut(out.fd);
    for (uint32_t file : memory.file) EXPECT_EQ(file, 0u) << "a cabinet handle was left open";
}

TEST(ShippedIo, FailuresNameTheirCause) {
    ScratchDir dir, out;
    mkdirat(dir.fd, "folder.cab", 0700);
    int fd = openat(dir.fd, "short.cab", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(write(fd, "MSCF", 4), 4);
    close(fd);
    struct Case {
        const char *name;
        uint32_t code;
        int lastError;
    } cases[] = {
        {"missing.cab", CAB_ERR_OPEN, ENOENT},
        {"folder.cab", CAB_ERR_OPEN, EISDIR},
        {"short.cab", CAB_ERR_NOT_CABINET, 0},
    };
    for (const Case &c : cases) {
        CabPosixFiles files{dir.fd, 0};
        CabError error{};
        EXPECT_FALSE(ExtractSet(CabPosixIo(), &files, "", c.name, out.fd, &error)) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(files.lastError, c.lastError) << c.name;
    }

    // In memory: a name that is none of the buffers' fails to open when
    // there is no table behind; a buffer cut short is no cabinet.
    const uint8_t head[] = {'M', 'S', 'C', 'F', 0, 0};
    CabMemoryFile buffer{"cut.cab", head, sizeof head};
    for (const Case &c : {Case{"other.cab", CAB_ERR_OPEN, 0}, Case{"cut.cab", CAB_ERR_NOT_CABINET, 0}}) {
        CabMemoryFiles memory{};
        memory.files = &buffer;
        memory.count = 1;
        CabError error{};
        EXPECT_FALSE(ExtractSet(CabMemoryIo(), &memory, "", c.name, out.fd, &error)) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
    }
}

TEST(ShippedIo, PosixDescriptorsStayClearOfTheStandardStreams) {
    ScratchDir dir;
    int fd = openat(dir.fd, "x.cab", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    close(fd);
    int savedIn = dup(0);
    close(0);
    CabPosixFiles files{dir.fd, 0};
    int handle = CabPosixIo()->open(&files, "x.cab", CAB_OPEN_FLAGS, CAB_OPEN_MODE);
    dup2(savedIn, 0);
    close(savedIn);
    EXPECT_GE(handle, 3);
    EXPECT_EQ(fcntl(handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    CabPosixIo()->close(&files, handle);
}

TEST(ShippedIo, MemoryHandlesAtTheirEdges) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    CabMemoryFile buffer{"m", bytes, sizeof bytes};
    CabMemoryFiles memory{};
    memory.files = &buffer;
    memory.count = 1;
    const CabIo *io = CabMemoryIo();
    int h = io->open(&memory, "m", CAB_OPEN_FLAGS, CAB_OPEN_MODE);
    ASSERT_NE(h, -1);
    uint8_t got[8] = {};
    struct Step {
        const char *what;
        int32_t offset, origin;   // seek first unless origin is -1
        uint32_t count;           // then read this many
        int32_t seekResult, readResult;
    } steps[] = {
        {"read within", -1, -1, 3, 0, 3},
        {"read across the end", -1, -1, 8, 0, 2},
        {"read at the end", -1, -1, 1, 0, 0},
        {"seek from the start", 1, 0, 2, 1, 2},
        {"seek back from here", -3, 1, 1, 0, 1},
        {"seek past the end", 9, 0, 1, 9, 0},
        {"seek before the start", -1, 0, 0, -1, 0},
        {"seek from the end", 0, 2, 0, -1, 0},
    };
    for (const Step &s : steps) {
        if (s.origin != -1) {
            EXPECT_EQ(io->seek(&memory, h, s.offset, s.origin), s.seekResult) << s.what;
        }
        EXPECT_EQ(io->read(&memory, h, got, s.count), s.readResult) << s.what;
    }
    EXPECT_EQ(got[0], 1) << "the read after the backward seek";
    EXPECT_EQ(io->write(&memory, h, bytes, 1), -1) << "buffers are read-only";

    // Every handle taken: the next open fails; a closed handle is refused
    // and its number serves again.
    std::vector<int> handles{h};
    while (handles.size() < size_t(CAB_MEMORY_HANDLES)) handles.push_back(io->open(&memory, "m", 0, 0));
    EXPECT_EQ(handles.back(), CAB_MEMORY_HANDLE_BASE + CAB_MEMORY_HANDLES - 1);
    EXPECT_EQ(io->open(&memory, "m", 0, 0), -1);
    EXPECT_EQ(io->close(&memory, h), 0);
    EXPECT_EQ(io->close(&memory, h), -1);
    EXPECT_EQ(io->read(&memory, h, got, 1), -1);
    EXPECT_EQ(io->open(&memory, "m", 0, 0), h);
    // Handles that are not the buffers' fail with no table behind, and go
    // to the table behind when there is one.
    EXPECT_EQ(io->open(&memory, "/dev/null", 0, 0), -1);
    EXPECT_EQ(io->read(&memory, 3, got, 1), -1);
    EXPECT_EQ(io->write(&memory, 3, got, 1), -1);
    EXPECT_EQ(io->close(&memory, 3), -1);
    memory.other = CabPosixIo();
    int other = io->open(&memory, "/dev/null", 0, 0);
    ASSERT_GE(other, 3);
    EXPECT_EQ(io->read(&memory, other, got, 1), 0);
    EXPECT_EQ(io->seek(&memory, other, 0, 0), 0);
    EXPECT_EQ(io->close(&memory, other), 0);
}

}  // namespace
