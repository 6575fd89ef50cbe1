// `cabin test CABINET`: decodes every file of the cabinet and of the rest of
// its set into a sink that discards the bytes; the reader verifies every
// block's checksum and size on the way, and the sink counts each file's bytes.

#include <getopt.h>

#include <cstdio>

#include "tools/cabinet_set.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

const char kTestHelp[] =
    "Usage: cabin test [OPTION]... CABINET\n"
    "Decode every file of CABINET and of the cabinets that follow it in its set\n"
    "(looked for in the same directory), verifying checksums and sizes; nothing\n"
    "is written. Prints a summary; exits with 1 on any failure.\n"
    "\n"
    "  -j, --jobs=N     decode on N processors (default: all of them); what\n"
    "                   is printed is the same for any N\n"
    "      --help       display this help and exit\n"
    "      --version    output version information and exit\n";

// Shared through walk.user between TestCopy and TestClose: the size a file should decode to, and
// the null sink's running total when its decoding began.
struct TestState {
    uint32_t expected = 0;
    uint64_t start = 0;
};

// n.value is taken as the file's size, cut to 32 bits, and the sink's running total is noted so
// TestClose can count this file's bytes as a difference. Returning NULL_SINK_HANDLE sends the
// decoded bytes to the discarding sink.
int TestCopy(SetWalk &walk, const CabNotification &n) {
    auto *state = static_cast<TestState *>(walk.user);
    state->expected = uint32_t(n.value);
    state->start = NullSinkBytes();
    return NULL_SINK_HANDLE;
}

// A file whose decoded byte count differs from the expected size fails the walk with the cabinet
// path and the member's name; false reports that failure.
bool TestClose(SetWalk &walk, const CabNotification &) {
    auto *state = static_cast<TestState *>(walk.user);
    uint64_t got = NullSinkBytes() - state->start;
    if (got != state->expected) {
        SetWalkFail(walk, walk.directory + walk.cabinet,
                    DisplayName(walk.member) + ": decoded " + std::to_string(got) + " bytes instead of " +
                        std::to_string(state->expected));
        return false;
    }
    return true;
}

}  // namespace

int CabinTest(int argc, char **argv) {
    static const option kOptions[] = {{"jobs", required_argument, nullptr, 'j'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    unsigned threads = DefaultThreads();
    // opterr = 0 silences getopt's own messages, since OptionUsageError reports them; optind = 0
    // makes glibc start a fresh scan. In "+:j:", + stops at the first operand and the leading :
    // makes a missing argument return ':'.
    opterr = 0;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "+:j:", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'j':
            // A negative status means the count was taken; any other value is the exit code to
            // return at once.
            if (int status = TakeThreadCount("test", optarg, threads); status >= 0) return status;
            break;
        case 'h': std::fputs(kTestHelp, stdout); return EXIT_OK;
        case 'V': PrintVersion(); return EXIT_OK;
        default: return OptionUsageError("test", c, argv);
        }
    }
    std::string path;
    if (int status = TakeOneOperand(argc, argv, "test", "CABINET", path); status >= 0) return status;

    TestState state;
    SetWalk walk;
    // No handler is given in the third slot.
    walk.handlers = {TestCopy, TestClose, nullptr};
    walk.user = &state;
    walk.verb = "testing";
    walk.threads = threads;
    // A walk that fails without a decode failure has files that begin in an earlier cabinet and so
    // could not be tested; both cases exit with EXIT_FAILED.
    if (!WalkCabinetSet(walk, path)) {
        if (walk.failed)
            std::printf("%s: FAILED after %llu files\n", path.c_str(), (unsigned long long)walk.files);
        else
            std::printf("%s: %llu files OK, %llu left out (they begin in an earlier cabinet)\n", path.c_str(),
                        (unsigned long long)walk.files, (unsigned long long)walk.leftOut);
        return EXIT_FAILED;
    }
    // For example, one cabinet prints "cabinet", and three print "cabinets".
    std::printf("%s: %llu files in %u cabinet%s OK\n", path.c_str(), (unsigned long long)walk.files,
                walk.cabinets, walk.cabinets == 1 ? "" : "s");
    return EXIT_OK;
}
