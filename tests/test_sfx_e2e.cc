// The self-extractor as a person uses it: `cabin sfx` builds one from a tree,
// and it runs in a pseudo-terminal (or with plain pipes) with a private
// temporary directory; the tests type keys and read the screen.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cabin/cab_reader.h"
#include "tests/support/child_run.h"
#include "tests/support/sfx_files.h"
#include "tests/support/tree_fixtures.h"
#include "writer/cab_writer.h"

namespace {

const std::string kCabin = std::string(CABIN_BINARY_DIR) + "/tools/cabin";
const std::string kStub = std::string(CABIN_BINARY_DIR) + "/app/cabin-sfx";
constexpr int kTimeoutMs = 20000;

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int RunCommand(const std::string &command) { return std::system(command.c_str()); }

class SfxEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sfx-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        temp_ = root_ + "/tmp";
        tree_ = root_ + "/tree";
        report_ = root_ + "/report.txt";
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        MakeTree();
    }

    void TearDown() override { RunCommand("chmod -R u+rwx '" + root_ + "'; rm -rf '" + root_ + "'"); }

    // The product: a setup program that reports where it runs, its
    // arguments and what it finds, a subdirectory, a read-only file and old
    // dates.
    void MakeTree() {
        ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree_ + "/docs").c_str(), 0755), 0);
        WriteAll(tree_ + "/setup.sh",
                 "#!/bin/sh\n"
                 "{ echo \"pwd=$(pwd)\"; echo \"args=$*\";\n"
                 "  echo \"readme=$(stat -c '%a %Y' docs/readme.txt)\";\n"
                 "  find . -type f | sort; } > '" + report_ + "'\n",
                 0755);
        WriteAll(tree_ + "/docs/readme.txt", std::string(50000, 'r'), 0444);
        WriteAll(tree_ + "/data.bin", std::string(100000, 'd'));
        struct timeval old[2] = {{kOldTime, 0}, {kOldTime, 0}};
        for (const char *f : {"/docs/readme.txt", "/data.bin", "/setup.sh"}) utimes((tree_ + f).c_str(), old);
    }

    std::string Build(const std::vector<std::string> &options, const std::string &source = "") {
        std::string out = root_ + "/product.sfx";
        std::string command = "'" + kCabin + "' sfx -o '" + out + "' -m mszip";
        for (const std::string &o : options) command += " '" + o + "'";
        command += " '" + (source.empty() ? tree_ : source) + "' >/dev/null";
        EXPECT_EQ(RunCommand(command), 0) << command;
        return out;
    }

    std::vector<std::string> Environment(const std::string &lang = "de_DE.UTF-8") const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root_, "TERM=xterm", "LANG=" + lang,
                                        "LC_CTYPE=C.UTF-8", "TMPDIR=" + temp_};
        // Sanitizer builds keep their settings.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        return env;
    }

    // 4000 small files and a setup program that reports that it ran: an
    // extraction that lasts long enough to be interrupted.
    std::string MakeLargeTree() {
        std::string big = root_ + "/big";
        EXPECT_EQ(mkdir(big.c_str(), 0755), 0);
        WriteAll(big + "/setup.sh", "#!/bin/sh\necho ran > '" + report_ + "'\n", 0755);
        for (int d = 0; d < 40; d++) {
            std::string dir = big + "/d" + std::to_string(d);
            EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
            for (int f = 0; f < 100; f++)
                WriteAll(dir + "/f" + std::to_string(f), std::string(2000, char('a' + f % 26)));
        }
        return big;
    }

    // Run in a terminal (German), the self-extractor shows its failure;
    // Enter ends it with 1, having run nothing and left nothing behind.
    void ExpectFailureShownAndNothingRun(const std::string &sfx) {
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment()));
    ASSERT_TRUE(run.WaitFor("Das Dekomprieren der Dateien ist fehlgeschlagen!")) << run.output;
    run.Send("\r");
    EXPECT_EQ(run.Finish(), 1);
    EXPECT_EQ(access(report_.c_str(), F_OK), -1);
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
    }

    static constexpr time_t kOldTime = 946729800;   // 2000-01-01 12:30:00 UTC
    std::string root_, temp_, tree_, report_;
};

