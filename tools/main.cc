// `cabin`: dispatches to the subcommands.
#include <cstdio>
#include <cstring>

#include "tools/cli.h"
#include "tools/commands.h"

namespace {

// Entry point of cabin: it answers --help and --version itself and hands any other first argument
// to the matching subcommand, whose return value becomes the exit status; an unknown or missing
// command is a usage error.
const char kHelp[] =
    "Usage: cabin COMMAND [ARGS]...\n"
    "Read, test, extract and create cabinet files.\n"
    "\n"
    "Commands:\n"
    "  list CABINET                   list the files of a cabinet\n"
    "  test CABINET                   decode every file of a cabinet set, writing nothing\n"
    "  extract [-d DIR] CABINET       extract a cabinet set into DIR\n"
    "  create [OPTION]... -o OUT.cab PATH...\n"
    "                                 write files and directories into a cabinet (set)\n"
    "  sfx ...                        build a self-extractor\n"
    "  verify (-p KEY.pub | -P KEY) INSTALLER\n"
    "                                 check a self-extractor's embedded signature\n"
    "\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "'cabin COMMAND --help' describes each command. Exit status: 0 on success,\n"
    "1 when something failed, 2 for bad usage.\n";

// One subcommand: its name on the command line and the function that runs it.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
};

constexpr Command kCommands[] = {
    {"list", CabinList}, {"test", CabinTest}, {"extract", CabinExtract},
    {"create", CabinCreate}, {"sfx", CabinSfx}, {"verify", CabinVerify},
};

}  // namespace

int main(int argc, char **argv) {
    // No command at all is a usage error.
    if (argc < 2) {
        std::fprintf(stderr, "Usage: cabin COMMAND [ARGS]...\nTry 'cabin --help' for more information.\n");
        return EXIT_USAGE;
    }
    const char *cmd = argv[1];
    if (!std::strcmp(cmd, "--help")) {
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    if (!std::strcmp(cmd, "--version")) {
        PrintVersion();
        return EXIT_OK;
    }
    for (const Command &c : kCommands)
        if (!std::strcmp(cmd, c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "cabin: unknown command '%s'\nTry 'cabin --help' for more information.\n", cmd);
    return EXIT_USAGE;
}
