// Whole-process extraction as a user runs it, on a tree of real files found
// on the machine (at least 200 MB, cut into folders of 32 MiB by the
// writer):
// - `cabin extract` and `cabin test` on two threads against one;
// - the self-extractor end to end (extract into a temporary directory, run
//   a setup program stored in the tree, wait, delete) against `tar xzf` of
//   the same tree, the same program run and `rm -rf`.
// The tree, its cabinet, the self-extractor and the .tar.gz are built once
// and kept under the build directory (the cabinet and the self-extractor
// again when the programs are newer). Each round runs every contender once,
// in turns, so that the load of the machine falls on all alike; the figures
// are wall times (median, best, worst over the rounds; for the ratios the
// spread of the per-round ratios), with the CPU time beside them.
//
//   bench_extract [--rounds N] [--megabytes M]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/support/process.h"

namespace fs = std::filesystem;

namespace {

// Under the build directory: the cabin program's directory's parent.
const std::string kWork = fs::path(CabinProgram()).parent_path().parent_path().string() + "/bench-extract";

// Copies regular, readable files from the usual system directories into
// `tree` until `bytes` are there. Files over 16 MiB are passed over, so
// that the tree is many files, as an installation is.
bool GatherTree(const std::string &tree, uint64_t bytes) {
    uint64_t total = 0;
    std::error_code ec;
    for (const char *root : {"/usr/lib", "/usr/share", "/usr/include"}) {
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end && total < bytes; it.increment(ec)) {
            const fs::directory_entry &e = *it;
            if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
            uint64_t size = e.file_size(ec);
            if (ec || size == 0 || size > (16u << 20)) continue;
            fs::path target = fs::path(tree) / fs::path(e.path()).relative_path();
            fs::create_directories(target.parent_path(), ec);
            if (!fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing, ec)) {
                ec.clear();
                continue;
            }
            total += size;
        }
        ec.clear();
        if (total >= bytes) break;
    }
    return total >= bytes;
}

bool Run(const std::string &command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "bench_extract: failed: %s\n", command.c_str());
    return false;
}

// Builds whatever is missing of the tree and the three archives of it.
bool Prepare(double megabytes) {
    const std::string tree = kWork + "/tree", stamp = kWork + "/tree.done";
    if (!fs::exists(stamp)) {
        fs::remove_all(tree);
        fs::create_directories(tree);
        if (!GatherTree(tree, uint64_t(megabytes * 1e6))) {
            std::fprintf(stderr, "bench_extract: fewer than %.0f MB of readable files found\n", megabytes);
            return false;
        }
        // The setup program the self-extractor runs: it looks at what was
        // extracted, as an installer would, and succeeds.
        std::ofstream(tree + "/setup.sh") << "#!/bin/sh\ntest -d usr\n";
        chmod((tree + "/setup.sh").c_str(), 0755);
        fs::remove(kWork + "/tree.cab");
        fs::remove(kWork + "/installer");
        fs::remove(kWork + "/tree.tar.gz");
        std::ofstream(stamp) << "done\n";
    }
    // Archives older than the programs that made them are made again, so
    // that the figures are those of this build.
    const fs::path build = fs::path(CabinProgram()).parent_path().parent_path();
    for (const char *made : {"/tree.cab", "/installer"}) {
        std::error_code ec;
        const fs::file_time_type when = fs::last_write_time(kWork + made, ec);
        if (ec) continue;
        for (const fs::path &program : {fs::path(CabinProgram()), build / "app" / "cabin-sfx"})
            if (fs::last_write_time(program, ec) > when && !ec) fs::remove(kWork + made, ec);
    }
    const std::string cabin = "'" + CabinProgram() + "'";
    if (!fs::exists(kWork + "/tree.cab") &&
        !Run(cabin + " create --skip-links -o '" + kWork + "/tree.cab' '" + tree + "' >/dev/null 2>&1"))
        return false;
    if (!fs::exists(kWork + "/installer") &&
        !Run(cabin + " sfx --skip-links --run=setup.sh -o '" + kWork + "/installer' '" + tree +
             "' >/dev/null 2>&1"))
        return false;
    if (!fs::exists(kWork + "/tree.tar.gz") && !Run("tar czf '" + kWork + "/tree.tar.gz' -C '" + tree + "' ."))
        return false;
    return true;
}