TEST_F(SfxEndToEnd, GermanRunExtractsRunsAndCleansUp) {
    std::string sfx = Build({"--run", "setup.sh first second"});
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment()));
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_TRUE(Contains(run.output, "Dekomprimierung ...")) << run.output;
    std::string report = ReadAll(report_);
    // Ran in a fresh private directory of TMPDIR, with its parameters.
    EXPECT_TRUE(Contains(report, "pwd=" + temp_ + "/tmp")) << report;
    EXPECT_TRUE(Contains(report, "args=first second")) << report;
    // The read-only file kept its mode and its date.
    EXPECT_TRUE(Contains(report, "readme=444 " + std::to_string(kOldTime))) << report;
    EXPECT_TRUE(Contains(report, "./docs/readme.txt\n./setup.sh\n")) << report;
    // The tree is gone.
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
}

TEST_F(SfxEndToEnd, KeepLeavesTheFiles) {
    std::string sfx = Build({"--run", "setup.sh", "--keep"});
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment()));
    EXPECT_EQ(run.Finish(), 0);
    // The program was waited for: its report is complete already.
    EXPECT_TRUE(Contains(ReadAll(report_), "./setup.sh\n")) << ReadAll(report_);
    std::vector<std::string> left = Entries(temp_);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);   // the target only
    EXPECT_EQ(Entries(temp_ + "/" + left[0]), (std::vector<std::string>{"data.bin", "docs", "setup.sh"}));
    struct stat st;
    ASSERT_EQ(stat((temp_ + "/" + left[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SfxEndToEnd, AskTargetExtractsWhereTheUserTypes) {
    std::string sfx = Build({"--ask-target"});
    std::string target = root_ + "/chosen/deeper";
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment()));
    ASSERT_TRUE(run.WaitFor("Selbstentpackendes Archiv")) << run.output;
    ASSERT_TRUE(run.WaitFor(temp_ + "/")) << run.output;   // the proposal
    run.Send("\x1b[F");   // End
    for (size_t i = 0; i < temp_.size() + 1; i++) run.Send("\x7f");
    run.Send(target + "\r");
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(Entries(target), (std::vector<std::string>{"data.bin", "docs", "setup.sh"}));
    EXPECT_EQ(ReadAll(target + "/docs/readme.txt"), std::string(50000, 'r'));
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
    EXPECT_FALSE(Contains(ReadAll(report_), "args"));   // nothing was run
}

// Links, empty directories and executables come out of the self-extractor
// as they went into `cabin sfx`.
TEST_F(SfxEndToEnd, LinkedTreeRoundTrips) {
    std::string linked = root_ + "/linked";
    MakeLinkedTree(linked);
    std::string sfx = Build({"--ask-target"}, linked);
    std::string target = root_ + "/installed";
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment("en_US.UTF-8")));
    ASSERT_TRUE(run.WaitFor(temp_ + "/")) << run.output;   // the proposal
    run.Send("\x1b[F");   // End
    for (size_t i = 0; i < temp_.size() + 1; i++) run.Send("\x7f");
    run.Send(target + "\r");
    EXPECT_EQ(run.Finish(), 0) << run.output;
    std::string before = DescribeTree(linked);
    ASSERT_TRUE(Contains(before, "l ./lib/libfoo.so libfoo.so.1\n")) << before;
    EXPECT_EQ(DescribeTree(target), before);
}

// A payload with a link that leaves the target fails the extraction: the
// message is shown, nothing is run and nothing stays behind.
TEST_F(SfxEndToEnd, HostileLinkFailsTheExtraction) {
    std::vector<CabWriterFile> files(2);
    files[0].name = "setup.sh";
    std::string script = "#!/bin/sh\necho ran > '" + report_ + "'\n";
    files[0].data.assign(script.begin(), script.end());
    files[0].attribs = CAB_ATTR_ARCHIVE | CAB_ATTR_RUN_AFTER_EXTRACT;
    files[1].name = "escape";
    files[1].data = {'.', '.', '/', '.', '.'};
    files[1].attribs = CAB_ATTR_ARCHIVE | CAB_ATTR_LINK;
    CabWriterOptions options;
    std::vector<CabWriterCabinet> cabinets;
    std::string error;
    ASSERT_TRUE(BuildCabinets(files, options, "payload.cab", cabinets, error)) << error;
    WriteAll(root_ + "/payload.cab", std::string(cabinets[0].bytes.begin(), cabinets[0].bytes.end()));
    std::string sfx = root_ + "/hostile.sfx";
    ASSERT_EQ(RunCommand("'" + kCabin + "' sfx -o '" + sfx + "' --run setup.sh --cabinet '" + root_ +
                         "/payload.cab' >/dev/null"),
              0);
    ExpectFailureShownAndNothingRun(sfx);
}

