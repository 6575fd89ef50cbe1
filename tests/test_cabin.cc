// The `cabin` program, run as a user runs it: create, list, test and extract
// of a real tree; names that try to leave the target directory; symbolic
// links inside it; damaged and incomplete cabinet sets; exit codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cabin/cab_reader.h"
#include "tests/support/raw_cabinet.h"
#include "tests/support/tree_fixtures.h"
#include "writer/cab_writer.h"

namespace {

const std::string kCabin = CABIN_BINARY_DIR "/tools/cabin";

struct CabinRun {
    int status;
    std::string out, err;
};

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spill(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/cabin-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("chmod -R u+w " + path_ + " 2>/dev/null; rm -rf " + path_).c_str()); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Runs cabin with the arguments (no shell metacharacters in them), after
// the shell commands of `before` (such as a lower descriptor limit).
CabinRun Cabin(const TempDir &tmp, const std::string &args, const std::string &before = "") {
    std::string cmd = before + kCabin + " " + args + " >" + (tmp / ".out") + " 2>" + (tmp / ".err") + " </dev/null";
    int raw = std::system(cmd.c_str());
    CabinRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(tmp / ".out"), Slurp(tmp / ".err")};
    unlink((tmp / ".out").c_str());
    unlink((tmp / ".err").c_str());
    return r;
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Entry {
    std::string bytes;
    mode_t mode;
    time_t mtime;
    bool operator==(const Entry &) const = default;
};

// Relative path -> contents, permission bits and modification time.
void Snapshot(const std::string &root, const std::string &rel, std::map<std::string, Entry> &out) {
    DIR *d = opendir((root + "/" + rel).c_str());
    ASSERT_NE(d, nullptr) << root << "/" << rel;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        ASSERT_EQ(lstat((root + "/" + r).c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) Snapshot(root, r, out);
        else if (S_ISREG(st.st_mode)) out[r] = {Slurp(root + "/" + r), st.st_mode & 07777, st.st_mtime};
    }
    closedir(d);
}

// A few hundred KB of real documentation, plus the cases a tree of files
// brings: executables, read-only files, empty files, nested directories and
// names outside ASCII (in the Western code page and beyond it).
void MakeTree(const std::string &root) {
    mkdir(root.c_str(), 0755);
    std::vector<std::string> picked;
    size_t total = 0;
    DIR *d = opendir("/usr/share/doc");
    std::vector<std::string> packages;
    while (d) {
        dirent *e = readdir(d);
        if (!e) break;
        if (e->d_name[0] != '.') packages.push_back(e->d_name);
    }
    if (d) closedir(d);
    std::sort(packages.begin(), packages.end());
    for (const std::string &p : packages) {
        if (total > 400000) break;
        DIR *pd = opendir(("/usr/share/doc/" + p).c_str());
        if (!pd) continue;
        while (dirent *e = readdir(pd)) {
            std::string src = "/usr/share/doc/" + p + "/" + e->d_name;
            struct stat st;
            if (e->d_name[0] == '.' || lstat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (st.st_size > 150000) continue;
            mkdir((root + "/" + p).c_str(), 0755);
            std::string dst = root + "/" + p + "/" + e->d_name;
            Spill(dst, Slurp(src));
            struct timespec t[2] = {st.st_mtim, st.st_mtim};
            utimensat(AT_FDCWD, dst.c_str(), t, 0);
            total += size_t(st.st_size);
        }
        closedir(pd);
    }
    // Without documentation on this machine, text of our own stands in.
    if (total < 100000) {
        mkdir((root + "/text").c_str(), 0755);
        for (int i = 0; total < 300000; i++) {
            std::string t;
            for (int line = 0; line < 400 + 37 * i; line++)
                t += "line " + std::to_string(line * (i + 3)) + " of file " + std::to_string(i) + "\n";
            Spill(root + "/text/f" + std::to_string(i) + ".txt", t);
            total += t.size();
        }
    }
    mkdir((root + "/deep").c_str(), 0755);
    mkdir((root + "/deep/er").c_str(), 0755);
    Spill(root + "/deep/er/run.sh", "#!/bin/sh\necho hi\n");
    chmod((root + "/deep/er/run.sh").c_str(), 0755);
    Spill(root + "/deep/locked.txt", "do not touch\n");
    chmod((root + "/deep/locked.txt").c_str(), 0444);
    Spill(root + "/deep/empty", "");
    Spill(root + "/deep/caf\xc3\xa9.txt", "Western code page name\n");
    Spill(root + "/deep/\xe6\x97\xa5\xe6\x9c\xac.txt", "UTF-8 name\n");
    // An odd modification time, to see the two-second rounding.
    struct timespec t[2] = {{1600000001, 0}, {1600000001, 0}};
    utimensat(AT_FDCWD, (root + "/deep/empty").c_str(), t, 0);
}

std::vector<CabWriterCabinet> BuildStored(const std::vector<CabWriterFile> &files, uint32_t maxSize = 0) {
    CabWriterOptions o;
    o.encoder.method = CAB_COMP_NONE;
    o.maxCabinetSize = maxSize;
    std::vector<CabWriterCabinet> cabs;
    std::string error;
    EXPECT_TRUE(BuildCabinets(files, o, "set.cab", cabs, error)) << error;
    return cabs;
}

void Store(const TempDir &tmp, const std::vector<CabWriterCabinet> &cabs) {
    for (const auto &c : cabs) Spill(tmp / c.name, std::string(c.bytes.begin(), c.bytes.end()));
}

CabWriterFile File(const std::string &name, const std::string &bytes) {
    CabWriterFile f;
    f.name = name;
    f.data.assign(bytes.begin(), bytes.end());
    f.date = uint16_t((44 << 9) | (1 << 5) | 1);
    f.attribs = CAB_ATTR_ARCHIVE;
    return f;
}

TEST(Cabin, RealTreeRoundTrips) {
    TempDir tmp;
    MakeTree(tmp / "tree");
    std::map<std::string, Entry> before;
    Snapshot(tmp.path(), "tree", before);
    ASSERT_GT(before.size(), 10u);

    const struct { const char *options; bool set; } cases[] = {
        {"-m none", false},
        {"", false},   // the default method
        {"-m none --max-cabinet-size 60000", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        std::system(("rm -rf " + (tmp / "out") + " " + (tmp / "*.cab")).c_str());
        CabinRun r = Cabin(tmp, std::string("create ") + c.options + " -o " + (tmp / "t.cab") + " " + (tmp / "tree"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Exists(tmp / "t2.cab"), c.set);

        r = Cabin(tmp, "list " + (tmp / "t.cab"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("folder"), std::string::npos);
        if (!c.set) {
            EXPECT_NE(r.out.find("---ax  tree/deep/er/run.sh"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("r--a-  tree/deep/locked.txt"), std::string::npos);
            EXPECT_NE(r.out.find("tree/deep/caf\xc3\xa9.txt"), std::string::npos);
            EXPECT_NE(r.out.find("tree/deep/\xe6\x97\xa5\xe6\x9c\xac.txt"), std::string::npos);
            // Compressed files of the tree get stored folders of their own.
            EXPECT_NE(r.out.find(std::to_string(before.size()) + " files, "), std::string::npos) << r.out;
            EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')), before.size() + 1);
        }

        r = Cabin(tmp, "test " + (tmp / "t.cab"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::to_string(before.size()) + " files"), std::string::npos) << r.out;

        r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "t.cab"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::map<std::string, Entry> after;
        Snapshot(tmp / "out", "tree", after);
        ASSERT_EQ(after.size(), before.size());
        for (const auto &[name, e] : before) {
            SCOPED_TRACE(name);
            auto it = after.find(name);
            ASSERT_NE(it, after.end());
            EXPECT_TRUE(it->second.bytes == e.bytes);
            EXPECT_EQ(it->second.mtime, e.mtime & ~time_t(1));   // two-second resolution
            EXPECT_EQ(bool(it->second.mode & 0100), bool(e.mode & 0100));
            EXPECT_EQ(bool(it->second.mode & 0200), bool(e.mode & 0200));
        }
    }
}

TEST(Cabin, NamesLeavingTheTargetAreRefused) {
    TempDir tmp;
    const char *bad[] = {"..\\evil", "/abs-cabin-test", "\\abs2-cabin-test", "a\\..\\..\\x", "C:\\drive", ".."};
    std::vector<CabWriterFile> files;
    for (const char *n : bad) files.push_back(File(n, "escaped\n"));
    files.push_back(File("good\\.\\ok.txt", "fine\n"));
    Store(tmp, BuildStored(files));
    mkdir((tmp / "box").c_str(), 0755);
    mkdir((tmp / "box/in").c_str(), 0755);

    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "box/in") + " " + (tmp / "set.cab"));
    EXPECT_EQ(r.status, 1);
    for (const char *n : bad) {
        std::string shown = n;
        std::replace(shown.begin(), shown.end(), '\\', '/');
        EXPECT_NE(r.err.find(shown + ": "), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp(tmp / "box/in/good/ok.txt"), "fine\n");
    EXPECT_FALSE(Exists(tmp / "box/evil"));
    EXPECT_FALSE(Exists(tmp / "box/x"));
    EXPECT_FALSE(Exists(tmp / "x"));
    EXPECT_FALSE(Exists("/abs-cabin-test"));
    EXPECT_FALSE(Exists("/abs2-cabin-test"));
    std::map<std::string, Entry> inside;
    Snapshot(tmp / "box", "", inside);
    EXPECT_EQ(inside.size(), 1u);
}

// A file that cannot be written is reported with its cause and passed
// over; everything after it is still extracted, and the status says so.
TEST(Cabin, ExtractGoesOnPastAFileItCannotWrite) {
    TempDir tmp;
    mkdir((tmp / "out").c_str(), 0755);
    mkdir((tmp / "out/busy").c_str(), 0755);
    Spill(tmp / "out/busy/keep", "x");
    // 200 Western characters, two bytes each in UTF-8: too long a name.
    Store(tmp, BuildStored({File("a.txt", "a\n"), File("busy", "in the way\n"), File(std::string(200, '\xFC'), "long"),
                            File("z.txt", "z\n")}));
    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "set.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((tmp / "out/busy") + ": a directory of that name is in the way"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(Slurp(tmp / "out/a.txt"), "a\n");
    EXPECT_EQ(Slurp(tmp / "out/z.txt"), "z\n");
    EXPECT_EQ(Slurp(tmp / "out/busy/keep"), "x");
}

TEST(Cabin, SymbolicLinksInTheTargetAreNotFollowed) {
    TempDir tmp;
    mkdir((tmp / "outside").c_str(), 0755);
    Spill(tmp / "outside/victim", "original\n");
    mkdir((tmp / "dir").c_str(), 0755);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "dir/link").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside/victim").c_str(), (tmp / "dir/victim").c_str()), 0);
    Spill(tmp / "dir/old.txt", "a much longer previous content that must not survive\n");
    chmod((tmp / "dir/old.txt").c_str(), 0444);

    // The name through the directory link is refused; the file link and
    // the read-only file are replaced, not written through.
    Store(tmp, BuildStored({File("link\\planted", "bad\n"), File("victim", "new\n"),
                            File("old.txt", "short\n")}));
    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "dir") + " " + (tmp / "set.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cabin: " + (tmp / "dir/link") + ": is a symbolic link or not a directory; not followed; "
                                                           "link/planted not extracted"),
              std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(Exists(tmp / "outside/planted"));
    EXPECT_EQ(Slurp(tmp / "outside/victim"), "original\n");
    struct stat st;
    ASSERT_EQ(lstat((tmp / "dir/victim").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Slurp(tmp / "dir/victim"), "new\n");
    EXPECT_EQ(Slurp(tmp / "dir/old.txt"), "short\n");
}

// A set of three cabinets whose middle one has a file running through it.
std::vector<CabWriterCabinet> ThreeCabinetSet(std::vector<CabWriterFile> &files) {
    std::string big(90000, 'b');
    for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + (i * 7 + i / 91) % 26);
    files = {File("first.txt", std::string(5000, 'f')), File("big.bin", big), File("last.txt", "end\n")};
    auto cabs = BuildStored(files, 40000);
    EXPECT_EQ(cabs.size(), 3u);
    return cabs;
}

TEST(Cabin, MissingNextCabinetFailsCleanly) {
    TempDir tmp;
    std::vector<CabWriterFile> files;
    Store(tmp, ThreeCabinetSet(files));
    unlink((tmp / "set2.cab").c_str());

    for (const char *command : {"extract -d ", "test "}) {
        SCOPED_TRACE(command);
        std::string args = command;
        if (args.find("-d") != std::string::npos) args += tmp / "out ";
        CabinRun r = Cabin(tmp, args + (tmp / "set.cab"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cabin: " + (tmp / "set2.cab") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(code 1)"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The file cut short is not left behind, nor any temporary file.
    std::map<std::string, Entry> out;
    Snapshot(tmp / "out", "", out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out["first.txt"].bytes, std::string(5000, 'f'));
}

// The reader joins directory and name in a 257-byte buffer; a set in a
// deeper directory must still be found whole, not through a cut path.
TEST(Cabin, SetsInLongDirectoryPaths) {
    TempDir tmp;
    std::string dir = tmp.path();
    while (dir.size() < 400) {
        dir += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    std::vector<CabWriterFile> files;
    for (const auto &c : ThreeCabinetSet(files)) Spill(dir + "/" + c.name, std::string(c.bytes.begin(), c.bytes.end()));
    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + dir + "/set.cab");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const CabWriterFile &f : files)
        EXPECT_TRUE(Slurp(tmp / ("out/" + f.name)) == std::string(f.data.begin(), f.data.end())) << f.name;
    r = Cabin(tmp, "list " + dir + "/set2.cab");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Cabin, DamagedCabinetsReportTheReadersCode) {
    TempDir tmp;
    std::vector<CabWriterFile> files;
    auto cabs = ThreeCabinetSet(files);
    // A flipped byte in the middle cabinet's data fails its checksum while
    // big.bin is written.
    cabs[1].bytes[cabs[1].bytes.size() - 100] ^= 0x40;
    Store(tmp, cabs);
    Spill(tmp / "text.cab", "this is not a cabinet at all, just some text\n");
    std::string v = std::string(cabs[0].bytes.begin(), cabs[0].bytes.end());
    v[24] = 2;
    Spill(tmp / "version.cab", v);

    const struct { std::string args; const char *file; const char *code; } cases[] = {
        {"test " + (tmp / "set.cab"), "set2.cab: big.bin: ", "(code 4)"},
        {"extract -d " + (tmp / "out") + " " + (tmp / "set.cab"), "set2.cab: big.bin: ", "(code 4)"},
        {"test " + (tmp / "text.cab"), "text.cab: ", "(code 2)"},
        {"list " + (tmp / "text.cab"), "text.cab: ", "(code 2)"},
        {"list " + (tmp / "version.cab"), "version.cab: unsupported cabinet version 1.2", "(code 3)"},
        {"extract " + (tmp / "nowhere.cab"), "nowhere.cab: ", "(code 1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        CabinRun r = Cabin(tmp, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("cabin: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp(tmp / "out/first.txt"), std::string(5000, 'f'));
    EXPECT_FALSE(Exists(tmp / "out/big.bin"));
    std::map<std::string, Entry> out;
    Snapshot(tmp / "out", "", out);
    EXPECT_EQ(out.size(), 1u);   // no temporary file left either
}

TEST(Cabin, StartingInTheMiddleOfASetLeavesOutWhatBeganEarlier) {
    TempDir tmp;
    std::vector<CabWriterFile> files;
    Store(tmp, ThreeCabinetSet(files));
    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "set3.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cabin: " + (tmp / "set3.cab") +
                         ": big.bin: begins in an earlier cabinet of the set (set2.cab); left out\n");
    EXPECT_EQ(Slurp(tmp / "out/last.txt"), "end\n");
    EXPECT_FALSE(Exists(tmp / "out/big.bin"));
    r = Cabin(tmp, "test " + (tmp / "set3.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 files OK, 1 left out"), std::string::npos) << r.out;
}

TEST(Cabin, ListShowsSetsAndContinuedFiles) {
    TempDir tmp;
    std::vector<CabWriterFile> files;
    Store(tmp, ThreeCabinetSet(files));
    CabinRun r = Cabin(tmp, "list " + (tmp / "set2.cab"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cabinet 2 of set 0, after set.cab, before set3.cab"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("big.bin  (continued from the previous cabinet and in the next)"), std::string::npos)
        << r.out;
    r = Cabin(tmp, "list " + (tmp / "set.cab"));
    EXPECT_NE(r.out.find("big.bin  (continues in the next cabinet)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      5000  2024-01-01 00:00:00  ---a-  first.txt\n"), std::string::npos) << r.out;
}

// The folder table that `list` reads itself, and everything the reader
// reads, at every truncation of a cabinet with reserve areas and both
// neighbours, and with flipped bytes: a message and status 1, never a crash.
TEST(Cabin, TruncatedAndFlippedCabinetsFailCleanly) {
    TempDir tmp;
    std::vector<CabWriterFile> files = {File("a.txt", std::string(300, 'a')), File("b\\c.txt", "bc\n"),
                                        File("d.txt", std::string(300, 'd')), File("e.txt", std::string(300, 'e'))};
    CabWriterOptions o;
    o.encoder.method = CAB_COMP_NONE;
    o.maxCabinetSize = 400;
    o.maxFolderSize = 300;
    o.reserveHeader = 5;
    o.reserveFolder = 2;
    o.reserveData = 1;
    std::vector<CabWriterCabinet> cabs;
    std::string error;
    ASSERT_TRUE(BuildCabinets(files, o, "set.cab", cabs, error)) << error;
    ASSERT_GE(cabs.size(), 3u);
    const std::vector<uint8_t> &middle = cabs[1].bytes;
    for (size_t len = 0; len <= middle.size(); len++) {
        Spill(tmp / "t.cab", std::string(middle.begin(), middle.begin() + long(len)));
        CabinRun r = Cabin(tmp, "list " + (tmp / "t.cab"));
        // Listing reads no data blocks, so a cut among them goes unnoticed.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << len;
        if (len == middle.size()) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        if (r.status == 1) {
            EXPECT_EQ(r.err.rfind("cabin: " + (tmp / "t.cab") + ": ", 0), 0u) << len << " " << r.err;
        }
        if (len < CAB_HEADER_SIZE + 4) {
            EXPECT_EQ(r.status, 1) << len;
        }
    }
    Store(tmp, cabs);
    for (size_t at = 0; at < cabs[0].bytes.size(); at += 5) {
        std::string flipped(cabs[0].bytes.begin(), cabs[0].bytes.end());
        flipped[at] = char(flipped[at] ^ 0xFF);
        Spill(tmp / "set.cab", flipped);
        CabinRun r = Cabin(tmp, "test " + (tmp / "set.cab"));
        EXPECT_TRUE(r.status == 0 || r.status == 1) << at;
        if (r.status == 1) {
            EXPECT_NE(r.err.find("cabin: "), std::string::npos) << at;
        }
    }
}

// Names ending in '\' are directory entries: they become directories with
// their stored time, even when empty; one that holds data is refused.
TEST(Cabin, DirectoryEntriesBecomeDirectories) {
    TempDir tmp;
    CabWriterFile empty = File("empty\\", "");
    empty.date = uint16_t((30 << 9) | (6 << 5) | 15);   // 2010-06-15 12:34:56
    empty.time = uint16_t((12 << 11) | (34 << 5) | 28);
    Store(tmp, BuildStored({File("docs\\", ""), File("docs\\a.txt", "a\n"), empty,
                            File("deep\\er\\", ""), File("bad\\", "data"), File("after.txt", "b\n")}));
    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "x") + " " + (tmp / "set.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad/: directory entry holding 4 bytes; refused"), std::string::npos) << r.err;
    struct stat st;
    for (const char *dir : {"docs", "empty", "deep/er"}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(lstat((tmp / "x/" + dir).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    ASSERT_EQ(lstat((tmp / "x/empty").c_str(), &st), 0);
    struct tm t {};
    t.tm_year = 110, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = 12, t.tm_min = 34, t.tm_sec = 56, t.tm_isdst = -1;
    EXPECT_EQ(st.st_mtime, mktime(&t));
    EXPECT_FALSE(Exists(tmp / "x/bad"));
    EXPECT_EQ(Slurp(tmp / "x/docs/a.txt"), "a\n");
    EXPECT_EQ(Slurp(tmp / "x/after.txt"), "b\n");
    // A file in the way of a directory entry is left alone.
    mkdir((tmp / "y").c_str(), 0755);
    Spill(tmp / "y/docs", "a file\n");
    r = Cabin(tmp, "extract -d " + (tmp / "y") + " " + (tmp / "set.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((tmp / "y/docs") + ": is a symbolic link or not a directory; not followed; docs/ not extracted"),
              std::string::npos) << r.err;
    EXPECT_EQ(Slurp(tmp / "y/docs"), "a file\n");
    EXPECT_EQ(Cabin(tmp, "test " + (tmp / "set.cab")).status, 0);
    EXPECT_NE(Cabin(tmp, "list " + (tmp / "set.cab")).out.find("  docs/\n"), std::string::npos);
}

// Links, empty directories and executables come out as they went in.
TEST(Cabin, LinkedTreeRoundTrips) {
    TempDir tmp;
    MakeLinkedTree(tmp / "tree");
    const std::string before = DescribeTree(tmp / "tree");
    ASSERT_NE(before.find("l ./current lib/tool\n"), std::string::npos) << before;
    CabinRun r = Cabin(tmp, "create -o " + (tmp / "t.cab") + " " + (tmp / "tree"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = Cabin(tmp, "list " + (tmp / "t.cab"));
    EXPECT_NE(r.out.find("  tree/lib/libfoo.so -> libfoo.so.1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  tree/plugins/a/b/\n"), std::string::npos) << r.out;
    r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "t.cab"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(DescribeTree(tmp / "out/tree"), before);
    // A second extraction over the first replaces the links it made.
    r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "t.cab"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DescribeTree(tmp / "out/tree"), before);
}

// Links an extraction would refuse are left out of a new cabinet, with a
// message each and status 1; -L stores what links point to, and
// --skip-links leaves every link out.
TEST(Cabin, CreateStoresOnlyLinksExtractionMakes) {
    TempDir tmp;
    mkdir((tmp / "t").c_str(), 0755);
    mkdir((tmp / "t/d").c_str(), 0755);
    Spill(tmp / "t/d/f", "data\n");
    symlink("/etc/passwd", (tmp / "t/abs").c_str());
    symlink("../../../etc", (tmp / "t/d/up").c_str());
    symlink("d", (tmp / "t/dl").c_str());
    symlink("dl/f", (tmp / "t/through").c_str());
    symlink("..", (tmp / "t/d/loop").c_str());
    const struct { const char *option; int status; std::vector<const char *> messages, listed, absent; } cases[] = {
        {"", 1,
         {"t/abs: symbolic link to an absolute path; left out", "t/d/up: symbolic link leaves the target directory",
          "t/through: symbolic link passes through the symbolic link t/dl; left out"},
         {"t/dl -> d", "t/d/loop -> ..", "t/d/f"}, {"t/abs", "t/through", "t/d/up"}},
        {"-L", 1, {"t/d/up: symbolic link not followed", "t/d/loop: symbolic link to a directory that contains it"},
         {"t/abs\n", "t/through\n", "t/dl/f\n"}, {" -> "}},
        {"--skip-links", 0, {"t/abs: symbolic link skipped"}, {"t/d/f\n"}, {"t/abs", "t/dl", " -> "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        CabinRun r = Cabin(tmp, std::string("create ") + c.option + " -o " + (tmp / "t.cab") + " " + (tmp / "t"));
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char *m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
        r = Cabin(tmp, "list " + (tmp / "t.cab"));
        for (const char *l : c.listed) EXPECT_NE(r.out.find(l), std::string::npos) << r.out;
        for (const char *a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << r.out;
    }
}

CabWriterFile Link(const std::string &name, const std::string &target) {
    CabWriterFile f = File(name, target);
    f.attribs |= CAB_ATTR_LINK;
    return f;
}

// Each hostile link is refused with a message and nothing is made outside
// the target; the rest of the cabinet is still extracted.
TEST(Cabin, HostileLinksAreRefused) {
    const struct {
        const char *what;
        std::vector<CabWriterFile> files;
        const char *message;
        const char *absent;   // below the target
    } cases[] = {
        {"absolute target", {Link("abs", "/etc")}, "in/abs: symbolic link to an absolute path; refused", "abs"},
        {"climbing target", {Link("a\\up", "../../etc")}, "in/a/up: symbolic link leaves the target directory", "a/up"},
        {"out and back in", {Link("x", "../in/ok.txt")}, "in/x: symbolic link leaves the target directory", "x"},
        {"link inside a linked directory",
         {File("sub\\f", "f\n"), Link("d", "sub"), Link("d\\evil", "f")},
         "in/d/evil: lies inside the symbolic link d; refused", "sub/evil"},
        {"through a stored link", {File("sub\\f", "f\n"), Link("d", "sub"), Link("y", "d/f")},
         "in/y: symbolic link passes through the symbolic link d; refused", "y"},
        {"same name as a later file", {Link("x", "ok.txt"), File("x", "later\n")},
         "in/x: a file or directory of that name is in the way; link refused", ""},
        {"named ..", {Link("..", "in")}, "in/..: name climbs out of the target directory", ""},
        {"10,000-byte target", {Link("long", std::string(10000, 'a'))},
         "in/long: symbolic link target longer than 4096 bytes; refused", "long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::vector<CabWriterFile> files = c.files;
        files.push_back(File("ok.txt", "ok\n"));
        Store(tmp, BuildStored(files));
        mkdir((tmp / "box").c_str(), 0755);
        CabinRun r = Cabin(tmp, "extract -d " + (tmp / "box/in") + " " + (tmp / "set.cab"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Slurp(tmp / "box/in/ok.txt"), "ok\n");
        if (*c.absent) {
            EXPECT_FALSE(Exists(tmp / "box/in/" + c.absent));
        }
        std::map<std::string, Entry> outside;
        Snapshot(tmp / "box", "", outside);   // regular files below box: only those in in/
        for (const auto &[name, e] : outside) EXPECT_EQ(name.compare(0, 3, "in/"), 0) << name;
        DIR *d = opendir((tmp / "box").c_str());
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        EXPECT_EQ(names, std::vector<std::string>{"in"});
    }
    // The file that came later is kept whole.
    TempDir tmp;
    Store(tmp, BuildStored({Link("x", "y"), File("x", "later\n")}));
    Cabin(tmp, "extract -d " + (tmp / "in") + " " + (tmp / "set.cab"));
    EXPECT_EQ(Slurp(tmp / "in/x"), "later\n");
}

// An interrupted create removes the cabinets it has begun, an interrupted
// sfx its temporary file, and an earlier output of the same name stays as
// it was.
TEST(Cabin, InterruptedOutputLeavesNothingBehind) {
    TempDir tmp;
    mkdir((tmp / "in").c_str(), 0755);
    // About 20 MB of words in files of 1 MB: the set's cabinets are written
    // one after the other while later files are still being compressed.
    uint32_t seed = 12345;
    for (int i = 0; i < 20; i++) {
        std::string text;
        while (text.size() < 1000000) {
            seed = seed * 1664525u + 1013904223u;
            for (uint32_t n = 2 + (seed >> 28) % 7, v = seed; n; n--, v /= 13) text += char('a' + v % 13);
            text += (seed & 0x300) ? ' ' : '\n';
        }
        Spill(tmp / ("in/f" + std::to_string(i)), text);
    }
    const struct { const char *output, *command, *option, *value; } cases[] = {
        {"out.cab", "create", "--max-cabinet-size", "256K"},
        {"out.sfx", "sfx", "--level", "9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Spill(tmp / c.output, "old");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(kCabin.c_str(), "cabin", c.command, c.option, c.value, "-o", (tmp / c.output).c_str(),
                  (tmp / "in").c_str(), (char *)nullptr);
            _exit(127);
        }
        auto outputs = [&] {
            std::vector<std::string> names;
            DIR *d = opendir(tmp.path().c_str());
            while (dirent *e = d ? readdir(d) : nullptr)
                if (std::string(e->d_name).rfind("out", 0) == 0) names.push_back(e->d_name);
            if (d) closedir(d);
            std::sort(names.begin(), names.end());
            return names;
        };
        bool sawPart = false;
        int status = 0;
        for (int i = 0; i < 30000 && !sawPart; i++) {
            for (const std::string &n : outputs()) sawPart |= n.find(".part") != std::string::npos;
            if (!sawPart) {
                if (waitpid(pid, &status, WNOHANG) == pid) break;
                usleep(1000);
            }
        }
        ASSERT_TRUE(sawPart) << "no output was begun";
        kill(pid, SIGINT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
        EXPECT_EQ(outputs(), std::vector<std::string>{c.output});
        EXPECT_EQ(Slurp(tmp / c.output), "old");
        unlink((tmp / c.output).c_str());
    }
}

// Stored names come out as UTF-8 in listings and on disk: names in the
// Western code page are converted byte by byte, names flagged 0x80 are
// taken as they are (unless they are not UTF-8 at all), and control
// characters are never shown to the terminal.
TEST(Cabin, NamesComeOutAsUtf8) {
    TempDir tmp;
    auto named = [](const std::string &name, uint16_t attribs, const std::string &bytes) {
        CabWriterFile f = File(name, bytes);
        f.attribs = attribs;
        return f;
    };
    const uint16_t a = CAB_ATTR_ARCHIVE, utf = CAB_ATTR_ARCHIVE | CAB_ATTR_NAME_IS_UTF;
    const struct { CabWriterFile file; const char *onDisk, *listed; } cases[] = {
        {named("caf\xe9.txt", a, "1"), "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {named("\x80uro \x9f\xff.txt", a, "2"), "\xe2\x82\xacuro \xc5\xb8\xc3\xbf.txt",
         "\xe2\x82\xacuro \xc5\xb8\xc3\xbf.txt"},
        {named("d\xfcr\\\xe4.txt", a, "3"), "d\xc3\xbcr/\xc3\xa4.txt", "d\xc3\xbcr/\xc3\xa4.txt"},
        {named("\xe6\x97\xa5\xe6\x9c\xac.txt", utf, "4"), "\xe6\x97\xa5\xe6\x9c\xac.txt",
         "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {named("caf\xc3\xa9\\\xe2\x82\xac", utf, "5"), "caf\xc3\xa9/\xe2\x82\xac", "caf\xc3\xa9/\xe2\x82\xac"},
        // Flagged UTF-8 but not UTF-8: read in the code page.
        {named("bad\xe9.txt", utf, "6"), "bad\xc3\xa9.txt", "bad\xc3\xa9.txt"},
        // 0x9D has no character in the code page; it stands for the C1
        // control U+009D, written as such but listed as '?'.
        {named("osc\x9d.txt", a, "7"), "osc\xc2\x9d.txt", "osc?.txt"},
        {named("esc\xc2\x9b\x1b.txt", utf, "8"), "esc\xc2\x9b\x1b.txt", "esc??.txt"},
    };
    std::vector<CabWriterFile> files;
    for (const auto &c : cases) files.push_back(c.file);
    Store(tmp, BuildStored(files));
    CabinRun list = Cabin(tmp, "list " + (tmp / "set.cab"));
    EXPECT_EQ(list.status, 0) << list.err;
    CabinRun extract = Cabin(tmp, "extract -d " + (tmp / "x") + " " + (tmp / "set.cab"));
    EXPECT_EQ(extract.status, 0) << extract.err;
    std::map<std::string, Entry> tree;
    Snapshot(tmp / "x", "", tree);
    EXPECT_EQ(tree.size(), std::size(cases));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listed);
        EXPECT_NE(list.out.find("  " + std::string(c.listed) + "\n"), std::string::npos) << list.out;
        EXPECT_EQ(Slurp(tmp / ("x/" + std::string(c.onDisk))), std::string(c.file.data.begin(), c.file.data.end()));
    }
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);

    // Names of the other cabinets of a set, in the header, whether written
    // in the code page or in UTF-8.
    for (const char *base : {"s\xe9t.cab", "s\xc3\xa9t.cab"}) {
        SCOPED_TRACE(base);
        CabWriterOptions o;
        o.encoder.method = CAB_COMP_NONE;
        o.maxCabinetSize = 400;
        std::vector<CabWriterCabinet> cabs;
        std::string error;
        ASSERT_TRUE(BuildCabinets({File("a", std::string(500, 'a'))}, o, base, cabs, error)) << error;
        ASSERT_GE(cabs.size(), 2u);
        Store(tmp, cabs);
        CabinRun r = Cabin(tmp, "list " + (tmp / cabs[1].name));
        EXPECT_NE(r.out.find("after s\xc3\xa9t.cab"), std::string::npos) << r.out;
        EXPECT_EQ(Cabin(tmp, "test " + (tmp / base)).status, 0);
    }
}

// Runs cabin with standard error on a new pseudo-terminal; returns what it
// showed there.
std::string CabinOnTerminal(const std::vector<std::string> &args, int &status) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
    const std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fd, 2);
        std::vector<char *> argv{const_cast<char *>("cabin")};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kCabin.c_str(), argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {   // EIO once the last holder of the other side has closed it
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, size_t(n));
    }
    waitpid(pid, &status, 0);
    close(master);
    return shown;
}

// On a terminal, extracting and testing a large cabinet or set shows how
// far it has got, in percent of the bytes of the files the cabinets hold;
// elsewhere it is quiet.
TEST(Cabin, ProgressOnATerminalOnly) {
    TempDir tmp;
    std::vector<CabWriterFile> files = {File("big1", std::string(12u << 20, 'a')),
                                        File("big2", std::string(12u << 20, 'b')), File("small", "c")};
    for (uint32_t maxSize : {0u, 5u << 20}) {
        SCOPED_TRACE(maxSize);
        Store(tmp, BuildStored(files, maxSize));
        const struct { std::string args, shown; } cases[] = {
            {"extract -d " + (tmp / "x") + " " + (tmp / "set.cab"), "extracting "},
            {"test " + (tmp / "set.cab"), "testing "},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args);
            std::vector<std::string> args;
            std::istringstream words(c.args);
            for (std::string w; words >> w;) args.push_back(w);
            int status = -1;
            std::string shown = CabinOnTerminal(args, status);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
            EXPECT_NE(shown.find(c.shown + (tmp / "set.cab") + ":   0% (0.0 MiB, 0 files)"), std::string::npos)
                << shown;
            // Nothing beyond 100%, and the line is cleared at the end.
            EXPECT_EQ(shown.find("101%"), std::string::npos) << shown;
            ASSERT_GE(shown.size(), 4u);
            EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
            CabinRun quiet = Cabin(tmp, c.args);
            EXPECT_EQ(quiet.status, 0);
            EXPECT_EQ(quiet.err, "");
        }
        EXPECT_EQ(Slurp(tmp / "x/small"), "c");
    }
    // Writing shows the whole job: bytes of the total, the rate and the
    // time left; elsewhere it is quiet.
    for (const char *command : {"create", "sfx"}) {
        SCOPED_TRACE(command);
        const std::vector<std::string> args = {command, "-m", "mszip", "-o", tmp / "w.out", tmp / "x"};
        int status = -1;
        std::string shown = CabinOnTerminal(args, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        EXPECT_NE(shown.find("compressing " + (tmp / "w.out") + ": "), std::string::npos) << shown;
        EXPECT_NE(shown.find(" files) of 24.0 MiB"), std::string::npos) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
        CabinRun quiet = Cabin(tmp, std::string(command) + " -m none -o " + (tmp / "w.out") + " " + (tmp / "x"));
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
}

// The cabinets of a set named `base` (in the Western code page), stored
// under the UTF-8 spelling of their names, as a set copied over from the
// desktop platform is: the header names no file by its own bytes.
std::vector<std::string> StoreUnderUtf8Names(const TempDir &tmp, const std::vector<CabWriterFile> &files,
                                             const char *base, uint32_t maxSize) {
    CabWriterOptions o;
    o.encoder.method = CAB_COMP_NONE;
    o.maxCabinetSize = maxSize;
    std::vector<CabWriterCabinet> cabs;
    std::string error;
    EXPECT_TRUE(BuildCabinets(files, o, base, cabs, error)) << error;
    std::vector<std::string> names;
    for (const auto &c : cabs) {
        std::string name;
        for (char ch : c.name) {   // only Latin-1 letters in these names: U+00xx
            const unsigned char u = uint8_t(ch);
            if (u < 0x80) {
                name += ch;
            } else {
                name += char(0xC0 | (u >> 6));
                name += char(0x80 | (u & 0x3F));
            }
        }
        EXPECT_NE(name, c.name);
        Spill(tmp / name, std::string(c.bytes.begin(), c.bytes.end()));
        names.push_back(name);
    }
    return names;
}

// A set whose next-cabinet names are in the code page but whose files are
// named in UTF-8 is followed whole, both where a file runs on into the next
// cabinet and where the next copy starts by name; a member missing under
// both spellings is named readably.
TEST(Cabin, SetsCopiedWithUtf8NamesAreFollowed) {
    TempDir tmp;
    std::string big(90000, 'b');
    for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + (i * 7 + i / 91) % 26);
    const std::vector<CabWriterFile> files = {File("first.txt", std::string(5000, 'f')), File("big.bin", big),
                                              File("last.txt", "end\n")};
    std::vector<std::string> names = StoreUnderUtf8Names(tmp, files, "Daten\xe4.cab", 40000);
    ASSERT_EQ(names.size(), 3u);
    ASSERT_EQ(names[2], "Daten\xc3\xa4" "3.cab");

    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / names[0]));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, Entry> out;
    Snapshot(tmp / "out", "", out);
    EXPECT_EQ(out.size(), files.size());
    for (const CabWriterFile &f : files)
        EXPECT_TRUE(out[f.name].bytes == std::string(f.data.begin(), f.data.end())) << f.name;
    r = Cabin(tmp, "test " + (tmp / names[0]));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 files in 3 cabinets OK"), std::string::npos) << r.out;

    unlink((tmp / names[2]).c_str());
    for (const char *command : {"extract -d ", "test "}) {
        SCOPED_TRACE(command);
        std::string args = command;
        if (args.find("-d") != std::string::npos) args += tmp / "out2 ";
        r = Cabin(tmp, args + (tmp / names[0]));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cabin: " + (tmp / names[2]) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No such file or directory (code 1)"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The progress line's total comes from a scan of the whole set, which
// finds such cabinets too: the line shows a percentage from the start.
TEST(Cabin, ProgressCountsSetsCopiedWithUtf8Names) {
    TempDir tmp;
    std::vector<std::string> names =
        StoreUnderUtf8Names(tmp, {File("big", std::string(17u << 20, 'a'))}, "gro\xdf.cab", 9u << 20);
    ASSERT_EQ(names.size(), 2u);
    int status = -1;
    std::string shown = CabinOnTerminal({"test", tmp / names[0]}, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("testing " + (tmp / names[0]) + ":   0% (0.0 MiB, 0 files)"), std::string::npos)
        << shown;
}

TEST(Cabin, UsageAndExitCodes) {
    TempDir tmp;
    Store(tmp, BuildStored({File("a.txt", "a\n")}));
    Spill(tmp / "f", "x");
    Spill(tmp / "back\\slash", "y");
    // Sparse: no disk space is used, and nothing is read before the size
    // is checked.
    int fd = open((tmp / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 32), 0);
    close(fd);
    const struct { std::string args; int status; const char *stream, *text; } cases[] = {
        {"", 2, "err", "Usage: cabin"},
        {"frobnicate", 2, "err", "unknown command"},
        {"--help", 0, "out", "Usage: cabin COMMAND"},
        {"--version", 0, "out", "cabin (Cabin) "},
        {"list", 2, "err", "--help"},
        {"list --bogus " + (tmp / "set.cab"), 2, "err", "unrecognized option"},
        {"list a b", 2, "err", "extra operand"},
        {"test --help", 0, "out", "Usage: cabin test"},
        {"extract --help", 0, "out", "Usage: cabin extract"},
        {"extract -d", 2, "err", "requires an argument"},
        {"create --help", 0, "out", "Usage: cabin create"},
        {"create --version", 0, "out", "cabin (Cabin)"},
        {"create " + (tmp / "f"), 2, "err", "missing -o"},
        {"create -o " + (tmp / "o.cab"), 2, "err", "no files"},
        {"create -m zip -o " + (tmp / "o.cab") + " " + (tmp / "f"), 2, "err", "unknown method"},
        {"create --level 12 -o " + (tmp / "o.cab") + " " + (tmp / "f"), 2, "err", "invalid level"},
        {"create -m lzx --level 0 -o " + (tmp / "o.cab") + " " + (tmp / "f"), 2, "err", "invalid level '0' (lzx takes 1 to 9)"},
        {"create --level=10 -m quantum -o " + (tmp / "o.cab") + " " + (tmp / "f"), 2, "err", "invalid level '10' (quantum takes 1 to 9)"},
        {"create -m lzx --level= -o " + (tmp / "o.cab") + " " + (tmp / "f"), 2, "err", "invalid level ''"},
        {"sfx -m lzx:16 --level 10 -o " + (tmp / "o.exe") + " " + (tmp / "f"), 2, "err", "invalid level '10' (lzx takes 1 to 9)"},
        {"create --max-cabinet-size 3x -o " + (tmp / "o.cab") + " " + (tmp / "f"), 2, "err", "invalid cabinet size"},
        {"create -m none --max-cabinet-size 50 -o " + (tmp / "o.cab") + " " + (tmp / "f"), 1, "err", "too small"},
        {"create -o " + (tmp / "o.cab") + " " + (tmp / "missing"), 1, "err", "No such file"},
        {"create -o " + (tmp / "o.cab") + " " + (tmp / "huge"), 1, "err", "huge: larger than 4 GiB - 1"},
        {"create -o " + (tmp / "f") + " " + (tmp / "f"), 1, "err", "refusing to overwrite an input"},
        {"create -o " + (tmp / "o.cab") + " " + (tmp / "back\\\\slash"), 1, "err", "directory separator"},
        {"test " + tmp.path() + "/", 1, "err", "Is a directory (code 1)"},
        {"extract " + tmp.path(), 1, "err", "Is a directory (code 1)"},
        {"list " + (tmp / "set.cab"), 0, "out", "1 file, 1 folder (none)"},
        {"test " + (tmp / "set.cab"), 0, "out", "1 files in 1 cabinet OK"},
        {"extract -d " + (tmp / "x") + " " + (tmp / "set.cab"), 0, "out", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        CabinRun r = Cabin(tmp, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &s = std::string(c.stream) == "out" ? r.out : r.err;
        EXPECT_NE(s.find(c.text), std::string::npos) << s;
    }
    EXPECT_EQ(Slurp(tmp / "x/a.txt"), "a\n");
    EXPECT_EQ(Slurp(tmp / "f"), "x");
}

}  // namespace

namespace {

// Bytes that deflate shrinks, different on every line.
std::string TextBytes(size_t n, unsigned seed) {
    std::string s;
    s.reserve(n + 64);
    for (unsigned i = 0; s.size() < n; i++) s += "line " + std::to_string(i * 2654435761u + seed) + " of the tree\n";
    s.resize(n);
    return s;
}

std::string NoiseBytes(size_t n, unsigned seed) {
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) c = char((x = x * 1103515245u + 12345u) >> 24);
    return s;
}

// A tree of many small files, and one of a few large files whose folders
// are cut at 32 MiB and whose blocks straddle file ends, come back whole
// through `cabin create` on two threads and `cabin extract`.
TEST(Cabin, ManySmallAndFewLargeFilesRoundTrip) {
    const struct { const char *name; std::vector<std::pair<size_t, bool>> files; size_t copies; } cases[] = {
        {"small", {{0, false}, {1, false}, {300, false}, {700, true}, {2048, false}}, 400},
        {"large", {{(33u << 20) + 5, false}, {(1u << 20) + 1, true}, {32769, false}, {3u << 20, false}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        mkdir((tmp / "tree").c_str(), 0755);
        for (size_t k = 0; k < c.copies; k++) {
            std::string dir = tmp / ("tree/d" + std::to_string(k % 17));
            mkdir(dir.c_str(), 0755);
            for (size_t i = 0; i < c.files.size(); i++) {
                const auto &[size, noise] = c.files[i];
                Spill(dir + "/f" + std::to_string(k) + "_" + std::to_string(i),
                      noise ? NoiseBytes(size, unsigned(k + i)) : TextBytes(size, unsigned(k * 7 + i)));
            }
        }
        std::map<std::string, Entry> before, after;
        Snapshot(tmp.path(), "tree", before);
        CabinRun r = Cabin(tmp, "create -j 2 -o " + (tmp / "t.cab") + " " + (tmp / "tree"));
        ASSERT_EQ(r.status, 0) << r.err;
        r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "t.cab"));
        ASSERT_EQ(r.status, 0) << r.err;
        Snapshot(tmp / "out", "tree", after);
        ASSERT_EQ(after.size(), before.size());
        for (const auto &[name, e] : before) EXPECT_TRUE(after[name].bytes == e.bytes) << name;
    }
}

// The temporary files of `cabin create` and `cabin sfx` are created
// fresh: a link planted under their names makes the run fail and writes
// nothing through it.
TEST(Cabin, TemporaryOutputsAreNeverFollowedLinks) {
    TempDir tmp;
    Spill(tmp / "victim", "keep me");
    Spill(tmp / "in.txt", "payload");
    const struct { const char *link, *command; } cases[] = {
        {"out.cab.part", "create -o OUT/out.cab OUT/in.txt"},
        {"out.sfx.part", "sfx -o OUT/out.sfx OUT/in.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        std::string command = c.command;
        for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, tmp.path());
        std::string shell = "sh -c 'ln -s " + (tmp / "victim") + " " + (tmp / c.link) + " && exec " + kCabin + " " +
                            command + "' >/dev/null 2>" + (tmp / ".err");
        int raw = std::system(shell.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        EXPECT_NE(Slurp(tmp / ".err").find("cannot create"), std::string::npos) << Slurp(tmp / ".err");
        EXPECT_EQ(Slurp(tmp / "victim"), "keep me");
        std::system(("rm -f " + (tmp / "out.*")).c_str());
    }
}

}  // namespace

// Every path below `root` with its kind, for comparing whole trees
// (directories, links and leftovers included, which Snapshot does not
// list); a link shows its target.
std::vector<std::string> Listing(const std::string &root, const std::string &rel = "") {
    std::vector<std::string> out;
    DIR *d = opendir((root + "/" + rel).c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
        std::string shown = r + (S_ISDIR(st.st_mode) ? "/" : "");
        if (S_ISLNK(st.st_mode)) {
            char target[256];
            ssize_t n = readlink((root + "/" + r).c_str(), target, sizeof target);
            shown += " -> " + std::string(target, size_t(std::max<ssize_t>(n, 0)));
        }
        out.push_back(shown);
        if (S_ISDIR(st.st_mode))
            for (const std::string &below : Listing(root, r)) out.push_back(below);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Files enough for threads to be worth starting (8 MiB and more): large
// text files under big/, each a folder of its own.
void AddFilesWorthThreads(std::vector<CabWriterFile> &files, int count = 24, size_t size = 480000) {
    for (int i = 0; i < count; i++)
        files.push_back(File("big/b" + std::to_string(i) + ".txt", TextBytes(size, unsigned(1000 + i))));
}

// Decoding on several threads changes nothing a user can see: on a cabinet
// of many folders, on a set whose blocks and files continue across
// cabinets, and on both with a damaged block in a middle folder or a
// missing cabinet, `test` and `extract -j 3` print the same, exit the same
// and leave the same tree as with -j 1: `test` stops at the failure,
// `extract` names the files lost with the damaged data and goes on with
// the next folder, earlier versions of files not reached are kept, a file
// that cannot be written is reported in its place, and nothing temporary
// is left.
TEST(Cabin, ThreadsChangeNothingButTheSpeed) {
    std::vector<CabWriterFile> files;
    for (int i = 0; i < 14; i++) {
        const size_t size = 3000 + size_t(i) * 2100;
        files.push_back(File("dir" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
                             i % 4 == 3 ? NoiseBytes(size, unsigned(i)) : TextBytes(size, unsigned(i))));
        if (i == 9) files.push_back(Link("dir0/link", "f0.txt"));
        // Noise large enough to be tried, and a copy that shares its data.
        if (i == 2) files.push_back(File("dir2/blob.gz", NoiseBytes(40000, 99)));
    }
    files.push_back(File("dir1/empty", ""));
    files.push_back(File("dir0/blob-copy.gz", NoiseBytes(40000, 99)));
    AddFilesWorthThreads(files);
    CabWriterOptions o;
    o.encoder.method = 1;   // MSZIP
    o.maxFolderSize = 12000;
    std::vector<CabWriterCabinet> single, set;
    std::string error;
    ASSERT_TRUE(BuildCabinets(files, o, "set.cab", single, error)) << error;
    ASSERT_EQ(single.size(), 1u);
    o.maxCabinetSize = 1000000;
    ASSERT_TRUE(BuildCabinets(files, o, "set.cab", set, error)) << error;
    ASSERT_GE(set.size(), 3u);

    auto damaged = [](std::vector<CabWriterCabinet> cabs, size_t cabinet) {
        std::vector<uint8_t> &b = cabs[cabinet].bytes;
        b[b.size() / 2] ^= 0x21;
        return cabs;
    };
    const struct {
        const char *name;
        std::vector<CabWriterCabinet> cabs;
        bool dropSecond;   // the second cabinet of the set is missing
        int status;   // of `test`
    } cases[] = {
        {"many folders", single, false, 0},
        {"set", set, false, 0},
        {"many folders, damaged", damaged(single, 0), false, 1},
        {"set, damaged middle cabinet", damaged(set, set.size() / 2), false, 1},
        {"set, second cabinet missing", set, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        Store(tmp, c.cabs);
        if (c.dropSecond) unlink((tmp / c.cabs[1].name).c_str());
        const std::string out = tmp / "out";
        // An earlier version of every file, and a directory where one file
        // would go.
        auto prepare = [&] {
            std::system(("rm -rf " + out).c_str());
            for (const CabWriterFile &f : files) {
                if (f.attribs & CAB_ATTR_LINK) continue;
                std::string path = out + "/" + f.name;
                std::replace(path.begin(), path.end(), '\\', '/');
                std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
                Spill(path, "old " + f.name);
                struct timespec t[2] = {{1500000000, 0}, {1500000000, 0}};
                utimensat(AT_FDCWD, path.c_str(), t, 0);
            }
            unlink((out + "/dir2/f8.txt").c_str());
            mkdir((out + "/dir2/f8.txt").c_str(), 0755);
        };
        for (const char *command : {"test -j ", "extract -d " "OUT -j "}) {
            SCOPED_TRACE(command);
            CabinRun runs[2];
            std::map<std::string, Entry> trees[2];
            std::vector<std::string> listings[2];
            for (int k = 0; k < 2; k++) {
                prepare();
                std::string args = command;
                if (args.find("OUT") != std::string::npos) args.replace(args.find("OUT"), 3, out);
                runs[k] = Cabin(tmp, args + (k ? "3 " : "1 ") + (tmp / "set.cab"));
                Snapshot(out, "", trees[k]);
                listings[k] = Listing(out);
            }
            const bool extracting = std::string(command).find("extract") == 0;
            EXPECT_EQ(runs[0].status, extracting ? 1 : c.status) << runs[0].err;   // f8.txt cannot be written
            EXPECT_EQ(runs[1].status, runs[0].status);
            EXPECT_EQ(runs[1].out, runs[0].out);
            EXPECT_EQ(runs[1].err, runs[0].err);
            EXPECT_EQ(listings[1], listings[0]);
            EXPECT_TRUE(trees[1] == trees[0]);
            for (const std::string &path : listings[1]) EXPECT_EQ(path.find(".cabin-"), std::string::npos) << path;
        }
    }
}

// Writes one MSZIP cabinet of `files` in folders of `maxFolder` bytes of
// input; false after the failure is reported.
bool StoreMszip(const TempDir &tmp, const std::vector<CabWriterFile> &files, uint64_t maxFolder, const char *name) {
    CabWriterOptions o;
    o.encoder.method = 1;   // MSZIP
    o.maxFolderSize = maxFolder;
    std::vector<CabWriterCabinet> cabs;
    std::string error;
    EXPECT_TRUE(BuildCabinets(files, o, name, cabs, error)) << error;
    EXPECT_EQ(cabs.size(), 1u);
    Store(tmp, cabs);
    return cabs.size() == 1;
}

// However many folders a cabinet has, the threads hold a few descriptors:
// under a limit of 64 open files, `test -j 4` and `extract -j 4` of 600
// folders read every one and write every file.
TEST(Cabin, ThreadsHoldFewDescriptorsWhateverTheFolders) {
    std::vector<CabWriterFile> files;
    for (int i = 0; i < 1200; i++)
        files.push_back(File("d" + std::to_string(i % 7) + "/f" + std::to_string(i), TextBytes(7500, unsigned(i))));
    TempDir tmp;
    ASSERT_TRUE(StoreMszip(tmp, files, 15000, "many.cab"));
    const std::string limit = "ulimit -n 64 && exec ";
    CabinRun r = Cabin(tmp, "test -j 4 " + (tmp / "many.cab"), limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tmp / "many.cab" + ": 1200 files in 1 cabinet OK\n");
    r = Cabin(tmp, "extract -j 4 -d " + (tmp / "out") + " " + (tmp / "many.cab"), limit);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Entry> out;
    Snapshot(tmp / "out", "", out);
    EXPECT_EQ(out.size(), 1200u);
}

// On a file system short of space threads make no difference: the room
// that staged files of later folders hold is given back when the walk
// runs short, so `extract -j 4` fails at the files `-j 1` fails at, with
// the same messages, and leaves the same tree; short of bytes, and short
// of inodes (which staged files take as well).
TEST(Cabin, ShortOfSpaceThreadsEndAsOneThreadDoes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    std::vector<CabWriterFile> files;
    AddFilesWorthThreads(files, 96, 100000);
    TempDir tmp;
    ASSERT_TRUE(StoreMszip(tmp, files, 200000, "full.cab"));
    const std::string fs = tmp / "fs";
    mkdir(fs.c_str(), 0755);
    for (const char *options : {"size=3m", "size=64m,nr_inodes=40"}) {
        SCOPED_TRACE(options);
        CabinRun runs[2];
        std::vector<std::string> listings[2];
        for (int k = 0; k < 2; k++) {
            if (std::system(("mount -t tmpfs -o " + std::string(options) + " tmpfs " + fs).c_str()) != 0)
                GTEST_SKIP() << "cannot mount a tmpfs here";
            runs[k] = Cabin(tmp, "extract -j " + std::string(k ? "4" : "1") + " -d " + fs + "/out " + (tmp / "full.cab"));
            listings[k] = Listing(fs + "/out");
            ASSERT_EQ(std::system(("umount " + fs).c_str()), 0);
        }
        EXPECT_EQ(runs[0].status, 1);
        EXPECT_NE(runs[0].err.find("No space left on device"), std::string::npos) << runs[0].err;
        EXPECT_GT(listings[0].size(), 2u);   // big/ and some files fitted
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_EQ(runs[1].err, runs[0].err);
        EXPECT_EQ(listings[1], listings[0]);
    }
}

// Folders are decoded independently: damaged data in one costs its own
// files from the damage on, named one by one, and nothing of the folders
// after it; `extract` ends with status 1. `test` stops at the damage.
TEST(Cabin, DamagedFolderCostsOnlyItsOwnFiles) {
    RawCabinet cab;
    for (uint16_t folder = 0; folder < 30; folder++) {
        const Bytes data = Pattern(60000, uint8_t(folder));
        RawFolder f;
        for (size_t at = 0; at < data.size(); at += 32768) {
            const size_t n = std::min<size_t>(32768, data.size() - at);
            f.blocks.push_back(StoredBlock(Bytes(data.begin() + long(at), data.begin() + long(at + n))));
        }
        if (folder == 15) f.blocks[1].csumXor = 1;   // the second half of f15_1, and f15_2
        cab.folders.push_back(f);
        for (uint32_t i = 0; i < 3; i++)
            cab.files.push_back({"f" + std::to_string(folder) + "_" + std::to_string(i), 20000, i * 20000, folder});
    }
    TempDir tmp;
    const Bytes bytes = Serialize(cab);
    Spill(tmp / "damaged.cab", std::string(bytes.begin(), bytes.end()));
    CabinRun r = Cabin(tmp, "extract -d " + (tmp / "out") + " " + (tmp / "damaged.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged.cab: f15_1: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("damaged.cab: f15_2: lies after the damaged data in its folder; not extracted"),
              std::string::npos)
        << r.err;
    std::vector<std::string> expected;
    for (int folder = 0; folder < 30; folder++)
        for (int i = 0; i < 3; i++)
            if (folder != 15 || i == 0) expected.push_back("f" + std::to_string(folder) + "_" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(tmp / "out"), expected);
    EXPECT_TRUE(Slurp(tmp / "out/f29_2") == std::string(reinterpret_cast<const char *>(Pattern(60000, 29).data()) + 40000, 20000));

    r = Cabin(tmp, "test " + (tmp / "damaged.cab"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, tmp / "damaged.cab" + ": FAILED after 46 files\n");
}