struct Contender {
    const char *name;
    std::string command;
    std::vector<double> wall;
    std::vector<double> cpu;
};

void Print(const Contender &c) {
    Spread s = SpreadOf(c.wall);
    Spread cpu = SpreadOf(c.cpu);
    std::printf("  %-38s %7.3f s (best %.3f, worst %.3f); CPU %.3f s (%.3f-%.3f)\n", c.name, s.median, s.low,
                s.high, cpu.median, cpu.low, cpu.high);
}

// The ratio of the medians, and the ratios' own spread over the rounds.
void Ratio(const char *what, const Contender &a, const Contender &b, const char *target) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.wall.size() && i < b.wall.size(); i++) ratios.push_back(a.wall[i] / b.wall[i]);
    Spread r = SpreadOf(ratios);
    std::printf("%-44s %.3f (per round %.3f-%.3f; best/best %.3f) target %s\n", what,
                SpreadOf(a.wall).median / SpreadOf(b.wall).median, r.low, r.high,
                SpreadOf(a.wall).low / SpreadOf(b.wall).low, target);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    double megabytes = 220;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--megabytes" && i + 1 < argc) megabytes = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_extract [--rounds N] [--megabytes M]\n");
            return 2;
        }
    }
    fs::create_directories(kWork);
    if (!Prepare(megabytes)) return 1;

    const std::string cabin = "exec '" + CabinProgram() + "'", cab = "'" + kWork + "/tree.cab'";
    const std::string out = kWork + "/out";
    Contender contenders[] = {
        {"cabin extract -j 1", cabin + " extract -j 1 -d '" + out + "' " + cab, {}, {}},
        {"cabin extract -j 2", cabin + " extract -j 2 -d '" + out + "' " + cab, {}, {}},
        {"cabin test -j 1", cabin + " test -j 1 " + cab, {}, {}},
        {"cabin test -j 2", cabin + " test -j 2 " + cab, {}, {}},
        {"self-extractor --quiet (run, delete)", "exec '" + kWork + "/installer' --quiet", {}, {}},
        {"tar xzf + run + rm -rf", "mkdir '" + out + "' && tar xzf '" + kWork + "/tree.tar.gz' -C '" + out +
                                       "' && (cd '" + out + "' && ./setup.sh) && rm -rf '" + out + "'",
         {}, {}},
    };
    for (int r = 0; r < rounds; r++) {
        for (Contender &c : contenders) {
            // The extraction's output is removed before the next one, and
            // not timed.
            std::system(("rm -rf '" + out + "'").c_str());
            ProcessFigures f = RunMeasured(c.command);
            if (!f.ok) {
                std::fprintf(stderr, "bench_extract: failed: %s\n", c.command.c_str());
                return 1;
            }
            c.wall.push_back(f.wall);
            c.cpu.push_back(f.cpu);
        }
    }
    std::system(("rm -rf '" + out + "'").c_str());

    struct stat cabStat {}, tarStat {};
    stat((kWork + "/tree.cab").c_str(), &cabStat);
    stat((kWork + "/tree.tar.gz").c_str(), &tarStat);
    std::printf("tree: %.0f MB of files; cabinet %.1f MB, .tar.gz %.1f MB; %d rounds, wall time\n", megabytes,
                cabStat.st_size / 1e6, tarStat.st_size / 1e6, rounds);
    for (const Contender &c : contenders) Print(c);
    Ratio("cabin extract, -j 2 / -j 1:", contenders[1], contenders[0], "<= 0.6");
    Ratio("cabin test, -j 2 / -j 1:", contenders[3], contenders[2], "<= 0.6");
    Ratio("self-extractor / tar xzf + run + rm -rf:", contenders[4], contenders[5], "<= 0.7");
    return 0;
}