TEST_F(SfxEndToEnd, EscapeAtThePromptCreatesNothing) {
    std::string sfx = Build({"--ask-target", "--run", "setup.sh"});
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment("en_US.UTF-8")));
    ASSERT_TRUE(run.WaitFor("Self-Extracting Archive")) << run.output;
    run.Send("\x1b");
    EXPECT_EQ(run.Finish(), 3);
    EXPECT_TRUE(Entries(temp_).empty());
    EXPECT_EQ(access(report_.c_str(), F_OK), -1);
}

TEST_F(SfxEndToEnd, InterruptDuringALargeExtractionCancels) {
    std::string big = MakeLargeTree();
    std::string sfx = Build({"--run", "setup.sh"}, big);
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment("en_US.UTF-8")));
    ASSERT_TRUE(run.WaitFor("Extracting Files ...")) << run.output;
    run.Send("\x03");
    EXPECT_EQ(run.Finish(), 3);
    EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "the setup program ran";
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));

    // Without a terminal an interrupt signal cancels the same way.
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> env = Environment("en_US.UTF-8");
        std::vector<char *> vars;
        for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
        vars.push_back(nullptr);
        char *args[] = {const_cast<char *>(sfx.c_str()), nullptr};
        execve(args[0], args, vars.data());
        _exit(127);
    }
    // Wait until extraction has begun: the target directory has files.
    for (int i = 0; i < 2000; i++) {
        std::vector<std::string> made = Entries(temp_);
        if (made.size() == 1 && Entries(temp_ + "/" + made[0]).size() > 1) break;
        usleep(1000);
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "the setup program ran";
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
}

TEST_F(SfxEndToEnd, TerminationRequestCleansUp) {
    std::string sfx = Build({"--run", "setup.sh"}, MakeLargeTree());
    PtyRun run;
    // The request comes while the progress dialog is up, or earlier; either
    // way the run ends quietly as cancelled and removes what it made.
    ASSERT_TRUE(run.Start({sfx}, Environment("en_US.UTF-8")));
    run.WaitFor("Extracting Files ...", 5000);
    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.Finish(), 3);
    EXPECT_EQ(access(report_.c_str(), F_OK), -1) << "the setup program ran";
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
}

// Offset and size of the payload of a self-extractor, from `cabin sfx --show`.
void PayloadPlace(const std::string &sfx, long &offset, long &size) { SfxPayloadPlace(kCabin, sfx, offset, size); }

TEST_F(SfxEndToEnd, DamagedPayloadShowsTheFailureAndRunsNothing) {
    std::string sfx = Build({"--run", "setup.sh"});
    long offset, size;
    PayloadPlace(sfx, offset, size);
    ASSERT_GT(size, 200);
    {
        std::fstream f(sfx, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset + size - 100);
        f.put('\x55');
        f.put('\xAA');
    }
    ExpectFailureShownAndNothingRun(sfx);
}

TEST_F(SfxEndToEnd, RequirementWin95RefusesThisPlatform) {
    std::string sfx = Build({"--run", "setup.sh", "--require", "Win95"});
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment()));
    ASSERT_TRUE(run.WaitFor("Falsches Betriebssystem oder Betriebssystem-Version f\xC3\xBCr diese Anwendung"))
        << run.output;
    run.Send("\r");
    EXPECT_EQ(run.Finish(), 1);
    EXPECT_TRUE(Entries(temp_).empty());
}

