// What `cabin create` and `cabin sfx` share as they build cabinets from
// files: the options -m/--method, --level, -j/--jobs (--threads),
// -L/--dereference and --skip-links, SOURCE_DATE_EPOCH, the set identifier
// taken from the content, and the progress line while encoding.
//
// Their output depends on their inputs alone (the files' bytes, names,
// times and modes, and the options): not on the time of the build, the
// process, the thread count or the order a directory lists its entries in.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/file_entries.h"
#include "writer/cab_writer.h"

struct BuildOptions {
    std::string method = "mszip";
    std::string level;   // as given
    bool levelGiven = false;
    unsigned threads = 0;   // 0: one per core
    LinkMode links = LINKS_STORE;
};

// The short options among them, for getopt_long.
constexpr char BUILD_SHORT_OPTIONS[] = "m:j:L";
// A command's own long options (their codes below BUILD_OPTION_FIRST,
// which the shared ones use) followed by the shared ones and the end of
// the table.
constexpr int BUILD_OPTION_FIRST = 0x200;
std::vector<option> WithBuildOptions(std::initializer_list<option> own);
// What getopt_long returned besides the command's own options: -1 after
// taking a shared option into `options`, otherwise the usage exit status
// after the message (a bad thread count, an unrecognized option or one
// that misses its argument).
int TakeBuildOption(const char *command, int c, char **argv, BuildOptions &options);
// The method and level into the encoder's options, the thread count into
// the writer's: -1, or the usage exit status after the message.
int ApplyBuildOptions(const char *command, const BuildOptions &options, CabWriterOptions &writer);

// SOURCE_DATE_EPOCH (seconds since 1970, decimal), the latest time a stored
// file may have: later ones are stored as it (reproducible builds). -1 in
// `latest` when it is not set (or empty); otherwise -1, or the usage exit
// status after the message when it is not a number of seconds.
int TakeSourceDateEpoch(const char *command, time_t &latest);

// The set identifier of a cabinet of these files: the first two bytes of
// the SHA-256 digest of the file table (each entry's stored name, size,
// date, time and attributes, and a link's target), so that the same files
// give the same cabinet whenever and wherever they are stored, without a
// second read of their data.
uint16_t ContentSetId(const std::vector<CabWriterFile> &files);

// Shows the progress line "compressing OUTPUT" for `total` bytes of the
// `*fileCount` files the encoder reports on (it must outlive the writing).
void StartCompressing(const std::string &output, uint64_t total, uint64_t *fileCount, CabWriterOptions &writer);
