// What a vendor and a packager expect of an installer, tried as they would:
// a license accepted (or not) before anything is written, the product's
// title, a space check against a small file system, the paths the program
// is told, and builds that are the same byte for byte.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_run.h"
#include "tests/support/sfx_files.h"

namespace {

const std::string kCabin = std::string(CABIN_BINARY_DIR) + "/tools/cabin";

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A license with a line longer than any screen, a tab and an escape
// sequence that must not reach the terminal.
const std::string kLicense =
    "LICENSE TERMS\n\nThe Product may be used\tby anybody who accepts these terms, on as many machines as they "
    "like, for any purpose they choose, as long as this notice stays with every copy.\n\x1b[31mend\n";

class SfxInstall : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sfx-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        temp_ = root_ + "/tmp";
        tree_ = root_ + "/tree";
        report_ = root_ + "/report";
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
        // The program writes what it is told, each value ended by a NUL.
        WriteAll(tree_ + "/setup.sh",
                 "#!/bin/sh\nprintf '%s\\0' \"$CABIN_ARCHIVE\" \"$CABIN_USER_PWD\" \"$CABIN_TARGET\" > '" + report_ +
                     "'\n",
                 0755);
        WriteAll(tree_ + "/data.bin", std::string(30000, 'd'));
        WriteAll(root_ + "/license.txt", kLicense);
    }

    void TearDown() override { std::system(("chmod -R u+rwx '" + root_ + "'; rm -rf '" + root_ + "'").c_str()); }

    std::vector<std::string> Environment(const std::vector<std::string> &extra = {}) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root_, "TERM=xterm",   "LANG=en_US.UTF-8",
                                        "LC_CTYPE=C.UTF-8",   "TMPDIR=" + temp_, "TZ=UTC"};
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // `cabin COMMAND -o OUT OPTIONS... SOURCE`: its status, output in `output`.
    int Cabin(const std::string &command, const std::string &out, const std::vector<std::string> &options,
              const std::string &source, const std::vector<std::string> &env, std::string &output) {
        std::vector<std::string> argv = {kCabin, command, "-o", out};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(source);
        return RunPlain(argv, env, output);
    }

    std::string Build(const std::vector<std::string> &options, const std::string &name = "product.sfx") {
        std::string out = root_ + "/" + name, output;
        EXPECT_EQ(Cabin("sfx", out, options, tree_, Environment(), output), 0) << output;
        return out;
    }

    bool Ran() const { return access(report_.c_str(), F_OK) == 0; }

    std::string root_, temp_, tree_, report_;
};

