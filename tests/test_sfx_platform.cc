// The self-extractor's POSIX platform layer: temporary names and private
// directories, languages from the locale environment, system texts, the
// overlay and resource lookup, program start; and the file sink, which
// gives each file its mode, date and time through the safe output tree.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/frontend/frontends.h"
#include "overlay/overlay.h"
#include "app/platform/platform.h"
#include "app/platform/posix_internal.h"
#include "app/platform/terminal_text.h"
#include "app/sfx_app.h"
#include "extract/output_tree.h"

namespace {

// Fixture that gives each test its own directory under /tmp and points TMPDIR at it, so temporary
// names and private directories land where the test can inspect and remove them; the locale, zone
// and temp variables the tests change are saved first and restored afterwards.
class SfxPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sfx-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Each variable is saved together with whether it was set at all, so TearDown can unset
        // one that was absent instead of leaving it set to an empty string.
        for (const char *v : {"TMPDIR", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "TZ"}) {
            const char *value = std::getenv(v);
            saved_.push_back({v, value ? value : "", value != nullptr});
        }
        // Tests that move TMPDIR again rely on TearDown to put back the value saved above.
        setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        for (const Saved &s : saved_) {
            if (s.set) setenv(s.name, s.value.c_str(), 1);
            else unsetenv(s.name);
        }
        // tzset after TZ is restored, so later local-time conversions use the restored zone and
        // not the last one a test set.
        tzset();
        // Drops any overlay a test installed, since LoadStringA consults the overlay before the
        // compiled-in texts.
        PlatformSetOverlay(nullptr);
        // Sets the thread locale back to 0, so a language chosen by one test does not carry into
        // the next one's string lookups.
        SetThreadLocale(0);
        // chmod -R u+rwx first, so rm -rf can enter and empty every directory whatever mode a test
        // left on it.
        std::system(("chmod -R u+rwx '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
    }
    // One environment variable as found at SetUp; value is "" and set is false when it was absent.
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
    std::string root_;
};

// Permission and special bits of the path itself (lstat, so a link's own mode), or 0xFFFF when it
// cannot be stat'ed: no 12-bit mode equals that, so a comparison with a real mode fails.
mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Whole file as bytes; a missing file gives "", since the failed stream makes both iterators equal
// at once.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SfxPlatform, TemporaryPathFollowsTmpdir) {
    char buffer[MAX_PATH];
    // The return is the length without the NUL: root_ plus its trailing '/', which is root_.size()
    // + 1.
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), root_.size() + 1);
    EXPECT_EQ(std::string(buffer), root_ + "/");
    // Too small: the size needed, buffer untouched.
    char small[8] = "intact";
    // Too small, the return counts the NUL as well, one more than the success length, and nothing
    // is written into the buffer.
    EXPECT_EQ(GetTempPathA(sizeof small, small), root_.size() + 2);
    EXPECT_STREQ(small, "intact");
    // A relative one is made absolute.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // "relative" is made inside root_ and resolved against the working directory, which is
    // restored before the check so a failure cannot leave the process elsewhere.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    ASSERT_EQ(mkdir("relative", 0700), 0);
    setenv("TMPDIR", "relative", 1);
    GetTempPathA(MAX_PATH, buffer);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(std::string(buffer), root_ + "/relative/");
    // Not a directory: /tmp.
    setenv("TMPDIR", (root_ + "/missing").c_str(), 1);
    // The fallback "/tmp/" is 5 characters long.
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 5u);
    EXPECT_STREQ(buffer, "/tmp/");
}

