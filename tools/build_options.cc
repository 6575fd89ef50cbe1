// The options and the progress line of the commands that build cabinets.
#include "tools/build_options.h"

#include <unistd.h>

#include <ctime>

#include "tools/cli.h"

namespace {

enum : int { kLevel = BUILD_OPTION_FIRST, kSkipLinks };

void OnEncoderProgress(void *fileCount, uint64_t done) {
    ProgressUpdate(done, *static_cast<uint64_t *>(fileCount));
}

}  // namespace

std::vector<option> WithBuildOptions(std::initializer_list<option> own) {
    std::vector<option> table(own);
    table.insert(table.end(), {{"method", required_argument, nullptr, 'm'},
                               {"level", required_argument, nullptr, kLevel},
                               {"dereference", no_argument, nullptr, 'L'},
                               {"skip-links", no_argument, nullptr, kSkipLinks},
                               {"jobs", required_argument, nullptr, 'j'},
                               {"threads", required_argument, nullptr, 'j'},   // earlier name
                               {nullptr, 0, nullptr, 0}});
    return table;
}

int TakeBuildOption(const char *command, int c, char **argv, BuildOptions &options) {
    switch (c) {
    case 'm': options.method = optarg; return -1;
    case kLevel:
        options.level = optarg;
        options.levelGiven = true;
        return -1;
    case 'j': return TakeThreadCount(command, optarg, options.threads);
    case 'L': options.links = LINKS_FOLLOW; return -1;
    case kSkipLinks: options.links = LINKS_SKIP; return -1;
    default: return OptionUsageError(command, c, argv);
    }
}

int ApplyBuildOptions(const char *command, const BuildOptions &options, CabWriterOptions &writer) {
    std::string error;
    if (!ParseMethod(options.method, writer.encoder, error)) return UsageError(command, error);
    if (options.levelGiven && !ParseLevel(options.level, writer.encoder, error)) return UsageError(command, error);
    writer.setID = uint16_t(getpid() ^ std::time(nullptr));
    writer.threads = options.threads;
    return -1;
}

void StartCompressing(const std::string &output, uint64_t total, uint64_t *fileCount, CabWriterOptions &writer) {
    writer.encoder.progress = OnEncoderProgress;
    writer.encoder.progressContext = fileCount;
    ProgressStart("compressing", output, total);
}
