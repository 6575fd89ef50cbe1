// `cabin test CABINET`: decodes every file of the cabinet and of the rest of
// its set into a sink that discards the bytes; the reader verifies every
// block's checksum and size on the way, and the sink counts each file's bytes.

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
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

struct TestState {
    uint32_t expected = 0;
    uint64_t start = 0;
};

int TestCopy(SetWalk &walk, const CabNotification &n) {
    auto *state = static_cast<TestState *>(walk.user);
    state->expected = uint32_t(n.value);
    state->start = NullSinkBytes();
    return NULL_SINK_HANDLE;
}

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
    std::string path;
    if (int status = ParseOneOperandCommand(argc, argv, "test", kTestHelp, "CABINET", path); status >= 0)
        return status;

    TestState state;
    SetWalk walk;
    walk.handlers = {TestCopy, TestClose, nullptr};
    walk.user = &state;
    walk.verb = "testing";
    if (!WalkCabinetSet(walk, path)) {
        if (walk.failed)
            std::printf("%s: FAILED after %llu files\n", path.c_str(), (unsigned long long)walk.files);
        else
            std::printf("%s: %llu files OK, %llu left out (they begin in an earlier cabinet)\n", path.c_str(),
                        (unsigned long long)walk.files, (unsigned long long)walk.leftOut);
        return EXIT_FAILED;
    }
    std::printf("%s: %llu files in %u cabinet%s OK\n", path.c_str(), (unsigned long long)walk.files,
                walk.cabinets, walk.cabinets == 1 ? "" : "s");
    return EXIT_OK;
}