// The self-extractor's --list and `cabin sfx --show` list the payload's
// files with the lines `cabin list` prints for the same cabinet, links with
// their targets.
TEST_F(SfxEndToEnd, ListingsShowLinksWithTheirTargets) {
    std::string linked = root_ + "/linked";
    MakeLinkedTree(linked);
    std::string sfx = Build({"--run", "setup.sh"}, linked);
    long offset, size;
    PayloadPlace(sfx, offset, size);
    std::string cabinet = root_ + "/payload.cab";
    WriteAll(cabinet, ReadAll(sfx).substr(size_t(offset), size_t(size)));
    std::string listed, shown, own;
    ASSERT_EQ(RunPlain({kCabin, "list", cabinet}, Environment(), listed), 0) << listed;
    ASSERT_EQ(RunPlain({kCabin, "sfx", "--show", sfx}, Environment(), shown), 0) << shown;
    ASSERT_EQ(RunPlain({sfx, "--list"}, Environment(), own), 0) << own;
    std::string files = listed.substr(listed.find('\n') + 1);
    EXPECT_TRUE(Contains(files, "  lib/libfoo.so -> libfoo.so.1\n")) << files;
    EXPECT_EQ(own, files);
    EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), files.size())), files);
}

// The exit status tells a script what happened, with and without a
// terminal: the program's own status, a failure, a refusal, a cancel.
TEST_F(SfxEndToEnd, ExitStatusTellsWhatHappened) {
    WriteAll(tree_ + "/fail.sh", "#!/bin/sh\nexit 7\n", 0755);
    WriteAll(tree_ + "/killed.sh", "#!/bin/sh\nkill -TERM $$\n", 0755);
    struct Row {
        const char *what;
        std::vector<std::string> options;
        int status;
    };
    const Row rows[] = {
        {"program exits 0", {"--run", "setup.sh"}, 0},
        {"program exits 7", {"--run", "fail.sh"}, 7},
        {"program ended by SIGTERM", {"--run", "killed.sh"}, 128 + SIGTERM},
        {"program cannot start", {"--run", "missing.sh"}, 1},
        {"system refused", {"--run", "setup.sh", "--require", "Win95"}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string sfx = Build(row.options);
        std::string output;
        EXPECT_EQ(RunPlain({sfx}, Environment("en_US.UTF-8"), output), row.status) << output;
        PtyRun run;
        ASSERT_TRUE(run.Start({sfx}, Environment("en_US.UTF-8")));
        if (row.status == 1) {
            // A message box waits for Enter on a terminal.
            run.WaitFor("\r\n", 3000);
            run.Send("\r");
        }
        EXPECT_EQ(run.Finish(), row.status) << run.output;
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
    }
}

// A termination request while the program runs reaches the program; the
// installer then waits for it, cleans up and ends with its status.
TEST_F(SfxEndToEnd, TerminationRequestIsPassedToTheProgram) {
    std::string marker = root_ + "/started";
    WriteAll(tree_ + "/long.sh",
             "#!/bin/sh\ntrap 'echo terminated > \"" + report_ + "\"; exit 5' TERM\ntouch '" + marker +
                 "'\nwhile :; do sleep 0.05; done\n",
             0755);
    std::string sfx = Build({"--run", "long.sh"});
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setsid();   // no terminal: only the signal sent below reaches the program
        std::vector<std::string> env = Environment("en_US.UTF-8");
        std::vector<char *> vars;
        for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
        vars.push_back(nullptr);
        char *args[] = {const_cast<char *>(sfx.c_str()), nullptr};
        execve(args[0], args, vars.data());
        _exit(127);
    }
    for (int i = 0; i < 1000 && access(marker.c_str(), F_OK) != 0; i++) usleep(10000);
    ASSERT_EQ(access(marker.c_str(), F_OK), 0);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    EXPECT_EQ(ReadAll(report_), "terminated\n");
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
}

// A kept installation in a terminal that closes as soon as the installer
// ends (an ssh session, say): the program has still run to its end, as the
// installer waited for it.
TEST_F(SfxEndToEnd, KeptProgramRunsToItsEndBeforeTheTerminalCloses) {
    WriteAll(tree_ + "/slow.sh", "#!/bin/sh\nsleep 1\necho done > '" + report_ + "'\n", 0755);
    std::string sfx = Build({"--run", "slow.sh", "--keep"});
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment("en_US.UTF-8")));
    EXPECT_EQ(run.Finish(), 0);   // closes the terminal at once
    EXPECT_EQ(ReadAll(report_), "done\n");
}

