// The self-extractor's POSIX platform layer: temporary names and private
// directories, languages from the locale environment, system texts, file
// times and attributes, the overlay and resource lookup, program start.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/frontend/frontends.h"
#include "overlay/overlay.h"
#include "app/platform/platform.h"
#include "app/platform/posix_internal.h"
#include "app/platform/terminal_text.h"

namespace {

class SfxPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sfx-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char *v : {"TMPDIR", "LC_ALL", "LC_MESSAGES", "LANG", "TZ"}) {
            const char *value = std::getenv(v);
            saved_.push_back({v, value ? value : "", value != nullptr});
        }
        setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        for (const Saved &s : saved_) {
            if (s.set) setenv(s.name, s.value.c_str(), 1);
            else unsetenv(s.name);
        }
        tzset();
        PlatformSetOverlay(nullptr);
        SetThreadLocale(0);
        std::system(("chmod -R u+rwx '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
    }
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
    std::string root_;
};

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

TEST_F(SfxPlatform, TemporaryPathFollowsTmpdir) {
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), root_.size() + 1);
    EXPECT_EQ(std::string(buffer), root_ + "/");
    // Too small: the size needed, buffer untouched.
    char small[8] = "intact";
    EXPECT_EQ(GetTempPathA(sizeof small, small), root_.size() + 2);
    EXPECT_STREQ(small, "intact");
    // A relative one is made absolute.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    ASSERT_EQ(mkdir("relative", 0700), 0);
    setenv("TMPDIR", "relative", 1);
    GetTempPathA(MAX_PATH, buffer);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(std::string(buffer), root_ + "/relative/");
    // Not a directory: /tmp.
    setenv("TMPDIR", (root_ + "/missing").c_str(), 1);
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
    pid_t pid = fork();
    if (pid == 0) {
        std::string answer;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=64k") != 0) {
            answer = "skip";
        } else {
            char buffer[MAX_PATH];
            setenv("TMPDIR", noexec.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            answer = GetTempPathA(MAX_PATH, buffer) ? buffer : "?";
            unsetenv("XDG_RUNTIME_DIR");
            answer += "|";
            answer += GetTempPathA(MAX_PATH, buffer) ? buffer : "?";
        }
        ssize_t ignored = write(fds[1], answer.data(), answer.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    char buffer[1024];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    std::string answer(buffer, n > 0 ? size_t(n) : 0);
    if (answer == "skip") GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(answer, runtime + "/|" + home + "/.cache/");
}

TEST_F(SfxPlatform, TemporaryNamesAreNewPrivateFiles) {
    char first[MAX_PATH], second[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(root_.c_str(), "tmp", 0, first), 0u);   // no trailing separator
    ASSERT_NE(GetTempFileNameA((root_ + "/").c_str(), "tmp", 0, second), 0u);
    EXPECT_STRNE(first, second);
    std::regex name(std::regex_replace(root_, std::regex("[.]"), "\\.") + "/tmp[0-9A-F]{4}\\.tmp");
    for (const char *path : {first, second}) {
        EXPECT_TRUE(std::regex_match(path, name)) << path;
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    // A directory that does not exist: the system's reason.
    char failed[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA((root_ + "/none").c_str(), "tmp", 0, failed), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ENOENT));
    // A name that would not fit.
    EXPECT_EQ(GetTempFileNameA(std::string(300, 'x').c_str(), "tmp", 0, failed), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ENAMETOOLONG));
}

