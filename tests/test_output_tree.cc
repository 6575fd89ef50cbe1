// The safe tree writer shared by `cabin extract` and the self-extractor:
// names, levels that are links or belong to others, files replaced whole,
// and levels swapped for links while it works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "common/dos_time.h"
#include "extract/output_tree.h"

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes one file through the tree: true when it took its place.
bool WriteFile(OutputTree &tree, const std::string &name, const std::string &data, uint16_t attribs = 0x20) {
    int fd = OutputFileBegin(tree, name);
    if (fd < 0) return false;
    EXPECT_GT(fd, 2);
    EXPECT_EQ(FdWriteFull(fd, data.data(), uint32_t(data.size())), int32_t(data.size()));
    return OutputFileCommit(tree, 0, 0, attribs, false);
}

// Runs `body` in a child that has become the user `nobody`; its exit status.
template <typename Body> int AsNobody(Body body) {
    struct passwd *pw = getpwnam("nobody");
    if (!pw) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(99);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OutputTreeTest : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/output-tree-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::string command = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string root_;
};

TEST_F(OutputTreeTest, NamesLevelsAndLinksBelowTheTarget) {
    // The target itself may be reached through the user's own link; nothing
    // below it is followed.
    std::string real = root_ + "/real", base = root_ + "/base", outside = root_ + "/outside";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real.c_str(), base.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (real + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (real + "/filelink").c_str()), 0);
    ASSERT_EQ(mkdir((real + "/existing").c_str(), 0755), 0);
    { std::ofstream((real + "/existing/old.txt")) << "a longer old text"; }
    { std::ofstream((real + "/plain")) << "x"; }
    ASSERT_EQ(mkdir((real + "/busy").c_str(), 0755), 0);
    { std::ofstream((real + "/busy/inside")) << "x"; }
    ASSERT_EQ(mkfifo((real + "/pipe").c_str(), 0644), 0);
    struct Row {
        const char *name;
        bool written;
    };
    const Row rows[] = {
        {"new.txt", true},
        {"sub\\deeper/new.txt", true},            // both separators, levels made
        {"existing\\\\old.txt", true},            // an empty level is skipped; replaced whole
        {"filelink", true},                       // the link is replaced, never written through
        {"pipe", true},                           // replaced, never opened
        {"dirlink\\escaped.txt", false},          // a linked level
        {"sub\\dirlink2\\..\\..\\escaped.txt", false},
        {"plain\\x.txt", false},                  // a level that is a file
        {"busy", false},                          // a directory in the way
        {"sub\\", false},
        {"/absolute.txt", false},
        {"c:evil.txt", false},
        {"", false},
    };
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, base.c_str(), 0)) << tree.problem.cause;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WriteFile(tree, row.name, "new"), row.written) << tree.problem.cause;
        if (!row.written) {
            EXPECT_FALSE(tree.problem.cause.empty());
        }
    }
    OutputTreeClose(tree);
    EXPECT_EQ(ReadAll(real + "/existing/old.txt"), "new");
    EXPECT_EQ(ReadAll(real + "/sub/deeper/new.txt"), "new");
    EXPECT_EQ(ReadAll(real + "/filelink"), "new");
    EXPECT_EQ(ReadAll(real + "/busy/inside"), "x");
    EXPECT_EQ(access((outside + "/escaped.txt").c_str(), F_OK), -1);
    EXPECT_EQ(access((outside + "/victim").c_str(), F_OK), -1);
    // No temporary file is left anywhere.
    EXPECT_EQ(std::system(("test -z \"$(find '" + root_ + "' -name '.cabin-*')\"").c_str()), 0);
}

TEST_F(OutputTreeTest, ModeComesFromAttributesAndUmaskAndLevelsMayBePrivate) {
    mode_t old = umask(022);
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, (root_ + "/new/target").c_str(), OUTPUT_CREATE_TARGET | OUTPUT_PRIVATE));
    ASSERT_TRUE(WriteFile(tree, "plain", "x", 0x20));
    ASSERT_TRUE(WriteFile(tree, "readonly", "x", 0x21));
    int fd = OutputFileBegin(tree, "level/tool");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(OutputFileCommit(tree, 0, 0, 0x20, true));
    OutputTreeClose(tree);
    umask(old);
    EXPECT_EQ(ModeOf(root_ + "/new/target/plain"), 0644u);
    EXPECT_EQ(ModeOf(root_ + "/new/target/readonly"), 0444u);
    EXPECT_EQ(ModeOf(root_ + "/new/target/level/tool"), 0755u);
    EXPECT_EQ(ModeOf(root_ + "/new/target/level"), 0700u);
    EXPECT_EQ(ModeOf(root_ + "/new"), 0700u);
}