// The self-extractor's own options, run as a script would, without a
// terminal: what each prints, its exit status, and what it creates.
TEST_F(SfxEndToEnd, OptionsTable) {
    WriteAll(tree_ + "/args.sh", "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + report_ + "'\n",
             0755);
    std::string sfx = Build({"--run", "args.sh fixed"});
    std::string chosen = root_ + "/chosen/dir";
    struct Row {
        std::vector<std::string> args;
        int status;
        const char *output;   // a part of what it prints
        const char *report;   // what the program reported; null: it did not run
        bool keeps;           // files stay somewhere
    };
    const Row rows[] = {
        {{"--help"}, 0, "Usage: ", nullptr, false},
        {{"--version"}, 0, "cabin-sfx (Cabin) ", nullptr, false},
        {{"--info"}, 0, "payload sha256: ", nullptr, false},
        {{"--list"}, 0, "  ---ax  args.sh\n", nullptr, false},
        {{"--check"}, 0, "intact", nullptr, false},
        {{"--bogus"}, 2, "unrecognized option '--bogus'\nTry '", nullptr, false},
        {{"stray"}, 2, "unexpected argument 'stray'", nullptr, false},
        {{"--lang=xx"}, 2, "unknown language 'xx'", nullptr, false},
        {{"--noexec"}, 0, temp_.c_str(), nullptr, true},
        {{"--keep"}, 0, temp_.c_str(), "[fixed]\n", true},
        {{"--target", chosen}, 0, "", "[fixed]\n", true},
        {{"--quiet", "--", "two words", "\"quoted\"", "$(touch pwned)", ""}, 0, "",
         "[fixed]\n[two words]\n[\"quoted\"]\n[$(touch pwned)]\n[]\n", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0]);
        unlink(report_.c_str());
        std::vector<std::string> argv = {sfx};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string output;
        EXPECT_EQ(RunPlain(argv, Environment("en_US.UTF-8"), output), row.status) << output;
        EXPECT_TRUE(Contains(output, row.output)) << output;
        if (row.report) {
            std::string report = ReadAll(report_);
            EXPECT_TRUE(Contains(report, row.report)) << report;
        } else {
            EXPECT_EQ(access(report_.c_str(), F_OK), -1);
        }
        EXPECT_EQ(access((root_ + "/pwned").c_str(), F_OK), -1);
        bool kept = !Entries(temp_).empty() || !Entries(chosen).empty();
        EXPECT_EQ(kept, row.keeps) << ::testing::PrintToString(Entries(temp_));
        RunCommand("rm -rf '" + temp_ + "'/* '" + root_ + "/chosen'");
    }
    // With --target the program ran in the chosen directory.
    unlink(report_.c_str());
    std::string output;
    EXPECT_EQ(RunPlain({sfx, "--target=" + chosen}, Environment(), output), 0) << output;
    EXPECT_EQ(ReadAll(report_).substr(0, chosen.size() + 1), chosen + "\n");
    EXPECT_EQ(Entries(chosen), (std::vector<std::string>{"args.sh", "data.bin", "docs", "setup.sh"}));
}

