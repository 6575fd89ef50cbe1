// Whole processes measured as a user sees them: wall time, CPU time and
// peak resident memory of a shell command and everything it starts.
#pragma once

#include <string>
#include <vector>

struct ProcessFigures {
    bool ok;          // exited with status 0
    double wall;      // seconds
    double cpu;       // user + system seconds of the command and its children
    double peakMiB;   // largest resident set of any one of its processes
};

// Runs `command` with /bin/sh, output to /dev/null ("exec PROGRAM ..."
// measures the program's own memory rather than the shell's).
ProcessFigures RunMeasured(const std::string &command);

// The median and the spread (lowest, highest) of a series.
struct Spread {
    double median, low, high;
};
Spread SpreadOf(std::vector<double> values);

// The `cabin` program of this build.
std::string CabinProgram();