// A fresh private tree creates files under their final names, yet a name
// met twice is still replaced whole, a directory in the way still refused
// and a failed file still leaves nothing. A staged file (decoded ahead,
// sealed with its mode and times) is linked in whole: under its name where
// that is free, over an earlier file only by a rename, never over a
// directory. The same in a tree that is not fresh.
TEST_F(OutputTreeTest, FreshTreesAndStagedFilesPlaceFilesWhole) {
    constexpr uint16_t kDate = (20 << 9) | (3 << 5) | 4, kTime = (5 << 11) | (6 << 5);
    for (unsigned flags : {unsigned(OUTPUT_CREATE_TARGET | OUTPUT_PRIVATE), unsigned(OUTPUT_CREATE_TARGET)}) {
        const bool fresh = flags & OUTPUT_PRIVATE;
        SCOPED_TRACE(fresh ? "fresh" : "not fresh");
        const std::string target = root_ + (fresh ? "/fresh" : "/plain");
        OutputTree tree;
        ASSERT_TRUE(OutputTreeOpen(tree, target.c_str(), flags));
        EXPECT_EQ(tree.fresh, fresh);
        ASSERT_EQ(mkdir((target + "/busy").c_str(), 0700), 0);
        { std::ofstream(target + "/busy/inside") << "x"; }
        EXPECT_TRUE(WriteFile(tree, "twice", "first"));
        EXPECT_TRUE(WriteFile(tree, "twice", "second"));
        EXPECT_EQ(ReadAll(target + "/twice"), "second");
        EXPECT_FALSE(WriteFile(tree, "busy", "x"));
        EXPECT_EQ(tree.problem.cause, "a directory of that name is in the way");
        int fd = OutputFileBegin(tree, "half");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(FdWriteFull(fd, "half", 4), 4);
        close(fd);
        OutputFileAbandon(tree, true);
        EXPECT_EQ(access((target + "/half").c_str(), F_OK), -1);

        const OutputStaging staging = OutputTreeStaging(tree);
        if (staging.targetFd < 0) {
            OutputTreeClose(tree);
            continue;   // no unnamed files on this file system
        }
        for (const char *name : {"staged", "twice", "busy"}) {
            SCOPED_TRACE(name);
            int staged = OutputStagedFile(staging, 0x21);
            ASSERT_GE(staged, 0);
            ASSERT_EQ(FdWriteFull(staged, "staged", 6), 6);
            ASSERT_TRUE(OutputStagedSeal(staging, staged, kDate, kTime, 0x21));
            EXPECT_EQ(OutputFileBegin(tree, name, staged), staged);
            EXPECT_EQ(OutputFileCommit(tree, kDate, kTime, 0x21, false), std::string(name) != "busy");
        }
        OutputTreeClose(tree);
        EXPECT_EQ(ReadAll(target + "/staged"), "staged");
        EXPECT_EQ(ReadAll(target + "/twice"), "staged");
        EXPECT_EQ(ReadAll(target + "/busy/inside"), "x");
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(ModeOf(target + "/staged"), 0444u & ~mask);
        struct stat st;
        ASSERT_EQ(stat((target + "/staged").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, DosDateTimeToLocal(kDate, kTime));
        EXPECT_EQ(std::system(("test -z \"$(find '" + target + "' -name '.cabin-*')\"").c_str()), 0);
    }
}

TEST_F(OutputTreeTest, FailedFileKeepsTheEarlierOneAndLeavesNothingBehind) {
    { std::ofstream(root_ + "/keep.txt") << "earlier"; }
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0));
    int fd = OutputFileBegin(tree, "keep.txt");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FdWriteFull(fd, "half", 4), 4);
    // The writer gives up (a damaged payload, a full disk): the reader has
    // closed the descriptor already.
    close(fd);
    OutputFileAbandon(tree, true);
    OutputTreeClose(tree);
    EXPECT_EQ(ReadAll(root_ + "/keep.txt"), "earlier");
    EXPECT_EQ(std::system(("test -z \"$(find '" + root_ + "' -name '.cabin-*')\"").c_str()), 0);
}