// The digest --info prints is what sha256sum computes over the bytes at the
// printed offset and size; a payload damaged or cut short is refused before
// anything is written, unless --no-check leaves it to the block checksums.
TEST_F(SfxEndToEnd, PayloadDigestGuardsTheWholePayload) {
    std::string sfx = Build({"--run", "setup.sh"});
    std::string info;
    ASSERT_EQ(RunPlain({sfx, "--info"}, Environment(), info), 0);
    long offset = -1, size = -1;
    char digest[65] = {0};
    for (size_t at = 0; at < info.size();) {
        size_t end = info.find('\n', at);
        std::string line = info.substr(at, end - at);
        std::sscanf(line.c_str(), "payload offset: %ld", &offset);
        std::sscanf(line.c_str(), "payload: %ld bytes", &size);
        std::sscanf(line.c_str(), "payload sha256: %64s", digest);
        at = end == std::string::npos ? info.size() : end + 1;
    }
    ASSERT_GT(offset, 0);
    ASSERT_GT(size, 0);
    std::string command = "tail -c +" + std::to_string(offset + 1) + " '" + sfx + "' | head -c " +
                          std::to_string(size) + " | sha256sum > '" + root_ + "/sum'";
    ASSERT_EQ(RunCommand(command), 0);
    EXPECT_EQ(ReadAll(root_ + "/sum").substr(0, 64), std::string(digest));

    std::string whole = ReadAll(sfx);
    std::string flipped = whole, cut = whole;
    flipped[size_t(offset + size / 2)] ^= 0x01;
    cut.erase(size_t(offset + size - 100), 100);   // the trailer still fits: an inner cut
    for (const std::string &damaged : {flipped, cut}) {
        WriteAll(sfx, damaged, 0755);
        std::string output;
        EXPECT_EQ(RunPlain({sfx, "--check"}, Environment("en_US.UTF-8"), output), 1);
        EXPECT_TRUE(Contains(output, "does not match its SHA-256 digest")) << output;
        output.clear();
        EXPECT_EQ(RunPlain({sfx}, Environment("en_US.UTF-8"), output), 1);
        EXPECT_EQ(output, "Extracting files failed!\n");
        EXPECT_TRUE(Entries(temp_).empty()) << "written before the check";
        // --lang chooses the language of the message over the locale's.
        output.clear();
        EXPECT_EQ(RunPlain({sfx, "--lang=de"}, Environment("en_US.UTF-8"), output), 1);
        EXPECT_EQ(output, "Das Dekomprieren der Dateien ist fehlgeschlagen!\n");
        EXPECT_EQ(access(report_.c_str(), F_OK), -1);
    }
    // Without the digest check the flipped byte is found by its block's
    // checksum while extracting, as before.
    WriteAll(sfx, flipped, 0755);
    std::string output;
    EXPECT_EQ(RunPlain({sfx, "--no-check"}, Environment("en_US.UTF-8"), output), 1);
    EXPECT_TRUE(Contains(output, "Extracting files failed!")) << output;
    EXPECT_EQ(access(report_.c_str(), F_OK), -1);
    EXPECT_TRUE(Entries(temp_).empty());
}

// The payload is read where it lies in the self-extractor: while the
// program runs, TMPDIR holds the extraction directory and nothing else, and
// afterwards nothing at all. A self-extractor cut short or damaged fails
// with the usual message and leaves nothing either.
TEST_F(SfxEndToEnd, PayloadIsReadInPlace) {
    WriteAll(tree_ + "/look.sh", "#!/bin/sh\n{ echo \"pwd=$(pwd)\"; ls -A \"$TMPDIR\"; } > '" + report_ + "'\n", 0755);
    std::string sfx = Build({"--run", "look.sh"});
    std::string output;
    ASSERT_EQ(RunPlain({sfx}, Environment("en_US.UTF-8"), output), 0) << output;
    std::string report = ReadAll(report_);
    size_t slash = report.rfind('/', report.find('\n'));
    ASSERT_NE(slash, std::string::npos) << report;
    std::string ranIn = report.substr(slash + 1, report.find('\n') - slash - 1);
    EXPECT_EQ(report, "pwd=" + temp_ + "/" + ranIn + "\n" + ranIn + "\n");
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));

    long offset, size;
    PayloadPlace(sfx, offset, size);
    ASSERT_GT(size, 300);
    const std::string whole = ReadAll(sfx);
    struct Row {
        const char *what;
        std::string file;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        {"cut inside the payload, trailer lost", whole.substr(0, size_t(offset + size / 2)), {}},
        {"cut inside the payload, trailer kept, digest not checked",
         whole.substr(0, size_t(offset + size / 2)) + whole.substr(size_t(offset + size / 2 + 100)), {"--no-check"}},
        {"payload's last bytes overwritten, digest not checked",
         whole.substr(0, size_t(offset + size - 50)) + std::string(50, 'x') + whole.substr(size_t(offset + size)),
         {"--no-check"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        unlink(report_.c_str());
        WriteAll(sfx, row.file, 0755);
        std::vector<std::string> argv = {sfx};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        output.clear();
        EXPECT_EQ(RunPlain(argv, Environment("en_US.UTF-8"), output), 1);
        EXPECT_EQ(output, "Extracting files failed!\n");
        EXPECT_EQ(access(report_.c_str(), F_OK), -1);
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
    }
}

// Reading the payload in place takes no memory of the stub's own: while
// the program runs after a 64 MB payload was extracted, the stub's
// anonymous resident memory is a small fraction of it. (The mapped file's
// pages it read count as resident too, but they are the file's, shared
// with the page cache and dropped under pressure.)
TEST_F(SfxEndToEnd, LargePayloadTakesNoMemoryOfItsOwn) {
    std::string big = root_ + "/big";
    ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
    std::string data(64u << 20, '\0');
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&data[i], &state, 8);
    }
    WriteAll(big + "/data.bin", data);
    data = std::string();
    WriteAll(big + "/mem.sh", "#!/bin/sh\ngrep RssAnon /proc/$PPID/status > '" + report_ + "'\n", 0755);
    std::string sfx = root_ + "/big.sfx";
    ASSERT_EQ(RunCommand("'" + kCabin + "' sfx -o '" + sfx + "' -m none --run mem.sh '" + big + "' >/dev/null"), 0);
    std::string output;
    ASSERT_EQ(RunPlain({sfx}, Environment("en_US.UTF-8"), output), 0) << output;
    long kilobytes = -1;
    ASSERT_EQ(std::sscanf(ReadAll(report_).c_str(), "RssAnon: %ld kB", &kilobytes), 1) << ReadAll(report_);
    EXPECT_LT(kilobytes, 8 * 1024);
    EXPECT_TRUE(Entries(temp_).empty());
}

