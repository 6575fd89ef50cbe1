// The self-extractor end to end against the archivers a user would compare
// it with, on trees of real files found on the machine:
// - a tree of many small files (/usr/include) and one with large files as
//   well (/usr/include and /usr/lib/gcc);
// - the self-extractor (--quiet: extract into a new temporary directory,
//   run the setup program stored in the tree, wait, delete) against
//   `tar xzf` of the same tree with the same program run and `rm -rf`, and
//   against `tar xf` of an uncompressed tar with the same (the floor that
//   creating the files sets);
// - `cabin extract -j 2` against `tar xf`, both without program or cleanup;
// - on small cabinets (about 4 MB in 40 folders, LZX), `cabin test` and
//   `cabin extract` with -j 2 against -j 1.
// The installers, tars and cabinets are built once under the build
// directory (again when the programs are newer). Each round runs every
// contender once, in turns whose order rotates, so that the load of the
// machine falls on all alike; the figures are the median and the range of
// the per-round ratios of wall times, with the load average beside them.
//
//   bench_sfx [--rounds N] [--small-only]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/support/cabinet.h"
#include "bench/support/corpus.h"
#include "bench/support/process.h"

namespace fs = std::filesystem;

namespace {

// Under the build directory: the cabin program's directory's parent.
const fs::path kBuild = fs::path(CabinProgram()).parent_path().parent_path();
const std::string kWork = (kBuild / "bench-sfx").string();

bool Run(const std::string &command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "bench_sfx: failed: %s\n", command.c_str());
    return false;
}

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// A made file older than the programs of this build is made again.
bool Stale(const std::string &made) {
    std::error_code ec;
    const fs::file_time_type when = fs::last_write_time(made, ec);
    if (ec) return true;
    for (const fs::path &program : {fs::path(CabinProgram()), kBuild / "app" / "cabin-sfx"})
        if (fs::last_write_time(program, ec) > when && !ec) return true;
    return false;
}

struct Tree {
    const char *name;
    std::vector<std::string> roots;   // their contents side by side, as `cabin sfx DIR...` stores them
    std::string dir;                  // kWork/name
};

// The setup program, the installer, the cabinet and both tars of a tree.
bool Prepare(Tree &t) {
    t.dir = kWork + "/" + t.name;
    fs::create_directories(t.dir + "/setup");
    const std::string setup = t.dir + "/setup/setup.sh";
    if (!fs::exists(setup)) {
        // It looks at what was extracted, as an installer would, and succeeds.
        std::ofstream(setup) << "#!/bin/sh\ntest -f setup.sh\n";
        chmod(setup.c_str(), 0755);
    }
    std::string roots, tarRoots;
    for (const std::string &r : t.roots) {
        roots += " " + Quoted(r);
        tarRoots += " -C " + Quoted(r) + " .";
    }
    roots += " " + Quoted(setup);
    tarRoots += " -C " + Quoted(t.dir + "/setup") + " setup.sh";
    const std::string cabin = Quoted(CabinProgram());
    if (Stale(t.dir + "/installer") &&
        !Run(cabin + " sfx -m mszip --skip-links --run=setup.sh -o " + Quoted(t.dir + "/installer") + roots +
             " >/dev/null 2>&1"))
        return false;
    if (Stale(t.dir + "/tree.cab") &&
        !Run(cabin + " create -m mszip --skip-links -o " + Quoted(t.dir + "/tree.cab") + roots + " >/dev/null 2>&1"))
        return false;
    if (!fs::exists(t.dir + "/tree.tar") && !Run("tar cf " + Quoted(t.dir + "/tree.tar") + tarRoots)) return false;
    if (!fs::exists(t.dir + "/tree.tar.gz") &&
        !Run("gzip -c " + Quoted(t.dir + "/tree.tar") + " > " + Quoted(t.dir + "/tree.tar.gz")))
        return false;
    return true;
}

struct Contender {
    std::string name;
    std::string command;
    std::vector<double> wall;
};

// Runs every contender once per round, the first one rotating, with `out`
// removed (untimed) before each.
bool Rounds(std::vector<Contender> &contenders, int rounds, const std::string &out, std::vector<double> &loads) {
    for (int r = 0; r < rounds; r++) {
        loads.push_back(LoadAverage());
        for (size_t k = 0; k < contenders.size(); k++) {
            Contender &c = contenders[(k + size_t(r)) % contenders.size()];
            std::system(("rm -rf " + Quoted(out)).c_str());
            ProcessFigures f = RunMeasured(c.command);
            if (!f.ok) {
                std::fprintf(stderr, "bench_sfx: failed: %s\n", c.command.c_str());
                return false;
            }
            c.wall.push_back(f.wall);
        }
    }
    std::system(("rm -rf " + Quoted(out)).c_str());
    return true;
}

void PrintTimes(const std::vector<Contender> &contenders) {
    for (const Contender &c : contenders) {
        Spread s = SpreadOf(c.wall);
        std::printf("  %-40s %7.3f s (%.3f-%.3f)\n", c.name.c_str(), s.median, s.low, s.high);
    }
}

// The median and range of the per-round ratios a / b.
void Ratio(const char *what, const Contender &a, const Contender &b, const char *target) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.wall.size() && i < b.wall.size(); i++) ratios.push_back(a.wall[i] / b.wall[i]);
    Spread r = SpreadOf(ratios);
    std::printf("  %-52s %.3f (%.3f-%.3f)  target %s\n", what, r.median, r.low, r.high, target);
}