TEST_F(OutputTreeTest, LevelsOthersCanChangeAreRefused) {
    // Group- or world-writable levels without the sticky bit, below the
    // target and on the way to it; a sticky one (like /tmp) is fine.
    std::string open777 = root_ + "/open", sticky = root_ + "/sticky";
    ASSERT_EQ(mkdir(open777.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open777.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0));
    EXPECT_FALSE(WriteFile(tree, "open/setup.sh", "x"));
    EXPECT_EQ(tree.problem.path, "open");
    EXPECT_EQ(tree.problem.cause, "is writable by other users; not used");
    EXPECT_TRUE(WriteFile(tree, "sticky/setup.sh", "x"));
    OutputTreeClose(tree);
    EXPECT_FALSE(OutputTreeOpen(tree, (open777 + "/below").c_str(), OUTPUT_CREATE_TARGET));
    EXPECT_EQ(tree.problem.path, open777);
    EXPECT_EQ(access((open777 + "/below").c_str(), F_OK), -1);
}

TEST_F(OutputTreeTest, LevelsOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    // Another user has prepared a directory and a file in a shared place,
    // as the proposed target of an installer run by root.
    ASSERT_EQ(chmod(root_.c_str(), 01777), 0);
    std::string shared = root_;
    int made = AsNobody([&] {
        umask(0);
        if (mkdir((shared + "/sub").c_str(), 0777) != 0) return false;
        std::ofstream(shared + "/sub/setup.sh") << "echo theirs";
        return chmod((shared + "/sub/setup.sh").c_str(), 0666) == 0;
    });
    ASSERT_EQ(made, 0);
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, shared.c_str(), 0));
    EXPECT_FALSE(WriteFile(tree, "sub/setup.sh", "echo ours"));
    EXPECT_EQ(tree.problem.path, "sub");
    EXPECT_EQ(tree.problem.cause, "belongs to another user; not used");
    OutputTreeClose(tree);
    EXPECT_EQ(ReadAll(shared + "/sub/setup.sh"), "echo theirs");
    // Nor is the target itself used when it is theirs, or reached through
    // their link.
    EXPECT_FALSE(OutputTreeOpen(tree, (shared + "/sub").c_str(), 0));
    EXPECT_EQ(tree.problem.path, shared + "/sub");
    ASSERT_EQ(AsNobody([&] { return symlink("/etc", (shared + "/theirs").c_str()) == 0; }), 0);
    EXPECT_FALSE(OutputTreeOpen(tree, (shared + "/theirs").c_str(), 0));
    EXPECT_EQ(tree.problem.cause, "is a symbolic link of another user; not followed");
}

TEST_F(OutputTreeTest, LevelSwappedForALinkMeanwhileIsNeverFollowed) {
    // Another thread keeps replacing a level by a link to outside and back;
    // every file either lands in the real level or is refused.
    std::string base = root_ + "/base", outside = root_ + "/outside";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    std::string level = base + "/level", asDir = base + "/as-dir", asLink = base + "/as-link";
    ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), asLink.c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            rename(level.c_str(), asDir.c_str());
            rename(asLink.c_str(), level.c_str());
            rename(level.c_str(), asLink.c_str());
            rename(asDir.c_str(), level.c_str());
        }
    });
    int written = 0;
    for (int i = 0; i < 2000; i++) {
        OutputTree tree;   // a fresh tree each time: nothing cached
        ASSERT_TRUE(OutputTreeOpen(tree, base.c_str(), 0));
        if (WriteFile(tree, "level/file.txt", "x")) written++;
        OutputTreeClose(tree);
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(access((outside + "/file.txt").c_str(), F_OK), -1);
    EXPECT_GT(written, 0);
}

