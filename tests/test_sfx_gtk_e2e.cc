// The self-extractor on a desktop: `cabin sfx` builds one, it runs on a
// private X server with GTK, and the tests find its windows by their
// titles and type into them with xdotool, as a person would. Without a
// usable GTK the same programs fall back to the other front-ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sfx_files.h"
#include "tests/support/xvfb.h"

namespace {

const std::string kCabin = std::string(CABIN_BINARY_DIR) + "/tools/cabin";
const char *const kXdotool = "/usr/bin/xdotool";
constexpr int kTimeoutMs = 20000;
constexpr int kFileCount = 1500;   // keeps the progress window up for a while

XvfbServer g_server;

// The output of a shell command.
std::string Shell(const std::string &command) {
    std::string output;
    if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
        pclose(p);
    }
    return output;
}

// Runs xdotool on the test's display; its output.
std::string Xdo(const std::string &arguments) {
    return Shell("DISPLAY=" + g_server.display + " " + kXdotool + " " + arguments);
}

// The windows of a process with this title, by id (as xdotool takes it).
std::set<std::string> Windows(pid_t pid, const std::string &title) {
    std::set<std::string> ids;
    for (const XvfbWindow &window : XvfbTopLevels(&g_server))
        if (window.pid == pid && window.title == title) ids.insert(std::to_string(window.id));
    return ids;
}

// Waits until the process shows `count` windows with this title.
std::set<std::string> WaitForWindows(pid_t pid, const std::string &title, size_t count = 1) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    std::set<std::string> ids;
    while (std::chrono::steady_clock::now() < end) {
        ids = Windows(pid, title);
        if (ids.size() >= count) break;
        usleep(2000);
    }
    return ids;
}

// Keys to a window, which gets the keyboard focus first (there is no
// window manager to give it).
void Keys(const std::string &window, const std::string &keys) {
    Xdo("windowfocus --sync " + window + " " + keys);
}

class SfxGtkEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (XvfbInstalled() && access(kXdotool, X_OK) == 0) XvfbStart(&g_server);
    }
    static void TearDownTestSuite() { XvfbStop(&g_server); }

    void SetUp() override {
        if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
        if (access(kXdotool, X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_GT(g_server.pid, 0) << "Xvfb did not start";
        char pattern[] = "/tmp/sfx-gtk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        temp_ = root_ + "/tmp";
        tree_ = root_ + "/tree";
        report_ = root_ + "/report.txt";
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
        WriteAll(tree_ + "/setup.sh", "#!/bin/sh\necho \"pwd=$(pwd)\" > '" + report_ + "'\n", 0755);
        WriteAll(tree_ + "/data.bin", std::string(100000, 'd'));
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!root_.empty()) std::system(("chmod -R u+rwx '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
    }

    // Many small files, so that the progress window stays a while.
    void AddManyFiles() {
        ASSERT_EQ(mkdir((tree_ + "/many").c_str(), 0755), 0);
        for (int i = 0; i < kFileCount; i++) WriteAll(tree_ + "/many/f" + std::to_string(i), std::to_string(i));
    }

    std::string Build(const std::vector<std::string> &options) {
        std::string out = root_ + "/product.sfx";
        std::string command = "'" + kCabin + "' sfx -o '" + out + "' -m mszip";
        for (const std::string &o : options) command += " '" + o + "'";
        command += " '" + tree_ + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    // A copy of a self-extractor with two bytes of its payload changed.
    std::string Damaged(const std::string &sfx) {
        long offset = -1, size = -1;
        SfxPayloadPlace(kCabin, sfx, offset, size);
        EXPECT_GT(size, 200);
        std::string damaged = sfx + ".damaged";
        std::system(("cp -p '" + sfx + "' '" + damaged + "'").c_str());
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset + size - 100);
        f.put('\x55');
        f.put('\xAA');
        return damaged;
    }

    std::vector<std::string> Environment(const std::string &lang) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root_, "LANG=" + lang, "TMPDIR=" + temp_,
                                        "DISPLAY=" + g_server.display, "NO_AT_BRIDGE=1"};
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        return env;
    }

    // Starts the program with input from /dev/null and its output in a file.
    void Start(const std::string &program, const std::vector<std::string> &env) {
        output_ = root_ + "/output.txt";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDONLY);
            int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char *> vars;
            for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
            vars.push_back(nullptr);
            char *args[] = {const_cast<char *>(program.c_str()), nullptr};
            execve(args[0], args, vars.data());
            _exit(127);
        }
    }

    // The exit status, or -1 after killing the program on timeout.
    int Finish() {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            usleep(10000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string root_, temp_, tree_, report_, output_;
    pid_t pid_ = -1;
};

TEST_F(SfxGtkEndToEnd, ProgressWindowHasTheLocalisedTitleAndTheProgramRuns) {
    AddManyFiles();
    std::string sfx = Build({"--run", "setup.sh"});
    struct Case {
        const char *lang;
        const char *title;
    } cases[] = {
        {"de_DE.UTF-8", "Dekomprimierung ..."},
        {"fr_FR.UTF-8", "D\xC3\xA9\x63ompression ..."},
        {"en_US.UTF-8", "Extracting Files ..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        unlink(report_.c_str());
        Start(sfx, Environment(c.lang));
        EXPECT_EQ(WaitForWindows(pid_, c.title).size(), 1u);
        EXPECT_EQ(Finish(), 0);
        EXPECT_EQ(ReadAll(report_).substr(0, 4), "pwd=");
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
        EXPECT_EQ(ReadAll(output_), "");
    }
}

TEST_F(SfxGtkEndToEnd, AskTargetTypedPathAndEnterExtractThere) {
    std::string sfx = Build({"--ask-target"});
    std::string target = root_ + "/chosen/deeper";
    Start(sfx, Environment("de_DE.UTF-8"));
    std::set<std::string> windows = WaitForWindows(pid_, "Selbstentpackendes Archiv");
    ASSERT_EQ(windows.size(), 1u);
    // The proposal is selected in the focused field: typing replaces it.
    Keys(*windows.begin(), "type --delay 2 '" + target + "'");
    Keys(*windows.begin(), "key Return");
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Entries(target), (std::vector<std::string>{"data.bin", "setup.sh"}));
    EXPECT_EQ(ReadAll(target + "/data.bin"), std::string(100000, 'd'));
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
}

TEST_F(SfxGtkEndToEnd, EscapeOrAWindowDestroyedFromOutsideCreateNothing) {
    std::string sfx = Build({"--ask-target", "--run", "setup.sh"});
    // Another client destroying the window ends the dialog instead of
    // leaving it to wait for a window that is gone (the toolkit itself may
    // then end the program on the errors that follow, so only a failure
    // status is sure).
    for (const char *how : {"key Escape", "windowclose"}) {
        SCOPED_TRACE(how);
        Start(sfx, Environment("en_US.UTF-8"));
        std::set<std::string> windows = WaitForWindows(pid_, "Self-Extracting Archive");
        ASSERT_EQ(windows.size(), 1u);
        bool destroyed = !std::strcmp(how, "windowclose");
        if (destroyed) Xdo("windowclose " + *windows.begin());
        else Keys(*windows.begin(), how);
        int status = Finish();
        if (destroyed) EXPECT_TRUE(status == 3 || status == 1) << status;
        else EXPECT_EQ(status, 3);   // cancelled
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
        EXPECT_EQ(access(report_.c_str(), F_OK), -1);
    }
}

TEST_F(SfxGtkEndToEnd, BrowseOpensTheFolderChooserAndCancelKeepsTheField) {
    std::string sfx = Build({"--ask-target"});
    Start(sfx, Environment("en_US.UTF-8"));
    std::set<std::string> windows = WaitForWindows(pid_, "Self-Extracting Archive");
    ASSERT_EQ(windows.size(), 1u);
    Keys(*windows.begin(), "key alt+b");   // "&Browse..."
    std::set<std::string> choosers = WaitForWindows(pid_, "Please select target directory:");
    ASSERT_EQ(choosers.size(), 1u);
    Keys(*choosers.begin(), "key Escape");
    for (int i = 0; i < 500 && !Windows(pid_, "Please select target directory:").empty(); i++) usleep(10000);
    // The field still holds the proposal, the temporary directory: Enter
    // extracts there.
    Keys(*windows.begin(), "key Return");
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Entries(temp_), (std::vector<std::string>{"data.bin", "setup.sh"}));
}

