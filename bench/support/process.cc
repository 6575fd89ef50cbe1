// Measuring commands for the whole-process benchmarks.
#include "bench/support/process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bench/support/corpus.h"

ProcessFigures RunMeasured(const std::string &command) {
    const double start = NowSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("{ " + command + "; } >/dev/null 2>&1").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ProcessFigures f;
    f.wall = NowSeconds() - start;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // wait4 reports the shell with everything it waited for: CPU time
    // summed, resident memory of the largest.
    f.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return f;
}

Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::string CabinProgram() { return CABIN_BINARY_DIR "/tools/cabin"; }