TEST_F(SfxPlatform, DirectoriesInTheTemporaryDirectoryArePrivate) {
    ASSERT_TRUE(CreateDirectoryA((root_ + "/made").c_str(), nullptr));
    EXPECT_EQ(ModeOf(root_ + "/made"), 0700u);
    // Both separators divide levels.
    ASSERT_TRUE(CreateDirectoryA((root_ + "/made\\inner").c_str(), nullptr));
    EXPECT_EQ(ModeOf(root_ + "/made/inner"), 0700u);
    EXPECT_FALSE(CreateDirectoryA((root_ + "/made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(EEXIST));
    // Elsewhere the usual permissions.
    std::string other = root_ + "/elsewhere";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    setenv("TMPDIR", (root_ + "/made").c_str(), 1);
    ASSERT_TRUE(CreateDirectoryA((other + "/public").c_str(), nullptr));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(other + "/public"), 0777u & ~mask);
}

TEST_F(SfxPlatform, LanguageFromTheLocaleEnvironment) {
    struct Row {
        const char *name;
        LANGID language;
    };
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
    DWORD n = FormatMessageA(0x1300, nullptr, ENOENT, 0x0409, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_GT(n, 0u);
    EXPECT_STREQ(text, "No such file or directory");
    LocalFree(text);
    char buffer[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0x0409, buffer, sizeof buffer, nullptr), 7u);
    EXPECT_STREQ(buffer, "No such");
    EXPECT_EQ(FormatMessageA(0x1300, nullptr, 0, 0x0409, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
}

TEST_F(SfxPlatform, DosTimesAndLocalTime) {
    FILETIME ft;
    ASSERT_TRUE(DosDateTimeToFileTime((0 << 9) | (1 << 5) | 1, 0, &ft));   // 1980-01-01 00:00:00
    uint64_t value = ft.dwLowDateTime | (uint64_t(ft.dwHighDateTime) << 32);
    EXPECT_EQ(value, 119600064000000000ull);
    for (auto [date, time] : {std::pair<WORD, WORD>{0, 0}, {(13 << 5) | 1, 0}, {(1 << 5) | 1, 24 << 11},
                              {(1 << 5) | 1, 60 << 5}, {(1 << 5) | 1, 30}})
        EXPECT_FALSE(DosDateTimeToFileTime(date, time, &ft)) << date << " " << time;
    ASSERT_TRUE(DosDateTimeToFileTime((20 << 9) | (7 << 5) | 1, 12 << 11, &ft));   // 2000-07-01 12:00
    FILETIME utc;
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_TRUE(LocalFileTimeToFileTime(&ft, &utc));
    EXPECT_EQ(utc.dwLowDateTime, ft.dwLowDateTime);
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    ASSERT_TRUE(LocalFileTimeToFileTime(&ft, &utc));
    uint64_t local = ft.dwLowDateTime | (uint64_t(ft.dwHighDateTime) << 32);
    uint64_t universal = utc.dwLowDateTime | (uint64_t(utc.dwHighDateTime) << 32);
    EXPECT_EQ(local - universal, 2ull * 3600 * 10000000);   // summer time
}

TEST_F(SfxPlatform, TimesAndAttributes) {
    std::string file = root_ + "/file";
    std::ofstream(file) << "data";
    chmod(file.c_str(), 0644);
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME when;
    ASSERT_TRUE(DosDateTimeToFileTime((10 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 3, &when));
    struct stat before;
    stat(file.c_str(), &before);
    ASSERT_TRUE(SetFileTime(h, &when, nullptr, &when));
    CloseHandle(h);
    struct stat after;
    stat(file.c_str(), &after);
    EXPECT_EQ(after.st_mtime, 636527166);   // 1990-03-04 05:06:06 as given
    EXPECT_EQ(after.st_atime, before.st_atime);
    EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(ModeOf(file), 0644u);
    EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_POSIX_EXECUTABLE | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ModeOf(file), 0555u);
    // A link is not followed.
    std::string link = root_ + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(SetFileAttributesA(link.c_str(), FILE_ATTRIBUTE_POSIX_EXECUTABLE));
    EXPECT_EQ(CreateFileA(link.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(SfxPlatform, TimesAndAttributesThroughADescriptor) {
    // The same effects as by handle and by path, on the file the descriptor
    // is open on even after its name has moved.
    std::string file = root_ + "/file", moved = root_ + "/moved";
    int fd = CrtOpen(file.c_str(), 0x8121 | CRT_O_TRUNC, 0x180);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(CrtWrite(fd, "data", 4), 4);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    std::ofstream(file) << "another file of the old name";
    struct stat before, other;
    ASSERT_EQ(stat(moved.c_str(), &before), 0);
    ASSERT_EQ(stat(file.c_str(), &other), 0);
    FILETIME when;
    ASSERT_TRUE(DosDateTimeToFileTime((10 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 3, &when));
    ASSERT_TRUE(CrtSetFileTime(fd, &when, nullptr, &when));
    EXPECT_TRUE(CrtSetFileAttributes(fd, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(ModeOf(moved), 0644u);
    EXPECT_TRUE(CrtSetFileAttributes(fd, FILE_ATTRIBUTE_POSIX_EXECUTABLE | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ModeOf(moved), 0555u);
    EXPECT_EQ(CrtClose(fd), 0);
    struct stat after;
    ASSERT_EQ(stat(moved.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 636527166);   // 1990-03-04 05:06:06 as given
    EXPECT_EQ(after.st_atime, before.st_atime);
    struct stat untouched;
    ASSERT_EQ(stat(file.c_str(), &untouched), 0);
    EXPECT_EQ(untouched.st_mtime, other.st_mtime);
    EXPECT_EQ(untouched.st_mode, other.st_mode);
    // A descriptor that is not open.
    EXPECT_FALSE(CrtSetFileTime(fd, &when, nullptr, &when));
    EXPECT_FALSE(CrtSetFileAttributes(fd, FILE_ATTRIBUTE_READONLY));
}

TEST_F(SfxPlatform, RuntimeDescriptorsMapTheirFlags) {
    std::string file = root_ + "\\out.bin";   // a backslash separates too
    int fd = CrtOpen(file.c_str(), 0x8121 | CRT_O_TRUNC, 0x180);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(CrtWrite(fd, "abcdef", 6), 6);
    EXPECT_EQ(CrtLseek(fd, 0, 1), 6);
    EXPECT_EQ(CrtClose(fd), 0);
    fd = CrtOpen((root_ + "/out.bin").c_str(), 0x8000, 0);
    char buffer[16];
    EXPECT_EQ(CrtRead(fd, buffer, sizeof buffer), 6);
    EXPECT_EQ(CrtRead(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(CrtLseek(fd, 2, 0), 2);
    EXPECT_EQ(CrtRead(fd, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "cd");
    EXPECT_EQ(CrtWrite(fd, "x", 1), -1);   // read-only
    CrtClose(fd);
    EXPECT_EQ(CrtOpen((root_ + "/none").c_str(), 0x8000, 0), -1);
    // Opening for output truncates what was there.
    fd = CrtOpen((root_ + "/out.bin").c_str(), 0x8121 | CRT_O_TRUNC, 0x180);
    EXPECT_EQ(CrtWrite(fd, "z", 1), 1);
    CrtClose(fd);
    std::ifstream in(root_ + "/out.bin");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "z");
}

TEST_F(SfxPlatform, OverlayRoundTripAndDamagedTrailers) {
    const OverlayString strings[] = {{4000, 0, 9, "setup.exe"}, {4001, 0x0407, 1, "k"}, {4002, 0, 0, ""}};
    std::vector<uint8_t> records(OverlayEncodeRecords(strings, 3, nullptr));
    EXPECT_EQ(records.size(), 3u * OVERLAY_RECORD_HEADER + 10);
    OverlayEncodeRecords(strings, 3, records.data());
    std::string payload = "MSCF-payload";
    uint8_t trailer[OVERLAY_TRAILER_SIZE];
    OverlayEncodeTrailer(uint32_t(records.size()), payload.size(), trailer);
    std::string image(100, 'S');   // the stub
    image += payload;
    image.append(reinterpret_cast<const char *>(records.data()), records.size());
    image.append(reinterpret_cast<const char *>(trailer), sizeof trailer);
    std::vector<uint8_t> file(image.begin(), image.end());

    uint64_t start, size;
    uint32_t recordsSize;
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
    OverlayEncodeTrailer(10, 0xFFFFFFFFFFull, bad.data());
    EXPECT_FALSE(OverlayParseTrailer(bad.data(), file.size(), &start, &size, &recordsSize));
    EXPECT_FALSE(OverlayParseRecords(records.data(), uint32_t(records.size() - 1), &overlay));
    EXPECT_FALSE(OverlayParseRecords(records.data(), 4, &overlay));

    // The same bytes as a file: mapped, and found as resources.
    std::string path = root_ + "/sfx";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), long(file.size()));
    ASSERT_TRUE(PlatformLoadOverlayFromFile(path.c_str()));
    HRSRC resource = FindResourceA(GetModuleHandleA(nullptr), "CABINET", RT_RCDATA());
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, resource), payload.size());
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, resource)), payload.data(), payload.size()), 0);
    EXPECT_FALSE(PlatformLoadOverlayFromFile((root_ + "/none").c_str()));
    std::ofstream(root_ + "/plain") << "no overlay here at all, just some text of some length";
    EXPECT_FALSE(PlatformLoadOverlayFromFile((root_ + "/plain").c_str()));
}

TEST_F(SfxPlatform, StringsComeFromTheOverlayFirstInTheThreadsLanguage) {
    char buffer[64];
    SetThreadLocale(0x0407);
    EXPECT_EQ(LoadStringA(nullptr, 4004, buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "Dekomprimiere: %s");
    EXPECT_EQ(LoadStringA(nullptr, 4000, buffer, sizeof buffer), 9);   // compiled in: "setup.exe"
    EXPECT_EQ(LoadStringA(nullptr, 4001, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(LoadStringA(nullptr, 4004, buffer, 6), 5);   // cut to the capacity
    EXPECT_STREQ(buffer, "Dekom");

    SfxOverlay overlay{};
    overlay.strings[overlay.stringCount++] = {4000, OVERLAY_ALL_LANGUAGES, 0, ""};
    overlay.strings[overlay.stringCount++] = {4001, OVERLAY_ALL_LANGUAGES, 1, "q"};
    overlay.strings[overlay.stringCount++] = {4001, 0x0407, 2, "kq"};
    PlatformSetOverlay(&overlay);
    EXPECT_EQ(LoadStringA(nullptr, 4000, buffer, sizeof buffer), 0);   // removed
    EXPECT_EQ(LoadStringA(nullptr, 4001, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "kq");
    SetThreadLocale(0x040C);
    EXPECT_EQ(LoadStringA(nullptr, 4001, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "q");
    EXPECT_EQ(FindResourceA(nullptr, "CABINET", RT_RCDATA()), nullptr);   // no payload
    // A language without texts gets English.
    SetThreadLocale(0x0411);
    LoadStringA(nullptr, 4005, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Extracting files failed!");
    SetThreadLocale(0x0807);
    LoadStringA(nullptr, 4005, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Das Dekomprieren der Dateien ist fehlgeschlagen!");
}

TEST_F(SfxPlatform, ProgramsStartInTheirDirectory) {
    std::string dir = root_ + "/product";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::ofstream(dir + "/plain.sh") << "pwd > out.txt; echo \"$1|$2\" >> out.txt\n";   // no interpreter line
    chmod((dir + "/plain.sh").c_str(), 0644);
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "plain.sh";
    info.lpParameters = "\"a b\"  c";
    info.lpDirectory = dir.c_str();
    ASSERT_TRUE(ShellExecuteExA(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hProcess));
    std::ifstream in(dir + "/out.txt");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, dir + "\na b|c\n");
    EXPECT_EQ(ModeOf(dir + "/plain.sh") & 0100, 0100u);   // given owner execute permission
    info.lpFile = "missing.exe";
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), DWORD(ENOENT));
    info.lpFile = "";
    EXPECT_FALSE(ShellExecuteExA(&info));
}

TEST_F(SfxPlatform, MessagesToAnEndedDialogAreRefused) {
    static HWND s_window;
    auto proc = [](HWND w, UINT m, WPARAM, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG) {
            s_window = w;
            EndDialog(w, 5);
        }
        return TRUE;
    };
    PlatformSetFrontEnd(PlatformHeadlessFrontEnd());
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2000), nullptr, proc, 0), 5);
    EXPECT_FALSE(PostMessageA(s_window, WM_USER + 1, 0, 0));
    EXPECT_EQ(SendMessageA(s_window, WM_USER + 1, 0, 0), 0);
    // The headless front-end cannot ask for input: -1.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2001), nullptr, proc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2999), nullptr, proc, 0), -1);
    PlatformSetFrontEnd(nullptr);
}

int g_windowedAvailable = 0;
int WindowedAvailable(void) { return g_windowedAvailable; }

TEST_F(SfxPlatform, RegisteredFrontEndsComeFirstWhenAvailable) {
    static const SfxFrontEnd kWindowed = *PlatformHeadlessFrontEnd();
    ASSERT_TRUE(PlatformRegisterFrontEnd(&kWindowed, WindowedAvailable));
    EXPECT_FALSE(PlatformRegisterFrontEnd(nullptr, WindowedAvailable));
    g_windowedAvailable = 0;
    EXPECT_NE(PlatformChooseFrontEnd(), &kWindowed);
    g_windowedAvailable = 1;
    EXPECT_EQ(PlatformChooseFrontEnd(), &kWindowed);
    g_windowedAvailable = 0;
}

TEST_F(SfxPlatform, TextsForTheTerminal) {
    setenv("LC_ALL", "C.UTF-8", 1);
    char out[64];
    PlatformTextForTerminal("L\xF6sche Tempor\xE4rdateien", out, sizeof out);
    EXPECT_STREQ(out, "L\xC3\xB6sche Tempor\xC3\xA4rdateien");
    PlatformTextForTerminal("\xE4\xE4\xE4", out, 4);   // never half a character
    EXPECT_STREQ(out, "\xC3\xA4");
    EXPECT_EQ(PlatformTextCells("L\xC3\xB6sche"), 6u);
}

}  // namespace
