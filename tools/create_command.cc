// `cabin create [-m METHOD] [--level N] [--max-cabinet-size BYTES]
// [--e8|--no-e8] -o OUT.cab PATH...`: writes the files and directory trees
// given into a cabinet, or a set OUT.cab, OUT2.cab, ... when a size limit is
// given. Files are read when their folder is encoded, and each cabinet is
// written as soon as it is complete; an interrupt removes what is written.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cab/format.h"
#include "tools/build_options.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/file_entries.h"
#include "writer/cab_writer.h"

namespace {

// Printed as it stands for -h/--help.
const char kCreateHelp[] =
    "Usage: cabin create [OPTION]... -o OUT.cab PATH...\n"
    "Write the files and directory trees PATH... into the cabinet OUT.cab. A\n"
    "directory is stored under its own name with everything below it; names are\n"
    "stored relative, with '\\' between directories. Dates and times come from\n"
    "the modification times (local time); a file without write permission is\n"
    "stored read-only, an executable one with attribute 0x40. Empty directories\n"
    "are stored as entries ending in '\\'. Symbolic links inside directories are\n"
    "stored as links (attribute 0x0400, the target as data) when extraction would\n"
    "create them: a link whose target is absolute, climbs above the stored root or\n"
    "passes through another link is left out with a message, and the exit status\n"
    "is then 1. Special files are skipped.\n"
    "\n"
    "  -L, --dereference           store what symbolic links point to instead\n"
    "      --skip-links            leave symbolic links out, with a note each\n"
    "  -o, --output=OUT.cab        the cabinet to write (required)\n"
    "  -m, --method=METHOD         none, mszip (default), quantum[:W] (W 10-21),\n"
    "                              lzx[:W] (W 15-21)\n"
    "      --level=N               compression level: mszip 0-9 (default 6),\n"
    "                              quantum and lzx 1-9 (default 3)\n"
    "      --max-cabinet-size=BYTES  write a set OUT.cab, OUT2.cab, ... of cabinets\n"
    "                              of at most BYTES each (suffixes K, M, G)\n"
    "      --e8, --no-e8           LZX call translation on or off (default: decided\n"
    "                              from the input)\n"
    "  -j, --jobs=N                encode folders on N threads (default: one per\n"
    "                              core); the cabinets are the same for any N\n"
    "      --help                  display this help and exit\n"
    "      --version               output version information and exit\n"
    "\n"
    "The cabinet depends only on the files (bytes, names, times, modes) and the\n"
    "options. With SOURCE_DATE_EPOCH set (seconds since 1970), a file or\n"
    "directory modified later is stored with that time instead. Times are stored\n"
    "as local time of the time zone TZ names.\n";

bool ParseSize(const char *text, uint64_t &value) {
    char *end = nullptr;
    errno = 0;
    // strtoull would accept a minus sign and wrap the value, so a leading '-' is refused before it
    // is called.
    if (!*text || *text == '-') return false;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text) return false;
    uint64_t scale = 1;
    // Binary multiples in either case, one suffix only: "4M" is 4194304, while "1.5M" fails on the
    // '.' left over.
    if (*end == 'k' || *end == 'K') scale = 1024, end++;
    else if (*end == 'm' || *end == 'M') scale = 1024 * 1024, end++;
    else if (*end == 'g' || *end == 'G') scale = 1024ull * 1024 * 1024, end++;
    // Anything after the suffix, or a product beyond 64 bits, is refused.
    if (*end || v > UINT64_MAX / scale) return false;
    value = v * scale;
    return true;
}

}  // namespace

