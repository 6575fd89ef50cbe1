// Prints what the benchmark corpus holds on this machine.
#include <cstdio>

#include "bench/support/corpus.h"

int main() {
    for (const auto &f : LoadCorpus())
        std::printf("%-10s %8.2f MB  %.200s\n", f.name.c_str(), f.data.size() / 1048576.0, f.sources.c_str());
    return 0;
}
