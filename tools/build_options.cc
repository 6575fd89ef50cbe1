// The options and the progress line of the commands that build cabinets.
#include "tools/build_options.h"

#include <cerrno>
#include <cstdlib>

#include "common/sha256.h"
#include "tools/cli.h"

namespace {

// The shared long options take codes from BUILD_OPTION_FIRST up, so they cannot clash with a
// command's own codes below it or with short option letters.
enum : int { kLevel = BUILD_OPTION_FIRST, kSkipLinks };

// `fileCount` is the counter StartCompressing registered; it is read again on each report, so the
// line shows the current file count beside the bytes done.
void OnEncoderProgress(void *fileCount, uint64_t done) {
    ProgressUpdate(done, *static_cast<uint64_t *>(fileCount));
}

}  // namespace

std::vector<option> WithBuildOptions(std::initializer_list<option> own) {
    std::vector<option> table(own);
    // Appended after the command's own entries, ending with the all-null entry getopt_long needs;
    // "jobs" and "threads" both yield 'j'.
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
    // Anything not shared lands here, so a command must handle its own codes before calling this.
    default: return OptionUsageError(command, c, argv);
    }
}

int ApplyBuildOptions(const char *command, const BuildOptions &options, CabWriterOptions &writer) {
    std::string error;
    if (!ParseMethod(options.method, writer.encoder, error)) return UsageError(command, error);
    // The level is parsed only when --level was given, and after ParseMethod has filled the
    // encoder options.
    if (options.levelGiven && !ParseLevel(options.level, writer.encoder, error)) return UsageError(command, error);
    writer.threads = options.threads;
    return -1;
}

int TakeSourceDateEpoch(const char *command, time_t &latest) {
    // Set first, so each early return leaves "not set".
    latest = -1;
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return -1;
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // strtoll would accept leading blanks and a sign, so the first character must be a digit:
    // "-5", " 5" and "12x" are refused, and errno catches an overflowing value.
    if (*text < '0' || *text > '9' || *end || errno)
        return UsageError(command, std::string("invalid SOURCE_DATE_EPOCH '") + text +
                                       "' (a number of seconds since 1970-01-01 00:00:00 UTC)");
    latest = time_t(value);
    return -1;
}

uint16_t ContentSetId(const std::vector<CabWriterFile> &files) {
    Sha256 hash;
    Sha256Init(&hash);
    for (const CabWriterFile &f : files) {
        const uint64_t size = CabWriterFileSize(f);
        // Fixed little-endian bytes keep the digest the same on any host; only the low 32 bits of
        // the size are hashed.
        const uint8_t fields[] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24),
                                  uint8_t(f.date), uint8_t(f.date >> 8), uint8_t(f.time), uint8_t(f.time >> 8),
                                  uint8_t(f.attribs), uint8_t(f.attribs >> 8)};
        Sha256Update(&hash, fields, sizeof fields);
        // The terminating NUL is hashed too, so "ab" then "c" differs from "a" then "bc".
        Sha256Update(&hash, f.name.c_str(), f.name.size() + 1);
        // A link's target is its data, held in memory.
        if (f.sourcePath.empty()) Sha256Update(&hash, f.data.data(), f.data.size());
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    Sha256Final(&hash, digest);
    // The first digest byte becomes the low byte.
    return uint16_t(digest[0] | (digest[1] << 8));
}

void StartCompressing(const std::string &output, uint64_t total, uint64_t *fileCount, CabWriterOptions &writer) {
    writer.encoder.progress = OnEncoderProgress;
    // The encoder keeps this pointer, so `*fileCount` must live until encoding ends.
    writer.encoder.progressContext = fileCount;
    ProgressStart("compressing", output, total);
}