// A temporary directory mounted noexec could not run the setup program:
// the runtime directory, then ~/.cache, stand in. Needs a private mount
// namespace; skipped where none can be made.
TEST_F(SfxPlatform, NoexecTemporaryDirectoryIsPassedOver) {
    std::string noexec = root_ + "/noexec", runtime = root_ + "/runtime", home = root_ + "/home";
    for (const std::string &d : {noexec, runtime, home}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The namespace and mounts are made in a forked child, so the test process's own mounts and
    // environment stay untouched; the child reports back as text through the pipe.
    pid_t pid = fork();
    if (pid == 0) {
        std::string answer;
        // Making "/" recursively private keeps the tmpfs from propagating outside the new
        // namespace; if any of the three steps fails, typically for lack of privilege, the child
        // answers "skip".
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=64k") != 0) {
            answer = "skip";
        } else {
            char buffer[MAX_PATH];
            setenv("TMPDIR", noexec.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            // First lookup with XDG_RUNTIME_DIR set, second after unsetting it; the two answers
            // are joined by '|' and "?" marks a lookup that returned 0.
            answer = GetTempPathA(MAX_PATH, buffer) ? buffer : "?";
            unsetenv("XDG_RUNTIME_DIR");
            answer += "|";
            answer += GetTempPathA(MAX_PATH, buffer) ? buffer : "?";
        }
        ssize_t ignored = write(fds[1], answer.data(), answer.size());
        (void)ignored;
        // _exit so the child runs no atexit handlers and flushes no stdio buffers inherited from
        // the test process.
        _exit(0);
    }
    close(fds[1]);
    char buffer[1024];
    // The child writes once and the answer is short, so a single read is enough; nothing read
    // gives an empty answer, which fails the comparison below.
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    std::string answer(buffer, n > 0 ? size_t(n) : 0);
    if (answer == "skip") GTEST_SKIP() << "no private mount namespace here";
    // Expected: the runtime directory while it is set, then $HOME/.cache once it is not, each with
    // a trailing '/'.
    EXPECT_EQ(answer, runtime + "/|" + home + "/.cache/");
}

TEST_F(SfxPlatform, TemporaryNamesAreNewPrivateFiles) {
    char first[MAX_PATH], second[MAX_PATH];
    // The directory is accepted with and without its trailing separator, and two calls with 0 as
    // the number give two different names.
    ASSERT_NE(GetTempFileNameA(root_.c_str(), "tmp", 0, first), 0u);   // no trailing separator
    ASSERT_NE(GetTempFileNameA((root_ + "/").c_str(), "tmp", 0, second), 0u);
    EXPECT_STRNE(first, second);
    // Dots in root_ are escaped so they match literally; each name must be "tmp", four uppercase
    // hex digits and ".tmp" directly inside root_.
    std::regex name(std::regex_replace(root_, std::regex("[.]"), "\\.") + "/tmp[0-9A-F]{4}\\.tmp");
    for (const char *path : {first, second}) {
        EXPECT_TRUE(std::regex_match(path, name)) << path;
        // The files already exist when the call returns, readable and writable only by their
        // owner.
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    // A directory that does not exist: the system's reason.
    char failed[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA((root_ + "/none").c_str(), "tmp", 0, failed), 0u);
    // GetLastError gives the errno value itself, here ENOENT.
    EXPECT_EQ(GetLastError(), DWORD(ENOENT));
    // A name that would not fit.
    EXPECT_EQ(GetTempFileNameA(std::string(300, 'x').c_str(), "tmp", 0, failed), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ENAMETOOLONG));
}

TEST_F(SfxPlatform, DirectoriesInTheTemporaryDirectoryArePrivate) {
    ASSERT_TRUE(CreateDirectoryA((root_ + "/made").c_str(), nullptr));
    // Inside the temporary directory the mode is 0700, whatever the umask.
    EXPECT_EQ(ModeOf(root_ + "/made"), 0700u);
    // Both separators divide levels.
    ASSERT_TRUE(CreateDirectoryA((root_ + "/made\\inner").c_str(), nullptr));
    EXPECT_EQ(ModeOf(root_ + "/made/inner"), 0700u);
    // An existing directory makes the call fail with EEXIST.
    EXPECT_FALSE(CreateDirectoryA((root_ + "/made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(EEXIST));
    // Elsewhere the usual permissions.
    std::string other = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    // With TMPDIR now pointing at made, other lies outside the temporary directory and gets 0777
    // less the umask.
    setenv("TMPDIR", (root_ + "/made").c_str(), 1);
    ASSERT_TRUE(CreateDirectoryA((other + "/public").c_str(), nullptr));
    // umask has no query-only form, so the mask is read by setting it to 0 and putting it back.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(other + "/public"), 0777u & ~mask);
}

TEST_F(SfxPlatform, LanguageFromTheLocaleEnvironment) {
    struct Row {
        const char *name;
        LANGID language;
    };
    // A region with its own entry counts (de_CH gives 0x0807); one without falls back to the
    // language, so de_BE@euro gives plain de's 0x0407. Codesets are ignored, and C, POSIX, the
    // empty name and unknown names all give 0x0409.
    const Row rows[] = {{"de_DE.UTF-8", 0x0407}, {"de_CH.UTF-8", 0x0807}, {"es_ES", 0x0C0A},
                        {"nb_NO.UTF-8", 0x0414}, {"nn_NO", 0x0814},       {"fr_CA.ISO-8859-1", 0x0C0C},
                        {"ja_JP.eucJP", 0x0411}, {"C", 0x0409},           {"POSIX", 0x0409},
                        {"C.UTF-8", 0x0409},     {"de", 0x0407},          {"de_BE@euro", 0x0407},
                        {"fi_FI", 0x040B},       {"xx_YY", 0x0409},       {"", 0x0409}};
    for (const Row &row : rows) EXPECT_EQ(PosixLanguageFromLocaleName(row.name), row.language) << row.name;
    // LC_ALL, then LC_MESSAGES, then LANG.
    setenv("LANG", "fr_FR.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(PosixUserUiLanguage(), 0x040C);
    setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
    EXPECT_EQ(PosixUserUiLanguage(), 0x0410);
    setenv("LC_ALL", "nl_NL.UTF-8", 1);
    EXPECT_EQ(PosixUserUiLanguage(), 0x0413);
    // LC_ALL set but empty counts as unset, so LC_MESSAGES (it_IT, 0x0410) decides again.
    setenv("LC_ALL", "", 1);
    EXPECT_EQ(PosixUserUiLanguage(), 0x0410);
    // The dynamic lookup the language choice uses.
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    auto query = reinterpret_cast<LANGID (*)(void)>(GetProcAddress(kernel, "GetUserDefaultUILanguage"));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(), 0x0410);
    EXPECT_EQ(GetProcAddress(kernel, "Nothing"), nullptr);
    EXPECT_EQ(LoadLibraryA("user32.dll"), nullptr);
    EXPECT_EQ(GetVersion() & PLATFORM_VERSION_9X_BIT, 0u);
    EXPECT_EQ(GetVersion() & 0xFF, 10u);
}

TEST_F(SfxPlatform, SystemTexts) {
    char *text = nullptr;
    // With these flags the text is allocated and its address stored through the buffer argument,
    // hence the cast of &text and the LocalFree after it.
    DWORD n = FormatMessageA(0x1300, nullptr, ENOENT, 0x0409, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_GT(n, 0u);
    EXPECT_STREQ(text, "No such file or directory");
    LocalFree(text);
    char buffer[8];
    // With 8 bytes of room the text is cut to 7 characters plus the NUL, and 7 is returned.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0x0409, buffer, sizeof buffer, nullptr), 7u);
    EXPECT_STREQ(buffer, "No such");
    // Error 0 yields no text and a return of 0.
    EXPECT_EQ(FormatMessageA(0x1300, nullptr, 0, 0x0409, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
}

// One file as the self-extractor's file sink extracts it: the copy
// notification begins it in the tree, the sink writes it, and the close
// notification gives it its mode, date and time, then its name.
bool ExtractOne(OutputTree &tree, const char *stored, const std::string &data, uint16_t date, uint16_t time,
                uint16_t attribs, bool executable = false) {
    // Copied because string1 takes a writable char pointer.
    std::string name = stored;
    CabNotification n = {};
    n.string1 = name.data();
    // On the copy notification value carries the file's size; it is reused below for the
    // run-after-extraction flag on the close notification.
    n.value = int32_t(data.size());
    n.date = date;
    n.time = time;
    n.attribs = attribs;
    // The SfxExtraction reaches the notification handler through userData and tells it which
    // output tree to write into.
    SfxExtraction x;
    x.tree = &tree;
    n.userData = &x;
    // The copy notification returns the new file's descriptor; a negative value means it was
    // refused, and the callers then print tree.problem.cause.
    int fd = ExtractNotify(CAB_NOTIFY_COPY_FILE, &n);
    if (fd < 0) return false;
    // Above 2, so the file never occupies a standard stream.
    EXPECT_GT(fd, 2);
    // Written through the sink's own write, as extraction would write it.
    EXPECT_EQ(SfxOutputIo()->write(nullptr, fd, data.data(), uint32_t(data.size())), int32_t(data.size()));
    n.handle = fd;
    n.value = executable ? 1 : 0;   // run after extraction
    // The close notification returns 1 on success; mode, times and name are applied there.
    return ExtractNotify(CAB_NOTIFY_CLOSE_FILE, &n) == 1;
}

TEST_F(SfxPlatform, StoredTimesAreLocalTime) {
    // The stored date and time are taken as local time and become both the
    // modification and the access time; no valid date leaves the file the
    // time it was written at.
    struct Row {
        const char *zone;
        uint16_t date, time;
        time_t expected;   // -1: the time of writing
    };
    // A POSIX TZ rule for central European time with summer time: the two 2000 rows show the same
    // 12:00 on the clock one hour of offset apart, in summer and in winter.
    const char *cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Dates hold years since 1980 from bit 9, the month from bit 5 and the day below it; times
    // hold the hour from bit 11, the minute from bit 5 and seconds in two-second units, so 3 reads
    // as 6 and 30 as the invalid 60.
    const Row rows[] = {
        {"UTC0", (10 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 3, 636527166},   // 1990-03-04 05:06:06
        {"UTC0", (1 << 5) | 1, 0, 315532800},                                      // 1980-01-01, the earliest
        {cet, (20 << 9) | (7 << 5) | 1, 12 << 11, 962445600},                      // 2000-07-01 12:00, summer time
        {cet, (20 << 9) | (1 << 5) | 1, 12 << 11, 946724400},                      // 2000-01-01 12:00
        {"UTC0", 0, 0, -1},                                                        // day 0
        {"UTC0", (13 << 5) | 1, 0, -1},                                            // month 13
        {"UTC0", (1 << 5) | 1, 24 << 11, -1},                                      // hour 24
        {"UTC0", (1 << 5) | 1, 60 << 5, -1},                                       // minute 60
        {"UTC0", (1 << 5) | 1, 30, -1},                                            // second 60
    };
    // One tree serves every row; TZ changes before each file because the stored time is converted
    // when that file is closed.
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0)) << tree.problem.cause;
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &row = rows[i];
        SCOPED_TRACE(i);
        setenv("TZ", row.zone, 1);
        tzset();
        const std::string name = "file" + std::to_string(i);
        // Taken before writing, so a file with an invalid date need only have a modification time
        // no earlier than this.
        const time_t before = time(nullptr);
        ASSERT_TRUE(ExtractOne(tree, name.c_str(), "data", row.date, row.time, 0x20)) << tree.problem.cause;
        struct stat st;
        ASSERT_EQ(stat((root_ + "/" + name).c_str(), &st), 0);
        if (row.expected == -1) {
            EXPECT_GE(st.st_mtime, before);
        } else {
            EXPECT_EQ(st.st_mtime, row.expected);
            EXPECT_EQ(st.st_atime, row.expected);
        }
    }
    OutputTreeClose(tree);
}

TEST_F(SfxPlatform, ModeComesFromAttributesAndUmask) {
    // Read-only takes the write permissions away and the run-after-extract
    // flag gives execute permission; hidden, system and archive change
    // nothing.
    struct Row {
        uint16_t attribs;
        bool executable;
        mode_t mask, mode;
    };
    // Traced with umask 022: 0x20 gives 0644, 0x21 takes the write bits away for 0444, executable
    // adds x for 0755, and both together give 0555; umask 077 gives 0700 and umask 0 gives 0666.
    const Row rows[] = {
        {0x20, false, 022, 0644}, {0x26, false, 022, 0644}, {0x21, false, 022, 0444}, {0x20, true, 022, 0755},
        {0x27, true, 022, 0555},  {0x20, true, 077, 0700},  {0x20, false, 0, 0666},
    };
    // The old umask comes back at the end; each row sets its own mask before opening the tree,
    // which reads it at that point.
    const mode_t saved = umask(022);
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &row = rows[i];
        SCOPED_TRACE(i);
        umask(row.mask);
        OutputTree tree;   // takes the umask when opened
        ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0)) << tree.problem.cause;
        const std::string name = "file" + std::to_string(i);
        EXPECT_TRUE(ExtractOne(tree, name.c_str(), "data", 0, 0, row.attribs, row.executable)) << tree.problem.cause;
        OutputTreeClose(tree);
        EXPECT_EQ(ModeOf(root_ + "/" + name), row.mode);
    }
    umask(saved);
}

TEST_F(SfxPlatform, FilesReplaceTheEarlierOnesWholeAndLinksAreNotFollowed) {
    // An earlier, longer file of the name keeps its own bytes, mode and
    // times under another name: the new file takes the name only once
    // complete, and nothing reaches the earlier one through it. A link of
    // the name is replaced, never written through; '\' separates levels.
    const std::string earlier = root_ + "/out.bin", kept = root_ + "/kept";
    // The earlier file has mode 0600, a known time and a hard link named kept that shares its
    // inode: were the new bytes written into that inode, kept would show them.
    std::ofstream(earlier) << "abcdef";
    ASSERT_EQ(chmod(earlier.c_str(), 0600), 0);
    const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, earlier.c_str(), old, 0), 0);
    ASSERT_EQ(link(earlier.c_str(), kept.c_str()), 0);
    const std::string outside = root_ + "/outside";
    std::ofstream(outside) << "outside";
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root_ + "/link").c_str()), 0);
    setenv("TZ", "UTC0", 1);
    tzset();
    const uint16_t date = (10 << 9) | (3 << 5) | 4, time = (5 << 11) | (6 << 5) | 3;

    const mode_t saved = umask(022);
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0)) << tree.problem.cause;
    // Read-only and executable, so out.bin is expected as 0555 with the 1990 stored time.
    EXPECT_TRUE(ExtractOne(tree, "out.bin", "z", date, time, 0x21, true)) << tree.problem.cause;
    // The symlink to outside is expected to become a regular 0755 file, with outside itself
    // unchanged.
    EXPECT_TRUE(ExtractOne(tree, "link", "new", date, time, 0x20, true)) << tree.problem.cause;
    // The '\' makes dir a directory, which is created to hold inner.bin.
    EXPECT_TRUE(ExtractOne(tree, "dir\\inner.bin", "inner", date, time, 0x20)) << tree.problem.cause;
    OutputTreeClose(tree);
    umask(saved);

    EXPECT_EQ(ReadAll(earlier), "z");
    EXPECT_EQ(ModeOf(earlier), 0555u);
    struct stat st;
    ASSERT_EQ(stat(earlier.c_str(), &st), 0);
    // 636527166 is the same stored time read in UTC as in the local-time test.
    EXPECT_EQ(st.st_mtime, 636527166);
    EXPECT_EQ(ReadAll(kept), "abcdef");
    EXPECT_EQ(ModeOf(kept), 0600u);
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(ReadAll(root_ + "/link"), "new");
    EXPECT_EQ(ModeOf(root_ + "/link"), 0755u);   // a file now
    EXPECT_EQ(ReadAll(outside), "outside");
    EXPECT_EQ(ModeOf(outside), 0600u);
    EXPECT_EQ(ReadAll(root_ + "/dir/inner.bin"), "inner");
}

