// The whole pipeline beside the codec-alone figures of bench_mszip,
// bench_lzx and bench_quantum: for each corpus kind and method, a cabinet
// of the kind's bytes (as the files they were gathered from) is written,
// and `cabin test` of it (reader, codec, checksums) is measured in CPU
// time, with and without stored folders for files a trial compression
// cannot shrink; the two are run one after the other in each round, each
// first in turn. Then the size that ending folders at 32 MiB of input
// costs, against folders as large as the format allows.
// Run by hand: bench_pipeline [--rounds N] [--megabytes M] [--cut-megabytes C]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/cabinet.h"
#include "bench/support/corpus.h"
#include "bench/support/process.h"

int main(int argc, char **argv) {
    int rounds = 9;
    double megabytes = 8, cutMegabytes = 24;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--megabytes") megabytes = std::atof(argv[i + 1]);
        else if (a == "--cut-megabytes") cutMegabytes = std::atof(argv[i + 1]);
    }
    char pattern[] = "/var/tmp/bench-pipeline-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string work = pattern, on = work + "/on.cab", off = work + "/off.cab";
    const std::string cabin = CabinProgram();
    const char *methods[] = {"mszip", "quantum", "lzx"};

    std::printf("cabin test CPU seconds, median (lowest-highest) of %d rounds; stored: files that a trial\n"
                "compression shrinks by under 2 %% in stored folders of their own\n\n", rounds);
    std::printf("%-11s %-8s %11s %11s %22s %22s %8s\n", "kind", "method", "size stored", "size not", "test s stored",
                "test s not", "ratio");
    for (const CorpusFile &kind : LoadCorpus(megabytes)) {
        const std::vector<CabWriterFile> files = CorpusSourceFiles(kind);
        for (const char *method : methods) {
            const uint64_t sizeOn = WriteBenchCabinet(files, method, true, CAB_WRITER_FOLDER_INPUT, on);
            const uint64_t sizeOff = WriteBenchCabinet(files, method, false, CAB_WRITER_FOLDER_INPUT, off);
            std::vector<double> cpuOn, cpuOff, ratio;
            for (int r = 0; r < rounds; r++) {
                // Which runs first alternates: the first of a pair is often
                // the slower, whatever it runs.
                ProcessFigures a, b;
                if (r % 2 == 0) {
                    a = RunMeasured("exec " + cabin + " test " + on);
                    b = RunMeasured("exec " + cabin + " test " + off);
                } else {
                    b = RunMeasured("exec " + cabin + " test " + off);
                    a = RunMeasured("exec " + cabin + " test " + on);
                }
                if (!a.ok || !b.ok) {
                    std::fprintf(stderr, "bench_pipeline: cabin test failed\n");
                    return 1;
                }
                cpuOn.push_back(a.cpu);
                cpuOff.push_back(b.cpu);
                ratio.push_back(b.cpu > 0 ? a.cpu / b.cpu : 0);
            }
            const Spread a = SpreadOf(cpuOn), b = SpreadOf(cpuOff), q = SpreadOf(ratio);
            char x[48], y[48];
            std::snprintf(x, sizeof x, "%.3f (%.3f-%.3f)", a.median, a.low, a.high);
            std::snprintf(y, sizeof y, "%.3f (%.3f-%.3f)", b.median, b.low, b.high);
            std::printf("%-11s %-8s %11llu %11llu %22s %22s %8.2f\n", kind.name.c_str(), method,
                        (unsigned long long)sizeOn, (unsigned long long)sizeOff, x, y, q.median);
            std::fflush(stdout);
        }
    }

    std::vector<CabWriterFile> all;
    for (const CorpusFile &kind : LoadCorpus(cutMegabytes)) all = CorpusAsFiles(kind, std::move(all));
    uint64_t total = 0;
    for (const CabWriterFile &f : all) total += f.data.size();
    std::printf("\nfolders ended at 32 MiB of input against one folder, %.1f MB of all kinds:\n", double(total) / 1e6);
    for (const char *method : methods) {
        const uint64_t cut = WriteBenchCabinet(all, method, true, CAB_WRITER_FOLDER_INPUT, on);
        const uint64_t whole = WriteBenchCabinet(all, method, true, 0, off);
        std::printf("%-8s %12llu %12llu  %+.3f %%\n", method, (unsigned long long)cut, (unsigned long long)whole,
                    100.0 * (double(cut) - double(whole)) / double(whole));
        std::fflush(stdout);
    }
    std::remove(on.c_str());
    std::remove(off.c_str());
    rmdir(work.c_str());
    return 0;
}
