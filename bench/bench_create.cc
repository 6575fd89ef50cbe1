// `cabin create` on a real tree against `tar czf` and `tar | xz -6` of the
// same tree, run after one another in each round: for each method at its
// default level (and LZX at level 1 where the encoder has levels), the peak
// resident memory, the wall time on 2 threads and on 1, and the size.
// Run by hand: bench_create [--rounds N] [--only METHOD] [DIR...]; without
// DIRs it takes /usr/include and /usr/lib/gcc, and more of /usr/share until
// the tree holds 300 MB; --only runs one configuration ("mszip", ...).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/process.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kWantedBytes = 300ull << 20;

uint64_t TreeBytes(const std::string &root) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        if (ec) break;
        if (!it->is_symlink(ec) && it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

uint64_t FileBytes(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

struct Config {
    std::string label, options;
};

// True when `cabin create -m lzx --level 1` gives other bytes than the
// default level: the encoder then has levels.
bool LzxHasLevels(const std::string &work) {
    const std::string sample = work + "/sample";
    {
        FILE *f = std::fopen(sample.c_str(), "wb");
        if (!f) return false;
        for (int i = 0; i < 20000; i++) std::fprintf(f, "line %d of %d\n", i * 7919 % 1000, i);
        std::fclose(f);
    }
    const std::string cabin = CabinProgram();
    RunMeasured(cabin + " create -m lzx -o " + work + "/a.cab " + sample);
    ProcessFigures f = RunMeasured(cabin + " create -m lzx --level 1 -o " + work + "/b.cab " + sample);
    const bool levels = f.ok && RunMeasured("cmp -s -i 36 " + work + "/a.cab " + work + "/b.cab").ok == false;
    std::remove((work + "/a.cab").c_str());
    std::remove((work + "/b.cab").c_str());
    std::remove(sample.c_str());
    return levels;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 3;
    std::string only;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else dirs.push_back(a);
    }
    uint64_t total = 0;
    if (dirs.empty()) {
        for (const char *d : {"/usr/include", "/usr/lib/gcc", "/usr/share/doc", "/usr/share/perl", "/usr/share/locale",
                              "/usr/share/icons", "/usr/share/fonts"}) {
            if (total >= kWantedBytes) break;
            if (!fs::is_directory(d)) continue;
            dirs.push_back(d);
            total += TreeBytes(d);
        }
    } else {
        for (const std::string &d : dirs) total += TreeBytes(d);
    }
    char pattern[] = "/var/tmp/bench-create-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    std::string tree, tarTree;
    for (const std::string &d : dirs) {
        tree += " " + d;
        tarTree += " " + d.substr(1);   // relative to /
    }
    std::printf("tree:%s\n%.1f MB of regular files; %d round(s), programs run one after another\n", tree.c_str(),
                double(total) / 1e6, rounds);

    std::vector<Config> configs = {{"mszip", "-m mszip"}, {"quantum", "-m quantum"}, {"lzx", "-m lzx"}};
    if (LzxHasLevels(work)) configs.push_back({"lzx level 1", "-m lzx --level 1"});
    else std::printf("note: the LZX encoder has no levels in this build; LZX is measured at its only level\n");
    if (!only.empty())
        configs.erase(std::remove_if(configs.begin(), configs.end(), [&](const Config &c) { return c.label != only; }),
                      configs.end());

    const std::string cabin = CabinProgram();
    std::vector<double> tarWall, xzWall;
    uint64_t tarSize = 0, xzSize = 0;
    struct Series {
        std::vector<double> wall2, wall1, ratio2, ratio1, peak;
        uint64_t size = 0;
    };
    std::vector<Series> series(configs.size());
    for (int r = 0; r < rounds; r++) {
        ProcessFigures tar = RunMeasured("tar czf " + work + "/t.tgz -C /" + tarTree);
        tarWall.push_back(tar.wall);
        tarSize = FileBytes(work + "/t.tgz");
        ProcessFigures xz = RunMeasured("tar cf - -C /" + tarTree + " | xz -6 -T1 >" + work + "/t.txz");
        xzWall.push_back(xz.wall);
        xzSize = FileBytes(work + "/t.txz");
        for (size_t c = 0; c < configs.size(); c++) {
            Series &s = series[c];
            for (int threads : {2, 1}) {
                // Links that a cabinet cannot hold (absolute targets) are left
                // out rather than failing the run; tar keeps them as a few
                // bytes each.
                ProcessFigures f = RunMeasured("exec " + cabin + " create --skip-links " + configs[c].options +
                                               " -j " + std::to_string(threads) + " -o " + work + "/t.cab" + tree +
                                               " 2>/dev/null");
                if (!f.ok) {
                    std::fprintf(stderr, "bench_create: cabin create %s failed\n", configs[c].options.c_str());
                    return 1;
                }
                (threads == 2 ? s.wall2 : s.wall1).push_back(f.wall);
                (threads == 2 ? s.ratio2 : s.ratio1).push_back(f.wall / tar.wall);
                s.peak.push_back(f.peakMiB);
                s.size = FileBytes(work + "/t.cab");
                // Each run as it ends, for a reader who cannot wait for the table.
                std::fprintf(stderr, "%s -j %d: %.1f s, %.0f MiB peak, %llu bytes\n", configs[c].label.c_str(),
                             threads, f.wall, f.peakMiB, (unsigned long long)s.size);
            }
            std::fflush(stdout);
        }
        std::remove((work + "/t.cab").c_str());
    }
    const Spread tw = SpreadOf(tarWall), xw = SpreadOf(xzWall);
    std::printf("\n%-12s %12s %9s %9s %10s %22s %22s\n", "", "size MB", "/tar.gz", "/xz -6", "peak MiB",
                "-j 2 wall / tar czf", "-j 1 wall / tar czf");
    std::printf("%-12s %12.1f %9.3f %9.3f %10s %22s %22s   (%.1f s, %.1f-%.1f)\n", "tar czf", double(tarSize) / 1e6, 1.0,
                double(tarSize) / double(xzSize), "", "", "", tw.median, tw.low, tw.high);
    std::printf("%-12s %12.1f %9.3f %9.3f %10s %22s %22s   (%.1f s, %.1f-%.1f)\n", "tar | xz -6", double(xzSize) / 1e6,
                double(xzSize) / double(tarSize), 1.0, "", "", "", xw.median, xw.low, xw.high);
    for (size_t c = 0; c < configs.size(); c++) {
        const Series &s = series[c];
        const Spread r2 = SpreadOf(s.ratio2), r1 = SpreadOf(s.ratio1), peak = SpreadOf(s.peak);
        const Spread w2 = SpreadOf(s.wall2), w1 = SpreadOf(s.wall1);
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.2f (%.2f-%.2f)", r2.median, r2.low, r2.high);
        std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", r1.median, r1.low, r1.high);
        std::printf("%-12s %12.1f %9.3f %9.3f %10.0f %22s %22s   (%.1f s and %.1f s)\n", configs[c].label.c_str(),
                    double(s.size) / 1e6, double(s.size) / double(tarSize), double(s.size) / double(xzSize),
                    peak.high, a, b, w2.median, w1.median);
    }
    std::remove((work + "/t.tgz").c_str());
    std::remove((work + "/t.txz").c_str());
    rmdir(work.c_str());
    return 0;
}