TEST_F(SfxEndToEnd, WithoutATerminalNoEscapeSequences) {
    std::string sfx = Build({"--run", "setup.sh x"});
    std::string output;
    EXPECT_EQ(RunPlain({sfx}, Environment(), output), 0);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_TRUE(Contains(ReadAll(report_), "args=x"));
    EXPECT_TRUE(Entries(temp_).empty());

    // A failure goes to standard error as plain text.
    long offset, size;
    PayloadPlace(sfx, offset, size);
    {
        std::fstream f(sfx, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset + size / 2);
        f.put('\x01');
        f.put('\x02');
    }
    unlink(report_.c_str());
    output.clear();
    EXPECT_EQ(RunPlain({sfx}, Environment(), output), 1);
    EXPECT_EQ(output, "Das Dekomprieren der Dateien ist fehlgeschlagen!\n");
    EXPECT_EQ(access(report_.c_str(), F_OK), -1);

    // The bare stub carries no payload: it says so and fails.
    output.clear();
    EXPECT_EQ(RunPlain({kStub}, Environment("en_US.UTF-8"), output), 1);
    EXPECT_EQ(output, "Extracting files failed!\n");
    EXPECT_TRUE(Entries(temp_).empty());

    // Asking for the target needs a user: nothing happens, and that fails,
    // saying how to give the target instead.
    std::string ask = Build({"--ask-target"});
    output.clear();
    EXPECT_EQ(RunPlain({ask}, Environment(), output), 1);
    EXPECT_EQ(output, ask + ": no terminal or display to ask where to extract the files; give the target directory "
                            "with --target=DIR\n");
    EXPECT_TRUE(Entries(temp_).empty());
    output.clear();
    EXPECT_EQ(RunPlain({ask, "--target", root_ + "/given"}, Environment(), output), 0) << output;
    EXPECT_EQ(ReadAll(root_ + "/given/data.bin"), std::string(100000, 'd'));
}

