// `cabin`: dispatches to the subcommands.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: cabin COMMAND [ARGS]...\n");
        return 2;
    }
    const char *cmd = argv[1];
    if (!std::strcmp(cmd, "sfx")) return CabinSfx(argc - 1, argv + 1);
    std::fprintf(stderr, "cabin: unknown command '%s'\n", cmd);
    return 2;
}