void PrintLoad(const std::vector<double> &loads) {
    Spread l = SpreadOf(loads);
    std::printf("  load average at the rounds' start: %.2f (%.2f-%.2f)\n", l.median, l.low, l.high);
}

bool BenchTree(Tree &t, int rounds) {
    if (!Prepare(t)) return false;
    const std::string out = t.dir + "/out", cabin = "exec " + Quoted(CabinProgram());
    const std::string run = " && (cd " + Quoted(out) + " && ./setup.sh) && rm -rf " + Quoted(out);
    std::vector<Contender> c = {
        {"self-extractor --quiet (run, delete)", "exec " + Quoted(t.dir + "/installer") + " --quiet", {}},
        {"tar xzf + run + rm -rf",
         "mkdir " + Quoted(out) + " && tar xzf " + Quoted(t.dir + "/tree.tar.gz") + " -C " + Quoted(out) + run, {}},
        {"tar xf + run + rm -rf",
         "mkdir " + Quoted(out) + " && tar xf " + Quoted(t.dir + "/tree.tar") + " -C " + Quoted(out) + run, {}},
        {"cabin extract -j 2", cabin + " extract -j 2 -d " + Quoted(out) + " " + Quoted(t.dir + "/tree.cab"), {}},
        {"tar xf", "mkdir " + Quoted(out) + " && tar xf " + Quoted(t.dir + "/tree.tar") + " -C " + Quoted(out), {}},
    };
    std::vector<double> loads;
    if (!Rounds(c, rounds, out, loads)) return false;
    struct stat tarStat {};
    stat((t.dir + "/tree.tar").c_str(), &tarStat);
    std::printf("%s (%.0f MB of files), %d rounds, wall time:\n", t.name, tarStat.st_size / 1e6, rounds);
    PrintTimes(c);
    Ratio("self-extractor / tar xzf + run + rm -rf", c[0], c[1], "<= 0.5");
    Ratio("self-extractor / tar xf + run + rm -rf (the floor)", c[0], c[2], "<= 1.2");
    Ratio("cabin extract -j 2 / tar xf", c[3], c[4], "<= 1.0");
    PrintLoad(loads);
    std::fflush(stdout);
    return true;
}

// About 4 MB of a corpus kind in 40 folders, with LZX.
bool BenchSmall(const CorpusFile &kind, int rounds) {
    const std::string cab = kWork + "/small-" + kind.name + ".cab", out = kWork + "/small-out";
    // 160 files, four to a folder.
    const uint64_t bytes = kind.data.size(), piece = bytes / 160 + 1;
    std::vector<CabWriterFile> files;
    for (uint64_t at = 0; at < bytes; at += piece) {
        CabWriterFile f;
        f.name = kind.name + "\\" + std::to_string(files.size());
        f.data.assign(kind.data.begin() + ptrdiff_t(at), kind.data.begin() + ptrdiff_t(std::min(bytes, at + piece)));
        files.push_back(std::move(f));
    }
    const uint64_t size = WriteBenchCabinet(files, "lzx", true, 4 * piece, cab);
    const std::string cabin = "exec " + Quoted(CabinProgram());
    std::vector<Contender> c = {
        {"cabin test -j 1", cabin + " test -j 1 " + Quoted(cab), {}},
        {"cabin test -j 2", cabin + " test -j 2 " + Quoted(cab), {}},
        {"cabin extract -j 1", cabin + " extract -j 1 -d " + Quoted(out) + " " + Quoted(cab), {}},
        {"cabin extract -j 2", cabin + " extract -j 2 -d " + Quoted(out) + " " + Quoted(cab), {}},
    };
    std::vector<double> loads;
    if (!Rounds(c, rounds, out, loads)) return false;
    std::printf("small cabinet, %s kind: %.1f MB of files in 40 folders, %.1f MB with LZX, %d rounds:\n",
                kind.name.c_str(), bytes / 1e6, size / 1e6, rounds);
    PrintTimes(c);
    Ratio("cabin test, -j 2 / -j 1", c[1], c[0], "<= 1.0");
    Ratio("cabin extract, -j 2 / -j 1", c[3], c[2], "<= 1.0");
    PrintLoad(loads);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 7;
    bool smallOnly = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--small-only") smallOnly = true;
        else {
            std::fprintf(stderr, "usage: bench_sfx [--rounds N] [--small-only]\n");
            return 2;
        }
    }
    fs::create_directories(kWork);
    // The self-extractor makes its directory where TMPDIR says: beside the
    // others' outputs, on the same file system.
    setenv("TMPDIR", kWork.c_str(), 1);
    if (!smallOnly) {
        Tree trees[] = {
            {"many-small-files", {"/usr/include"}, ""},
            {"large-files", {"/usr/include", "/usr/lib/gcc"}, ""},
        };
        for (Tree &t : trees)
            if (!BenchTree(t, rounds)) return 1;
    }
    for (const CorpusFile &kind : LoadCorpus(4.0)) {
        if (kind.name != "text" && kind.name != "compressed") continue;
        if (!BenchSmall(kind, rounds)) return 1;
    }
    return 0;
}