int CabinCreate(int argc, char **argv) {
    // Values from 256 keep the long-only options apart from any short option character.
    enum { kMaxSize = 256, kE8, kNoE8 };
    static const std::vector<option> kOptions = WithBuildOptions({
        {"output", required_argument, nullptr, 'o'},
        {"max-cabinet-size", required_argument, nullptr, kMaxSize},
        {"e8", no_argument, nullptr, kE8},
        {"no-e8", no_argument, nullptr, kNoE8},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
    });
    // The leading ':' makes getopt_long return ':' for a missing argument instead of '?'; without
    // '+', GNU getopt permutes, so options may follow the paths.
    static const std::string kShortOptions = std::string(":o:") + BUILD_SHORT_OPTIONS;
    CabWriterOptions options;
    BuildOptions build;
    std::string output, error;
    uint64_t maxSize = 0;
    opterr = 0;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, kShortOptions.c_str(), kOptions.data(), nullptr)) != -1;) {
        switch (c) {
        case 'o': output = optarg; break;
        case kMaxSize:
            // Zero is refused because a maxCabinetSize of 0 means a single cabinet with no limit.
            if (!ParseSize(optarg, maxSize) || maxSize == 0)
                return UsageError("create", std::string("invalid cabinet size '") + optarg + "'");
            // Bounded here before the value is narrowed to 32 bits for the writer options.
            if (maxSize > CAB_WRITER_MAX_CABINET)
                return UsageError("create", "the cabinet size must be at most " +
                                                std::to_string(CAB_WRITER_MAX_CABINET) + " bytes");
            break;
        // Only given options set e8; the last one wins, and without either the encoder's default
        // stays.
        case kE8: options.encoder.e8 = 1; break;
        case kNoE8: options.encoder.e8 = 0; break;
        case 'h': std::fputs(kCreateHelp, stdout); return EXIT_OK;
        case 'V': PrintVersion(); return EXIT_OK;
        default:
            // A status of 0 or more ends the command; negative means the option was taken.
            if (int status = TakeBuildOption("create", c, argv, build); status >= 0) return status;
            break;
        }
    }
    // Checked after the loop, since options and paths may come in any order.
    if (output.empty()) return UsageError("create", "missing -o OUT.cab");
    if (optind >= argc) return UsageError("create", "no files or directories to store");
    if (int status = ApplyBuildOptions("create", build, options); status >= 0) return status;
    options.maxCabinetSize = uint32_t(maxSize);
    SourceArguments arguments;
    if (int status = TakeSourceDateEpoch("create", arguments.latest); status >= 0) return status;

    // The output must not end up inside itself when it lies in an input tree.
    struct stat outSt;
    // Stat'ed before the walk so that CollectSources can recognize the output inside an input
    // tree; when it does not exist yet, there is nothing to compare.
    arguments.output = stat(output.c_str(), &outSt) == 0 ? &outSt : nullptr;
    TreeWalk walk;
    walk.links = build.links;
    std::vector<SourceFile> sources;
    if (!CollectSources(argv + optind, argc - optind, arguments, walk, sources)) return EXIT_FAILED;
    // Only a single cabinet has this file-count limit; with a size limit the files are spread over
    // the set.
    if (options.maxCabinetSize == 0 && sources.size() > cabfmt::MAX_COUNT) {
        Fail(output, std::to_string(sources.size()) + " files do not fit in one cabinet (at most " +
                         std::to_string(cabfmt::MAX_COUNT) + "); use --max-cabinet-size");
        return EXIT_FAILED;
    }

    std::vector<CabWriterFile> files;
    uint64_t total = 0;
    if (!DescribeSources(sources, arguments, files, total)) return EXIT_FAILED;
    // The set ID is taken from the file descriptions, so the same input and options give the same
    // cabinets.
    options.setID = ContentSetId(files);

    uint64_t fileCount = files.size();
    StartCompressing(output, total, &fileCount, options);
    std::vector<std::string> written;
    // Installed just before writing, so an interrupt removes the cabinets written so far.
    RemoveOutputsOnSignals();
    bool ok = WriteCabinets(files, options, output, &written, error);
    ProgressClear();
    if (!ok) {
        // A failure mentioning the cabinet set points at the option that asked for one.
        if (error.find("cabinet set") != std::string::npos) error += " (--max-cabinet-size)";
        Fail(output, error);
        return EXIT_FAILED;
    }
    // The cabinet was written, yet entries left out during collection (such as refused links)
    // still make the status 1.
    return walk.leftOut ? EXIT_FAILED : EXIT_OK;
}