TEST_F(SfxPlatform, FileSinkOnlyWritesAndClosesTheFilesItIsGiven) {
    // The sink opens, reads and seeks nothing. A file the reader drops (it
    // closes the descriptor without a close notification) never takes its
    // name: an earlier file of the name stays, and nothing is left behind.
    const CabIo *io = SfxOutputIo();
    // The sink's open, read and seek fail with -1, and the open leaves no file behind.
    EXPECT_EQ(io->open(nullptr, (root_ + "/any").c_str(), 0, 0), -1);
    char buffer[8];
    EXPECT_EQ(io->read(nullptr, 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(io->seek(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(access((root_ + "/any").c_str(), F_OK), -1);

    std::ofstream(root_ + "/dropped") << "earlier";
    OutputTree tree;
    ASSERT_TRUE(OutputTreeOpen(tree, root_.c_str(), 0)) << tree.problem.cause;
    char name[] = "dropped";
    CabNotification n = {};
    n.string1 = name;
    n.value = 4;
    n.attribs = 0x20;
    SfxExtraction x;
    x.tree = &tree;
    n.userData = &x;
    // A file begun and half written, then closed through the sink with no close notification, as a
    // reader that drops it would.
    const int fd = ExtractNotify(CAB_NOTIFY_COPY_FILE, &n);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(io->write(nullptr, fd, "half", 4), 4);
    EXPECT_EQ(io->close(nullptr, fd), 0);
    // F_GETFD failing shows the sink really closed the descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    OutputTreeClose(tree);
    EXPECT_EQ(ReadAll(root_ + "/dropped"), "earlier");
    // No entry named .cabin-* may remain anywhere under root_.
    EXPECT_EQ(std::system(("test -z \"$(find '" + root_ + "' -name '.cabin-*')\"").c_str()), 0);
}

TEST_F(SfxPlatform, OverlayRoundTripAndDamagedTrailers) {
    const OverlayString strings[] = {{4000, 0, 9, "setup.exe"}, {4001, 0x0407, 1, "k"}, {4002, 0, 0, ""}};
    // Called with a null output it only returns the size needed; the second call writes the
    // records into a buffer of that size.
    std::vector<uint8_t> records(OverlayEncodeRecords(strings, 3, nullptr));
    // One header per record plus 9 + 1 + 0 text bytes.
    EXPECT_EQ(records.size(), 3u * OVERLAY_RECORD_HEADER + 10);
    OverlayEncodeRecords(strings, 3, records.data());
    std::string payload = "MSCF-payload";
    uint8_t trailer[OVERLAY_TRAILER_SIZE];
    OverlayEncodeTrailer(uint32_t(records.size()), payload.size(), trailer);
    // Laid out as a 100-byte stub, the payload, the records, and the trailer last.
    std::string image(100, 'S');   // the stub
    image += payload;
    image.append(reinterpret_cast<const char *>(records.data()), records.size());
    image.append(reinterpret_cast<const char *>(trailer), sizeof trailer);
    std::vector<uint8_t> file(image.begin(), image.end());

    uint64_t start, size;
    uint32_t recordsSize;
    // The trailer is the final 32 bytes; given the file size, the parser works out that the
    // payload starts after the stub, at 100.
    ASSERT_TRUE(OverlayParseTrailer(file.data() + file.size() - 32, file.size(), &start, &size, &recordsSize));
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(size, payload.size());
    SfxOverlay overlay;
    ASSERT_TRUE(OverlayParseRecords(file.data() + start + size, recordsSize, &overlay));
    ASSERT_EQ(overlay.stringCount, 3u);
    EXPECT_EQ(std::string(overlay.strings[0].text, overlay.strings[0].length), "setup.exe");
    EXPECT_EQ(overlay.strings[1].language, 0x0407);
    // Sizes that do not fit the file, another magic, truncated records.
    EXPECT_FALSE(OverlayParseTrailer(file.data() + file.size() - 32, 60, &start, &size, &recordsSize));
    std::vector<uint8_t> bad(trailer, trailer + 32);
    bad[0] = 'X';
    EXPECT_FALSE(OverlayParseTrailer(bad.data(), file.size(), &start, &size, &recordsSize));
    // A well-formed trailer whose payload size is far larger than the file.
    OverlayEncodeTrailer(10, 0xFFFFFFFFFFull, bad.data());
    EXPECT_FALSE(OverlayParseTrailer(bad.data(), file.size(), &start, &size, &recordsSize));
    // One byte short of the records, and then only 4 bytes: both refused.
    EXPECT_FALSE(OverlayParseRecords(records.data(), uint32_t(records.size() - 1), &overlay));
    EXPECT_FALSE(OverlayParseRecords(records.data(), 4, &overlay));

    // The same bytes as a file: mapped, and found as resources.
    std::string path = root_ + "/sfx";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), long(file.size()));
    // Loading the file exposes its payload as the RCDATA resource "CABINET", byte for byte.
    ASSERT_TRUE(PlatformLoadOverlayFromFile(path.c_str()));
    HRSRC resource = FindResourceA(GetModuleHandleA(nullptr), "CABINET", RT_RCDATA());
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, resource), payload.size());
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, resource)), payload.data(), payload.size()), 0);
    EXPECT_FALSE(PlatformLoadOverlayFromFile((root_ + "/none").c_str()));
    std::ofstream(root_ + "/plain") << "no overlay here at all, just some text of some length";
    // A file without a trailer is refused just like a missing one.
    EXPECT_FALSE(PlatformLoadOverlayFromFile((root_ + "/plain").c_str()));
}