// Declined, accepted, refused where nobody can be asked, accepted
// beforehand: nothing is written or run until the license is accepted.
TEST_F(SfxInstall, LicenseIsAcceptedBeforeAnythingIsWritten) {
    std::string sfx = Build({"--run", "setup.sh", "--license", root_ + "/license.txt", "--title", "Pr\xC3\xB6" "duct 7"});
    struct Case {
        const char *name;
        bool terminal;
        std::vector<std::string> options;
        const char *keys;   // typed once the page is up, after an Enter that must do nothing
        int status;
        const char *said;   // in the output
    } cases[] = {
        {"declined with d", true, {}, "d", 3, ""},
        {"declined with Escape", true, {}, "\x1b", 3, ""},
        {"declined with Ctrl-C", true, {}, "\x03", 3, ""},
        {"accepted with a", true, {}, "a", 0, ""},
        {"no terminal", false, {}, "", 1, "there is nobody to ask"},
        {"quiet on a terminal", true, {"--quiet"}, "", 1, "then accept it by running '"},
        {"accepted beforehand", false, {"--accept"}, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(report_.c_str());
        std::vector<std::string> argv = {sfx};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string output;
        int status;
        if (c.terminal) {
            PtyRun run;
            ASSERT_TRUE(run.Start(argv, Environment()));
            if (*c.keys) {
                // The page: the title in its header, the question, the
                // license with its control characters made harmless, the keys.
                ASSERT_TRUE(run.WaitFor("A: accept   D, Esc: decline")) << run.output;
                EXPECT_TRUE(Contains(run.output, "Pr\xC3\xB6" "duct 7")) << run.output;
                EXPECT_TRUE(Contains(run.output, "Do you accept all of its terms?")) << run.output;
                EXPECT_TRUE(Contains(run.output, "LICENSE TERMS")) << run.output;
                EXPECT_FALSE(Contains(run.output, "\x1b[31mend")) << run.output;
                run.Send("\r");
                usleep(300 * 1000);
                EXPECT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "Enter ended the page";
                run.Send(c.keys);
            }
            status = run.Finish();
            output = run.output;
        } else {
            status = RunPlain(argv, Environment(), output);
        }
        EXPECT_EQ(status, c.status) << output;
        EXPECT_EQ(Ran(), c.status == 0);
        EXPECT_TRUE(Entries(temp_).empty()) << ::testing::PrintToString(Entries(temp_));
        EXPECT_TRUE(Contains(output, c.said)) << output;
        if (c.status == 1) {
            EXPECT_TRUE(Contains(output, "Read it with '" + sfx + " --license', then accept it by running '" + sfx +
                                             " --accept'."))
                << output;
        }
    }
}

TEST_F(SfxInstall, InfoShowAndLicenseTellTitleAndLicense) {
    std::string sfx = Build({"--license", root_ + "/license.txt", "--title", "Pr\xC3\xB6" "duct 7"});
    std::string plain = Build({}, "plain.sfx");
    std::string output;
    // --license prints the text as stored, its escape sequence harmless.
    ASSERT_EQ(RunPlain({sfx, "--license"}, Environment(), output), 0);
    std::string expected = kLicense;
    expected.replace(expected.find('\x1b'), 1, "?");
    EXPECT_EQ(output, expected);
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{sfx, "--info"}, std::vector<std::string>{kCabin, "sfx", "--show", sfx}}) {
        output.clear();
        ASSERT_EQ(RunPlain(argv, Environment(), output), 0) << output;
        EXPECT_TRUE(Contains(output, "\ntitle: Pr\xC3\xB6" "duct 7\n")) << output;
        EXPECT_TRUE(Contains(output, "\nlicense: " + std::to_string(kLicense.size()) + " bytes")) << output;
    }
    output.clear();
    ASSERT_EQ(RunPlain({plain, "--info"}, Environment(), output), 0);
    EXPECT_TRUE(Contains(output, "\nlicense: none\n")) << output;
    EXPECT_FALSE(Contains(output, "\ntitle:")) << output;
    output.clear();
    EXPECT_EQ(RunPlain({plain, "--license"}, Environment(), output), 0);
    EXPECT_EQ(output, plain + ": carries no license\n");
}