TEST_F(SfxEndToEnd, StubIsSmallAndNeedsOnlyTheCLibrary) {
    struct stat st;
    ASSERT_EQ(stat(kStub.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 1024 * 1024);
    FILE *p = popen(("ldd '" + kStub + "' 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::string libraries;
    while (std::fgets(line, sizeof line, p)) libraries += line;
    pclose(p);
    EXPECT_FALSE(Contains(libraries, "libstdc++")) << libraries;
    EXPECT_FALSE(Contains(libraries, "libgcc_s")) << libraries;
    // Nothing but the C library, its loader and the kernel's vDSO; the
    // toolkit of the windowed front-end is loaded at run time.
    std::istringstream lines(libraries);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(Contains(line, "linux-vdso") || Contains(line, "libc.so.6") || Contains(line, "ld-linux"))
            << line;
}

TEST_F(SfxEndToEnd, ShowPrintsConfigurationAndFiles) {
    std::string sfx = Build({"--run", "setup.sh a", "--keep", "--string", "4000@0407=setup.sh de"});
    FILE *p = popen(("'" + kCabin + "' sfx --show '" + sfx + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, p)) text += line;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_TRUE(Contains(text, "run command (4000), all languages: \"setup.sh a\"")) << text;
    EXPECT_TRUE(Contains(text, "option letters (4001), all languages: \"k\"")) << text;
    EXPECT_TRUE(Contains(text, "run command (4000), language 0x0407: \"setup.sh de\"")) << text;
    EXPECT_TRUE(Contains(text, "files: 3 in 1 folder(s)")) << text;
    EXPECT_TRUE(Contains(text, "docs/readme.txt")) << text;
    EXPECT_TRUE(Contains(text, "r--a-  docs/readme.txt")) << text;
    EXPECT_TRUE(Contains(text, "---ax  setup.sh")) << text;
    std::string output;
    EXPECT_NE(RunPlain({kCabin, "sfx", "--show", tree_ + "/data.bin"}, Environment(), output), 0);
    EXPECT_TRUE(Contains(output, "not a self-extractor")) << output;

    // A cabinet given as it is becomes the payload unchanged.
    std::string cabinet = root_ + "/given.cab", again = root_ + "/again.sfx";
    ASSERT_EQ(RunCommand("'" + kCabin + "' create -o '" + cabinet + "' '" + tree_ + "' >/dev/null"), 0);
    ASSERT_EQ(RunCommand("'" + kCabin + "' sfx -o '" + again + "' --run 'tree/setup.sh' --cabinet '" + cabinet + "'"), 0);
    output.clear();
    EXPECT_EQ(RunPlain({again}, Environment(), output), 0) << output;
    EXPECT_TRUE(Contains(ReadAll(report_), "pwd=" + temp_ + "/tmp")) << ReadAll(report_);
    long offset, size;
    PayloadPlace(again, offset, size);
    EXPECT_EQ(size, long(ReadAll(cabinet).size()));
    output.clear();
    EXPECT_NE(RunPlain({kCabin, "sfx", "-o", again, "--cabinet", tree_ + "/data.bin"}, Environment(), output), 0);
    EXPECT_TRUE(Contains(output, "not a cabinet")) << output;
}

TEST_F(SfxEndToEnd, CabinSfxRefusesWhatItCannotBuild) {
    struct Row {
        std::vector<std::string> args;
        const char *message;
    };
    const std::string out = root_ + "/x.sfx";
    // The first cabinet of a set names the next one.
    ASSERT_EQ(RunCommand("'" + kCabin + "' create -m none --max-cabinet-size 60000 -o '" + root_ + "/set.cab' '" +
                         tree_ + "' >/dev/null"),
              0);
    // More strings than the self-extractor reads (128 records, five of them
    // its own).
    std::vector<std::string> manyStrings = {"-o", out, tree_};
    for (int i = 0; i < 124; i++) manyStrings.insert(manyStrings.end(), {"--string", "4001@" + std::to_string(i + 1) + "=k"});
    const Row rows[] = {
        {manyStrings, "too many --string options: at most 123"},
        {{"-o", out, "--cabinet", root_ + "/set.cab"}, "a cabinet of a set cannot be a self-extractor's payload"},
        {{"-o", out}, "no files or directories to store"},
        {{tree_}, "missing -o OUT"},
        {{"-o", out, "--require", "Win31", tree_}, "--require takes WinNT or Win95"},
        {{"-o", out, "--keep", tree_}, "--keep only applies with --run"},
        {{"-o", out, "--run", "\xE2\x82\xAC\xE2\x84\xA2\xF0\x9F\x98\x80", tree_}, "only characters of the Western code page"},
        {{"-o", out, "--run", std::string(300, 'r'), tree_}, "longer than 259 characters"},
        {{"-o", out, "--string", "4005=nope", tree_}, "invalid --string"},
        {{"-o", out, "--cabinet", tree_ + "/data.bin", tree_}, "give either --cabinet or files, not both"},
        {{"-o", out, "--stub", root_ + "/no-stub", tree_}, "no-stub: cannot open: No such file or directory"},
        {{"-o", root_ + "/missing/dir/x.sfx", tree_}, "cannot open the directory of"},
        {{"-o", out, "-m", "bzip2", tree_}, "bzip2"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> argv = {kCabin, "sfx"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string output;
        EXPECT_NE(RunPlain(argv, Environment(), output), 0) << row.message;
        EXPECT_TRUE(Contains(output, row.message)) << output;
        EXPECT_EQ(access(out.c_str(), F_OK), -1) << row.message;
    }
}

}  // namespace