TEST_F(SfxPlatform, StringsComeFromTheOverlayFirstInTheThreadsLanguage) {
    char buffer[64];
    SetThreadLocale(0x0407);
    EXPECT_EQ(LoadStringA(nullptr, 4004, buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "Dekomprimiere: %s");
    EXPECT_EQ(LoadStringA(nullptr, 4000, buffer, sizeof buffer), 9);   // compiled in: "setup.exe"
    // No compiled-in text for 4001: 0 is returned and the buffer is emptied.
    EXPECT_EQ(LoadStringA(nullptr, 4001, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // A 6-byte buffer holds 5 characters and the NUL.
    EXPECT_EQ(LoadStringA(nullptr, 4004, buffer, 6), 5);   // cut to the capacity
    EXPECT_STREQ(buffer, "Dekom");

    SfxOverlay overlay{};
    // A length-0 entry removes the compiled-in 4000; 4001 gets one entry for all languages and one
    // for 0x0407.
    overlay.strings[overlay.stringCount++] = {4000, OVERLAY_ALL_LANGUAGES, 0, ""};
    overlay.strings[overlay.stringCount++] = {4001, OVERLAY_ALL_LANGUAGES, 1, "q"};
    overlay.strings[overlay.stringCount++] = {4001, 0x0407, 2, "kq"};
    PlatformSetOverlay(&overlay);
    EXPECT_EQ(LoadStringA(nullptr, 4000, buffer, sizeof buffer), 0);   // removed
    // The entry for the thread's language wins over the all-language one; under 0x040C only the
    // all-language "q" applies.
    EXPECT_EQ(LoadStringA(nullptr, 4001, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "kq");
    SetThreadLocale(0x040C);
    EXPECT_EQ(LoadStringA(nullptr, 4001, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "q");
    // This overlay carries no payload, so the CABINET lookup finds nothing.
    EXPECT_EQ(FindResourceA(nullptr, "CABINET", RT_RCDATA()), nullptr);   // no payload
    // A language without texts gets English.
    SetThreadLocale(0x0411);
    LoadStringA(nullptr, 4005, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Extracting files failed!");
    // 0x0807 (de_CH in the table above) gets the German texts.
    SetThreadLocale(0x0807);
    LoadStringA(nullptr, 4005, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Das Dekomprieren der Dateien ist fehlgeschlagen!");
}

TEST_F(SfxPlatform, ProgramsStartInTheirDirectory) {
    std::string dir = root_ + "/product";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // No interpreter line and not executable; out.txt is written relative to the working
    // directory, so its place and first line show the program ran in lpDirectory.
    std::ofstream(dir + "/plain.sh") << "pwd > out.txt; echo \"$1|$2\" >> out.txt\n";   // no interpreter line
    chmod((dir + "/plain.sh").c_str(), 0644);
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "plain.sh";
    // The quoted part is one argument and the double blank a single separator, giving "a b|c".
    info.lpParameters = "\"a b\"  c";
    info.lpDirectory = dir.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(ReadAll(dir + "/out.txt"), dir + "\na b|c\n");
    EXPECT_EQ(ModeOf(dir + "/plain.sh") & 0100, 0100u);   // given owner execute permission
    info.lpFile = "missing.exe";
    // A missing program fails with ENOENT, and an empty name fails too.
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), DWORD(ENOENT));
    info.lpFile = "";
    EXPECT_FALSE(ShellExecuteExA(&info));
}

TEST_F(SfxPlatform, MessagesToAnEndedDialogAreRefused) {
    // Static because the lambda must convert to a function pointer and so can capture nothing.
    static HWND s_window;
    auto proc = [](HWND w, UINT m, WPARAM, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG) {
            s_window = w;
            // Ending the dialog during its WM_INITDIALOG makes DialogBoxParamA return the 5 given
            // here.
            EndDialog(w, 5);
        }
        return TRUE;
    };
    PlatformSetFrontEnd(PlatformHeadlessFrontEnd());
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2000), nullptr, proc, 0), 5);
    // Once ended, the window refuses posted messages and sent ones return 0.
    EXPECT_FALSE(PostMessageA(s_window, WM_USER + 1, 0, 0));
    EXPECT_EQ(SendMessageA(s_window, WM_USER + 1, 0, 0), 0);
    // The headless front-end cannot ask for input: -1.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2001), nullptr, proc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2999), nullptr, proc, 0), -1);
    // Clears the front end set above, so later tests do not see it.
    PlatformSetFrontEnd(nullptr);
}

// The availability callback reads this flag, so the test can switch availability between two
// choices.
int g_windowedAvailable = 0;
int WindowedAvailable(void) { return g_windowedAvailable; }

TEST_F(SfxPlatform, RegisteredFrontEndsComeFirstWhenAvailable) {
    // A copy of the headless front end, told apart by its address alone; static so the registered
    // address stays valid after the test.
    static const SfxFrontEnd kWindowed = *PlatformHeadlessFrontEnd();
    ASSERT_TRUE(PlatformRegisterFrontEnd(&kWindowed, WindowedAvailable));
    // A null front end cannot be registered.
    EXPECT_FALSE(PlatformRegisterFrontEnd(nullptr, WindowedAvailable));
    g_windowedAvailable = 0;
    EXPECT_NE(PlatformChooseFrontEnd(), &kWindowed);
    g_windowedAvailable = 1;
    EXPECT_EQ(PlatformChooseFrontEnd(), &kWindowed);
    // Registration is never undone, so the flag goes back to 0 and the copy is not chosen in later
    // tests.
    g_windowedAvailable = 0;
}

TEST_F(SfxPlatform, TextsForTheTerminal) {
    setenv("LC_ALL", "C.UTF-8", 1);
    char out[64];
    // Latin-1 bytes come out as UTF-8 under a UTF-8 locale.
    PlatformTextForTerminal("L\xF6sche Tempor\xE4rdateien", out, sizeof out);
    EXPECT_STREQ(out, "L\xC3\xB6sche Tempor\xC3\xA4rdateien");
    // Each ä is two bytes: a second one would fill all 4 bytes with no room for the NUL, so only
    // one is copied.
    PlatformTextForTerminal("\xE4\xE4\xE4", out, 4);   // never half a character
    EXPECT_STREQ(out, "\xC3\xA4");
    // Cells count characters, not bytes: "Lösche" is 7 bytes and 6 cells.
    EXPECT_EQ(PlatformTextCells("L\xC3\xB6sche"), 6u);
}

TEST_F(SfxPlatform, TerminalSpeaksUtf8ByTheLocaleOrByItsName) {
    // The locale's character set decides; where the C library fell back to
    // ASCII (the locale named is not installed), the first of LC_ALL,
    // LC_CTYPE and LANG that is set does by its name.
    struct Row {
        const char *locale, *all, *ctype, *lang;   // "": unset
        bool utf8;
    };
    const Row rows[] = {
        {"C.UTF-8", "", "", "", true},
        {"C", "", "", "", false},
        {"C", "xx_YY.UTF-8", "", "", true},
        {"C", "", "", "de_DE.utf8", true},
        {"C", "", "de_DE.ISO-8859-1", "de_DE.UTF-8", false},
        {"C", "C", "", "de_DE.UTF-8", false},
    };
    // Copied into a std::string, because the returned pointer may not survive later setlocale
    // calls.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.locale) + " " + row.all + " " + row.ctype + " " + row.lang);
        // The rows use only "C" and "C.UTF-8" as locales, and the assertion expects both to be
        // accepted.
        ASSERT_NE(std::setlocale(LC_CTYPE, row.locale), nullptr);
        const std::pair<const char *, const char *> variables[] = {
            {"LC_ALL", row.all}, {"LC_CTYPE", row.ctype}, {"LANG", row.lang}};
        for (const auto &[name, value] : variables) {
            if (*value) setenv(name, value, 1);
            else unsetenv(name);
        }
        // In the fifth row LC_CTYPE names ISO-8859-1 and is found before LANG's UTF-8 name, so the
        // answer is false.
        EXPECT_EQ(PlatformTerminalIsUtf8(), row.utf8);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