// The title heads the screens the installer draws (here the target prompt,
// which waits).
TEST_F(SfxInstall, TitleHeadsTheTerminalScreens) {
    std::string sfx = Build({"--ask-target", "--title", "Pr\xC3\xB6" "duct 7"});
    PtyRun run;
    ASSERT_TRUE(run.Start({sfx}, Environment()));
    EXPECT_TRUE(run.WaitFor("Pr\xC3\xB6" "duct 7")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Self-Extracting Archive")) << run.output;
    run.Send("\x1b");
    EXPECT_EQ(run.Finish(), 3);
}

TEST_F(SfxInstall, BuildRefusesWhatTheInstallerCannotShow) {
    WriteAll(root_ + "/latin1.txt", "Lizenz f\xFCr alle\n");
    WriteAll(root_ + "/empty.txt", "");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> env;
        int status;
        const char *said;
    } cases[] = {
        {{"--license", root_ + "/latin1.txt"}, {}, 1, "the license is not UTF-8 text"},
        {{"--license", root_ + "/empty.txt"}, {}, 1, "the license is empty"},
        {{"--license", root_ + "/missing.txt"}, {}, 1, "missing.txt"},
        {{"--title", "\xE6\x97\xA5\xE6\x9C\xAC"}, {}, 2, "only characters of the Western code page"},
        {{"--title", "two\nlines"}, {}, 2, "control characters"},
        {{"--title", std::string(256, 't')}, {}, 2, "longer than 255"},
        {{}, {"SOURCE_DATE_EPOCH=yesterday"}, 2, "invalid SOURCE_DATE_EPOCH 'yesterday'"},
        {{}, {"SOURCE_DATE_EPOCH=-5"}, 2, "invalid SOURCE_DATE_EPOCH '-5'"},
        {{}, {"SOURCE_DATE_EPOCH=12 "}, 2, "invalid SOURCE_DATE_EPOCH '12 '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + ::testing::PrintToString(c.env));
        std::string output;
        EXPECT_EQ(Cabin("sfx", root_ + "/refused.sfx", c.options, tree_, Environment(c.env), output), c.status);
        EXPECT_TRUE(Contains(output, c.said)) << output;
        EXPECT_EQ(access((root_ + "/refused.sfx").c_str(), F_OK), -1);
    }
    std::string output;
    EXPECT_EQ(Cabin("create", root_ + "/refused.cab", {}, tree_, Environment({"SOURCE_DATE_EPOCH=x"}), output), 2);
    EXPECT_TRUE(Contains(output, "invalid SOURCE_DATE_EPOCH 'x'")) << output;
}

// A small file system of its own, in a mount namespace of its own, as the
// target: the installer measures it before it writes anything.
TEST_F(SfxInstall, SpaceCheckStopsBeforeAnythingIsCreated) {
    std::string ignored;
    if (RunPlain({"/usr/bin/unshare", "-rm", "/bin/true"}, Environment(), ignored) != 0)
        GTEST_SKIP() << "no mount namespace for a small file system: " << ignored;
    std::string big = root_ + "/big", many = root_ + "/many";
    ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
    WriteAll(big + "/payload.bin", std::string(1 << 20, 'b'));
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    for (const char *dir : {"/a", "/b"}) {
        ASSERT_EQ(mkdir((many + dir).c_str(), 0755), 0);
        for (int i = 0; i < 20; i++) WriteAll(many + dir + "/f" + std::to_string(i), "x");
    }
    std::string output;
    ASSERT_EQ(Cabin("sfx", root_ + "/big.sfx", {}, big, Environment(), output), 0) << output;
    ASSERT_EQ(Cabin("sfx", root_ + "/many.sfx", {}, many, Environment(), output), 0) << output;
    const std::string mount = root_ + "/mnt";
    ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
    const std::string target = mount + "/target/deeper";
    struct Case {
        const char *name;
        const char *mountOptions;
        const char *sfx;
        std::vector<std::string> extra;
        std::vector<std::string> said;
    } cases[] = {
        {"256 KiB for 1 MiB", "size=256k", "big.sfx", {},
         {"Not enough free space in " + target + ": the files need 1.0 MiB, 256.0 KiB available.\n"}},
        // 40 files, 2 directories and the 2 levels of the target, where
        // the file system holds 16 entries and has its root already.
        {"16 inodes for 44", "size=4m,nr_inodes=16", "many.sfx", {},
         {"Not enough free inodes in " + target + ": the files and directories need 44, 15 available.\n"}},
        // Unchecked, the extraction fails when the file system is full,
        // and takes away what it made.
        {"no check", "size=256k", "big.sfx", {"--no-space-check"},
         {"Extracting files failed!\n" + target + "/payload.bin: ", "No space left on device"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Mounted, run, and listed, all inside the namespace.
        std::vector<std::string> argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                         "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 99; m=$2; shift 2; "
                                         "\"$@\"; echo \"status=$?\"; ls -A \"$m\"",
                                         "sh", c.mountOptions, mount, root_ + "/" + c.sfx, "--quiet", "--target",
                                         target};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        output.clear();
        RunPlain(argv, Environment(), output);
        // The message, the failure, and an empty file system after it.
        for (const std::string &part : c.said) EXPECT_TRUE(Contains(output, part)) << output;
        EXPECT_TRUE(output.size() >= 9 && output.compare(output.size() - 9, 9, "status=1\n") == 0) << output;
    }
}

// The program learns where the installer is, where the user started it and
// where the files are, whatever the names hold.
TEST_F(SfxInstall, ProgramIsToldItsPathsWhateverTheirNames) {
    std::string sfx = Build({"--run", "setup.sh"});
    for (const char *name : {"blanks in a name", "a\ttab", "a new\nline"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(name)));
        std::string installers = root_ + "/from " + name, start = root_ + "/start " + name,
                    target = root_ + "/into " + name + "/sub";
        ASSERT_EQ(mkdir(installers.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
        std::string installer = installers + "/install " + name + ".run";
        WriteAll(installer, ReadAll(sfx), 0755);
        unlink(report_.c_str());
        std::string output;
        ASSERT_EQ(RunPlain({installer, "--target", target}, Environment(), output, start), 0) << output;
        EXPECT_EQ(ReadAll(report_), installer + '\0' + start + '\0' + target + '\0');
        EXPECT_EQ(ReadAll(target + "/data.bin"), std::string(30000, 'd'));
    }
}

// Modification times of every file and directory below `dir`.
void Touch(const std::string &dir, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    for (const std::string &name : Entries(dir)) {
        std::string path = dir + "/" + name;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) Touch(path, when);
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
}

time_t ModifiedAt(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

TEST_F(SfxInstall, BuildsAreTheSameByteForByte) {
    ASSERT_EQ(mkdir((tree_ + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree_ + "/docs").c_str(), 0755), 0);
    WriteAll(tree_ + "/docs/readme.txt", std::string(5000, 'r'));
    const std::string sfxOut = root_ + "/same.sfx", cabOut = root_ + "/same.cab";
    struct Build {
        const char *command;
        std::string out;
    } builds[] = {{"sfx", sfxOut}, {"create", cabOut}};
    // Two builds a second apart, on different numbers of threads.
    for (const Build &b : builds) {
        SCOPED_TRACE(b.command);
        std::string output;
        ASSERT_EQ(Cabin(b.command, b.out, {"-j", "1"}, tree_, Environment(), output), 0) << output;
        std::string first = ReadAll(b.out);
        sleep(1);
        ASSERT_EQ(Cabin(b.command, b.out, {"-j", "2"}, tree_, Environment(), output), 0) << output;
        EXPECT_TRUE(ReadAll(b.out) == first);
    }

    // With SOURCE_DATE_EPOCH, a checkout made later (every time newer)
    // gives the same bytes, and the files come out with the epoch's time.
    constexpr time_t kEpoch = 1700000000;   // even: stored times have two seconds
    const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=" + std::to_string(kEpoch)};
    for (const Build &b : builds) {
        SCOPED_TRACE(b.command);
        std::string output;
        Touch(tree_, kEpoch + 1000);
        ASSERT_EQ(Cabin(b.command, b.out, {}, tree_, Environment(epoch), output), 0) << output;
        std::string first = ReadAll(b.out);
        Touch(tree_, time(nullptr));
        ASSERT_EQ(Cabin(b.command, b.out, {}, tree_, Environment(epoch), output), 0) << output;
        EXPECT_TRUE(ReadAll(b.out) == first);
    }
    std::string output, out = root_ + "/out";
    ASSERT_EQ(RunPlain({sfxOut, "--quiet", "--target", out + "-sfx"}, Environment(), output), 0) << output;
    ASSERT_EQ(RunPlain({kCabin, "extract", "-d", out + "-cab", cabOut}, Environment(), output), 0) << output;
    // `cabin create` stores the directory under its own name.
    for (const std::string &dir : {out + "-sfx", out + "-cab/tree"})
        for (const char *name : {"/data.bin", "/setup.sh", "/docs/readme.txt", "/empty"})
            EXPECT_EQ(ModifiedAt(dir + name), kEpoch) << dir << name;

    // An older time stays as it is.
    Touch(tree_ + "/docs", 946729800);   // 2000-01-01 12:30:00
    ASSERT_EQ(Cabin("create", cabOut, {}, tree_, Environment(epoch), output), 0) << output;
    ASSERT_EQ(RunPlain({kCabin, "extract", "-d", out + "-old", cabOut}, Environment(), output), 0) << output;
    EXPECT_EQ(ModifiedAt(out + "-old/tree/docs/readme.txt"), 946729800);
    EXPECT_EQ(ModifiedAt(out + "-old/tree/data.bin"), kEpoch);
}

}  // namespace