// The directories of one file stay open for the next: every move between
// them (sibling, parent, child, a level that fails, paths deeper than the
// levels kept open one by one) lands each file in its own directory, and
// the descriptors held stay few and are all given back.
TEST_F(OutputTreeTest, FilesLandInTheirOwnDirectoriesWhateverTheOrder) {
    auto openDescriptors = [] {
        int count = 0;
        for (int fd = 0; fd < 4096; fd++) count += fcntl(fd, F_GETFD) != -1;
        return count;
    };
    std::string deep, other;
    for (int i = 0; i < 20; i++) deep += "d" + std::to_string(i) + "/";
    other = deep.substr(0, deep.size() - 4) + "x/";   // differs in the last level
    const std::string names[] = {
        "a/b/c/one",  "a/b/d/two",     "a/b/three",     "a/b/c/e/four", "five",
        deep + "six", deep + "seven",  other + "eight", deep + "nine",  "a/plain/ten",
        "a/eleven",   deep.substr(0, 12) + "twelve",
    };
    const std::string base = root_ + "/base";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/a").c_str(), 0755), 0);
    { std::ofstream(base + "/a/plain") << "a file"; }
    const int before = openDescriptors();
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, base.c_str(), 0));
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteFile(tree, name, name), name != "a/plain/ten") << tree.problem.cause;
        EXPECT_LE(openDescriptors(), before + 20);
    }
    OutputTreeClose(tree);
    EXPECT_EQ(openDescriptors(), before);
    for (const std::string &name : names) {
        if (name != "a/plain/ten") {
            EXPECT_EQ(ReadAll(base + "/" + name), name);
        }
    }
}

}  // namespace

namespace {

// A link's target resolved by name from the link's own directory.
TEST(LinkTargetTest, TargetsAreCheckedAtEveryStep) {
    const std::set<std::string> stored = {"lib/cur", "cur"};
    const struct {
        std::vector<std::string> link;
        const char *target;
        bool ok;
    } cases[] = {
        {{"bin", "tool"}, "../lib/tool", true},
        {{"bin", "tool"}, "../lib/cur", true},           // a stored link last
        {{"bin", "tool"}, "./../lib//cur/", true},
        {{"a", "b", "x"}, "../../y", true},
        {{"x"}, "sub/..", true},
        {{"x"}, ".", true},
        {{"bin", "tool"}, "../../etc", false},           // out at the second step
        {{"x"}, "sub/../../x", false},                   // out and back in
        {{"x"}, "..", false},
        {{"x"}, "/etc/passwd", false},
        {{"x"}, "\\etc", false},
        {{"x"}, "C:tool", false},
        {{"x"}, "", false},
        {{"bin", "tool"}, "../lib/cur/tool", false},     // through a stored link
        {{"x"}, "cur/../lib", false},                    // even when it comes back
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        std::string why;
        EXPECT_EQ(CheckLinkTarget(c.link, c.target, stored, why), c.ok) << why;
        EXPECT_EQ(why.empty(), c.ok);
    }
    std::string why;
    EXPECT_FALSE(CheckLinkTarget({"x"}, std::string("a\0b", 3), stored, why));
}

}  // namespace

// A link the user already has in the target counts like a stored one: a
// new link is not created through it.
TEST_F(OutputTreeTest, LinksAreCreatedLastAndNotThroughLinksOnDisk) {
    ASSERT_EQ(symlink("/", (root_ + "/sys").c_str()), 0);
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0));
    ASSERT_TRUE(OutputLinkAdd(tree, "through", "sys/etc", 0, 0));
    ASSERT_TRUE(OutputLinkAdd(tree, "d\\file-link", "file", 0, 0));
    ASSERT_TRUE(WriteFile(tree, "d\\file", "data"));
    std::vector<OutputProblem> refused;
    EXPECT_FALSE(OutputLinksCreate(tree, refused));
    OutputTreeClose(tree);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].path, "through");
    EXPECT_NE(refused[0].cause.find("sys found on disk"), std::string::npos) << refused[0].cause;
    EXPECT_EQ(ModeOf(root_ + "/through"), 0u);
    EXPECT_EQ(ReadAll(root_ + "/d/file-link"), "data");
}