TEST_F(SfxGtkEndToEnd, DamagedPayloadShowsTheErrorBoxAndRunsNothing) {
    std::string sfx = Damaged(Build({"--run", "setup.sh"}));
    // The payload's check fails before any dialog: the box stands alone,
    // without a caption (a box raised by a dialog is checked in-process).
    Start(sfx, Environment("de_DE.UTF-8"));
    std::set<std::string> boxes = WaitForWindows(pid_, "");
    ASSERT_EQ(boxes.size(), 1u);
    Keys(*boxes.begin(), "key Return");
    EXPECT_EQ(Finish(), 1);
    EXPECT_EQ(access(report_.c_str(), F_OK), -1);
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));

    // A termination request closes the box as well: the run never waits for
    // a click that will not come.
    Start(sfx, Environment("de_DE.UTF-8"));
    ASSERT_EQ(WaitForWindows(pid_, "").size(), 1u);
    kill(pid_, SIGTERM);
    EXPECT_NE(Finish(), -1);
    EXPECT_EQ(access(report_.c_str(), F_OK), -1);
    EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
}

TEST_F(SfxGtkEndToEnd, LicensePageAndProgressCarryTheProductTitle) {
    AddManyFiles();
    WriteAll(root_ + "/license.txt", "LICENSE TERMS\n\nUse it as you like.\n");
    const std::string title = "Pr\xC3\xB6" "duct 7";
    std::string sfx = Build({"--run", "setup.sh", "--title", title, "--license", root_ + "/license.txt"});
    struct Case {
        const char *keys;   // after an Enter that must accept nothing
        int status;
    } cases[] = {{"key alt+d", 3}, {"key Escape", 3}, {"key alt+a", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        unlink(report_.c_str());
        Start(sfx, Environment("en_US.UTF-8"));
        std::set<std::string> page = WaitForWindows(pid_, title);
        ASSERT_EQ(page.size(), 1u);
        Keys(*page.begin(), "key Return");
        usleep(300 * 1000);
        EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "Enter ended the page";
        Keys(*page.begin(), c.keys);
        if (c.status == 0) {
            // Then the progress window, under the same title.
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
            bool progress = false;
            while (!progress && std::chrono::steady_clock::now() < end) {
                for (const std::string &id : Windows(pid_, title)) progress |= !page.count(id);
                if (!progress) usleep(2000);
            }
            EXPECT_TRUE(progress);
        }
        EXPECT_EQ(Finish(), c.status);
        EXPECT_EQ(access(report_.c_str(), F_OK) == 0, c.status == 0);
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
    }
}

TEST_F(SfxGtkEndToEnd, WithoutAUsableGtkTheOtherFrontEndsWork) {
    std::string sfx = Build({"--run", "setup.sh"});
    std::string damaged = Damaged(sfx);
    std::string broken = root_ + "/broken";
    ASSERT_EQ(mkdir(broken.c_str(), 0755), 0);
    WriteAll(broken + "/libgtk-3.so.0", "not a library");
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        bool withDisplay;
    } cases[] = {
        {"no display", {}, false},
        {"GTK forced without a display", {"CABIN_SFX_FRONTEND=gtk"}, false},
        {"broken library", {"LD_LIBRARY_PATH=" + broken}, true},
        {"headless forced", {"CABIN_SFX_FRONTEND=headless"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(report_.c_str());
        std::vector<std::string> env = Environment("en_US.UTF-8");
        if (!c.withDisplay)
            env.erase(std::remove(env.begin(), env.end(), "DISPLAY=" + g_server.display), env.end());
        env.insert(env.end(), c.extra.begin(), c.extra.end());
        Start(sfx, env);
        EXPECT_EQ(Finish(), 0);
        EXPECT_EQ(ReadAll(report_).substr(0, 4), "pwd=");
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
        EXPECT_EQ(ReadAll(output_), "");
        // Without a terminal the failure goes to standard error; a window
        // would wait for a click instead.
        Start(damaged, env);
        EXPECT_EQ(Finish(), 1);
        EXPECT_EQ(ReadAll(output_), "Extracting files failed!\n");
    }
}

}  // namespace
