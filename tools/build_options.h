// What `cabin create` and `cabin sfx` share as they build cabinets from
// files: the options -m/--method, --level, -j/--jobs (--threads),
// -L/--dereference and --skip-links, and the progress line while encoding.
#pragma once

#include <getopt.h>

#include <cstdint>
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
// The method and level into the encoder's options, the thread count and a
// set identifier for this run into the writer's: -1, or the usage exit
// status after the message.
int ApplyBuildOptions(const char *command, const BuildOptions &options, CabWriterOptions &writer);

// Shows the progress line "compressing OUTPUT" for `total` bytes of the
// `*fileCount` files the encoder reports on (it must outlive the writing).
void StartCompressing(const std::string &output, uint64_t total, uint64_t *fileCount, CabWriterOptions &writer);
