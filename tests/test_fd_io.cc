// Whole transfers on descriptors (common/fd_io): short transfers are
// continued, 64-bit offsets reach past 4 GiB, the end of a file shortens a
// read, and failures come back as -1 with errno.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/fd_io.h"

namespace {

TEST(FdIo, PipeReadsAreContinuedUntilTheCountOrTheEnd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Written in pieces on another thread: the reader sees short reads.
    std::thread writer([&] {
        for (const char *piece : {"abc", "def", "hij"}) ASSERT_GT(FdWriteFull(p[1], piece, 3), 0);
        close(p[1]);
    });
    char got[16] = {};
    EXPECT_EQ(FdReadFull(p[0], got, 6), 6);
    EXPECT_EQ(FdReadFull(p[0], got + 6, 10), 3);   // the pipe ends
    writer.join();
    EXPECT_EQ(std::string(got), "abcdefhij");
    EXPECT_EQ(FdReadFull(p[0], got, 1), 0);
    // Neither a file position nor an offset for a pipe.
    errno = 0;
    EXPECT_EQ(FdPreadFull(p[0], got, 1, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    close(p[0]);
}

TEST(FdIo, OffsetsBeyond4GiBAndTheEndOfTheFile) {
    const int fd = memfd_create("cabin-fd-io", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint64_t far = (uint64_t(5) << 30) + 7;
    EXPECT_EQ(FdPwriteFull(fd, "cabinet", 7, far), 7);
    char got[16] = {};
    EXPECT_EQ(FdPreadFull(fd, got, sizeof got, far + 3), 4);   // "inet", then the end
    EXPECT_EQ(std::string(got), "inet");
    EXPECT_EQ(FdPreadFull(fd, got, 4, far + 7), 0);
    EXPECT_EQ(FdPreadFull(fd, got, 2, 0), 2);   // the hole reads as zeros
    EXPECT_EQ(got[0], 0);
    close(fd);
}

TEST(FdIo, FailuresReturnMinusOneWithErrno) {
    const int fd = memfd_create("cabin-fd-io", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FdPwriteFull(fd, "data", 4, 0), 4);
    const int readOnly = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    char got[4];
    const struct {
        const char *what;
        int64_t result;
    } cases[] = {
        {"pwrite to a read-only descriptor", FdPwriteFull(readOnly, "x", 1, 0)},
        {"write to a read-only descriptor", FdWriteFull(readOnly, "x", 1)},
        {"pread of a closed descriptor", FdPreadFull(-1, got, 4, 0)},
        {"read of a closed descriptor", FdReadFull(-1, got, 4)},
    };
    for (const auto &c : cases) EXPECT_EQ(c.result, -1) << c.what;
    errno = 0;
    EXPECT_EQ(FdPwriteFull(readOnly, "x", 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    close(readOnly);
    close(fd);
}

}  // namespace
