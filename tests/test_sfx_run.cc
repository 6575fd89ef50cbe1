// The self-extractor's run sequence against the scripted platform: failures,
// options, requirement, language choice, the progress protocol, the file
// sink and the launch, with real files in a private temporary directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extract/output_tree.h"
#include "overlay/overlay.h"
#include "app/platform/posix_internal.h"
#include "tests/support/scripted_platform.h"
#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "tests/support/raw_cabinet.h"

namespace {

// DOS date and time of 1995-06-15 10:20:30.
constexpr uint16_t kOldDate = ((1995 - 1980) << 9) | (6 << 5) | 15;
// DOS time packs hours in bits 11 to 15, minutes in bits 5 to 10 and seconds halved in bits 0 to
// 4, so 30 seconds is stored as 15. Traced: 10<<11 = 20480, 20<<5 = 640, plus 15 gives 21135. The
// date above packs years since 1980 in the same way: 15<<9 = 7680, plus 6<<5 = 192, plus 15 gives
// 7887.
constexpr uint16_t kOldTime = (10 << 11) | (20 << 5) | (30 / 2);

// kOldDate and kOldTime taken as local time.
time_t OldTimeLocal() {
    // Zero-initialised so that every field not set below is 0. tm_year counts from 1900 (95) and
    // tm_mon counts from 0 (5), so these fields name the same instant as kOldDate and kOldTime.
    struct tm when = {};
    when.tm_year = 95;
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 10;
    when.tm_min = 20;
    when.tm_sec = 30;
    // -1 lets mktime decide whether daylight saving applies on that date. The expected mtime is
    // then right in any local time zone.
    when.tm_isdst = -1;
    // Tests compare st_mtime of extracted files against this value, so the sink must also read the
    // stored stamp as local time and not as UTC.
    return mktime(&when);
}

// Reads the file as raw bytes. A file that cannot be opened yields an empty string, so a missing
// file fails a content comparison instead of stopping the test.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string &path, const std::string &data) {
    // trunc makes a second write replace the earlier content instead of leaving a longer tail
    // behind it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Adds every entry below `root` to `out` with `prefix` in front, recursing into subdirectories. An
// unreadable or missing `root` adds nothing, which is why Tree of a target that was never made is
// empty.
void ListInto(const std::string &root, const std::string &prefix, std::vector<std::string> &out) {
    DIR *d = opendir(root.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = root + "/" + n;
        struct stat st;
        // lstat is used instead of stat, so a symbolic link to a directory is listed as a plain
        // entry and is never descended into. The link tests rely on this to keep "outside" out of
        // the listing.
        lstat(path.c_str(), &st);
        // The trailing '/' lets the expected vectors tell directories ("sub/") apart from files
        // ("sub/dir/a.txt").
        out.push_back(prefix + n + (S_ISDIR(st.st_mode) ? "/" : ""));
        if (S_ISDIR(st.st_mode)) ListInto(path, prefix + n + "/", out);
    }
    closedir(d);
}

// Every entry below `root`, directories with a trailing '/', sorted.
std::vector<std::string> Tree(const std::string &root) {
    std::vector<std::string> out;
    ListInto(root, "", out);
    // readdir order is unspecified, so the listing is sorted to make it comparable with literal
    // expected vectors. A directory such as "f00/" sorts just before its own entries.
    std::sort(out.begin(), out.end());
    return out;
}

void RemoveAll(const std::string &path) {
    // Write and search permission is restored first because some tests leave levels made read-only
    // (such as a 0500 directory), and rm could not empty those otherwise. The chmod error output
    // is discarded so that a path that is already gone does not clutter the log.
    std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// A stored cabinet of named files with the pattern contents; each entry is
// name, size, attributes.
struct Member {
    // Cabinet-style name; backslashes separate levels and the extractor turns them into '/' on
    // disk.
    std::string name;
    uint32_t size;
    // Cabinet attribute bits as stored in the file entry; the sink turns them into permissions, as
    // the file sink tests check.
    uint16_t attribs;
};

// Places all members in a single folder whose stream is their data laid end to end. Each file
// starts where the previous one ended, so kFourFiles gives offsets 0, 100, 5100 and 5110 in a
// 5130-byte stream.
Bytes StoredCabinet(const std::vector<Member> &members) {
    RawCabinet cab;
    Bytes stream;
    for (const Member &m : members) {
        RawFile f;
        f.name = m.name;
        f.cbFile = m.size;
        f.uoffFolderStart = uint32_t(stream.size());
        f.attribs = m.attribs;
        f.date = kOldDate;
        f.time = kOldTime;
        // The pattern is seeded with the low byte of the file's offset. The file at offset 100 is
        // therefore Pattern(5000, 100), which is exactly what PatternText(5000, 100) rebuilds
        // later.
        Bytes data = Pattern(m.size, uint8_t(stream.size()));
        stream.insert(stream.end(), data.begin(), data.end());
        cab.files.push_back(f);
    }
    RawFolder folder;
    // Splits the stream into stored blocks of at most 32768 bytes. The 5130 bytes of kFourFiles
    // fit in one block, and a stream of 70000 bytes would give blocks of 32768, 32768 and 4464.
    for (size_t at = 0; at < stream.size(); at += 32768) {
        size_t n = std::min<size_t>(32768, stream.size() - at);
        folder.blocks.push_back(StoredBlock(Bytes(stream.begin() + long(at), stream.begin() + long(at + n))));
    }
    cab.folders.push_back(folder);
    return Serialize(cab);
}

// Expected contents as text. `offset` is cut to its low byte in the same way StoredCabinet seeds
// each file.
std::string PatternText(uint32_t size, size_t offset) {
    Bytes b = Pattern(size, uint8_t(offset));
    return std::string(b.begin(), b.end());
}

// umask can only be read by setting it, so it is set to 0 and the old mask is put back at once. A
// mask of 022 turns the default 0666 into 0644.
mode_t GetUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A payload worth threads: 10 MiB in 40 stored folders of four files of
// 64 KiB, "fNN\\gK.bin" with the pattern of their offset in the folder.
// In folder `damaged` a block of the third file has a wrong checksum; the
// folder `linkIn` ends with a symbolic link "fNN\\link" -> "g0.bin", the
// one file the worker copies itself (its target, through CrtWrite).
constexpr int kFoldersWorthThreads = 40;
// 4 files of 65536 bytes per folder, times 40 folders, give 10485760 bytes, which is the 10 MiB of
// the payload.
constexpr uint32_t kFileOfThreads = 65536;

// Each folder has its own 262144-byte stream seeded with the folder number, which makes eight full
// blocks. The link's six target bytes add a ninth block of 6 bytes in folder `linkIn`.
Bytes PayloadWorthThreads(int damaged = -1, int linkIn = -1) {
    RawCabinet cab;
    for (int folder = 0; folder < kFoldersWorthThreads; folder++) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "f%02d\\", folder);
        Bytes stream = Pattern(4 * kFileOfThreads, uint8_t(folder));
        // The entries are name, size, offset in the folder, folder index, date, time and
        // attributes. File k starts at k * 65536.
        for (uint32_t k = 0; k < 4; k++)
            cab.files.push_back({prefix + std::string("g") + std::to_string(k) + ".bin", kFileOfThreads,
                                 k * kFileOfThreads, uint16_t(folder), kOldDate, kOldTime, 0x20});
        if (folder == linkIn) {
            // The link's size of 6 is the length of "g0.bin". Its offset is 262144, the stream
            // size before the target is appended.
            cab.files.push_back({prefix + std::string("link"), 6, uint32_t(stream.size()), uint16_t(folder), kOldDate,
                                 kOldTime, CAB_ATTR_LINK | 0x20});
            const std::string target = "g0.bin";
            stream.insert(stream.end(), target.begin(), target.end());
        }
        RawFolder f;
        for (size_t at = 0; at < stream.size(); at += 32768) {
            const size_t n = std::min<size_t>(32768, stream.size() - at);
            f.blocks.push_back(StoredBlock(Bytes(stream.begin() + long(at), stream.begin() + long(at + n))));
        }
        // Block 5 covers bytes 163840 to 196607, which lies inside the third file g2.bin (bytes
        // 131072 to 196607). The failure therefore lands after g0 and g1 of that folder have been
        // written.
        if (folder == damaged) f.blocks[5].csumXor = 1;
        cab.folders.push_back(f);
    }
    return Serialize(cab);
}

// The entries of the first `folders` folders of PayloadWorthThreads as
// Tree() lists them, and the first `files` files of the next one.
std::vector<std::string> TreeOfThreads(int folders, int files = 0) {
    std::vector<std::string> entries;
    // The loop runs one past `folders` to reach the partial folder, and stops at the last real
    // folder so that TreeOfThreads(40) ends at f39.
    for (int folder = 0; folder <= folders && folder < kFoldersWorthThreads; folder++) {
        const int count = folder < folders ? 4 : files;
        // A partial folder with no files adds nothing, not even its directory entry, matching a
        // run that never reached it.
        if (!count) continue;
        char dir[8];
        std::snprintf(dir, sizeof dir, "f%02d/", folder);
        entries.push_back(dir);
        for (int k = 0; k < count; k++) entries.push_back(dir + std::string("g") + std::to_string(k) + ".bin");
    }
    // Sorted in the same way as Tree, so the two vectors can be compared directly.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Stored in this order at offsets 0, 100, 5100 and 5110. The read-only bit 0x01 of a.txt, the bits
// 0x26 of hidden.txt and the 0x40 of tool.sh are what FilesGetDirectoriesTimesAndPermissions
// checks.
const std::vector<Member> kFourFiles = {
    {"setup.exe", 100, 0x20},
    {"sub\\dir\\a.txt", 5000, 0x21},
    {"hidden.txt", 10, 0x26},
    {"tool.sh", 20, 0x60},
};

// Each test runs against a fresh private directory. TMPDIR points into it, so anything the run
// makes in the temporary directory shows up in Tree(temp_). Loops call TearDown and then SetUp to
// give every row the same fresh state.
class SfxRun : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place and makes the directory with mode 0700.
        char pattern[] = "/tmp/sfx-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        temp_ = root_ + "/tmp";
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        // The previous TMPDIR is recorded so that TearDown can restore it, or unset it if there
        // was none.
        const char *old = std::getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        if (old) oldTmpdir_ = old;
        // The run proposes its temporary target from TMPDIR, so pointing TMPDIR here keeps the
        // test's files away from the real temporary directory.
        setenv("TMPDIR", temp_.c_str(), 1);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        // The scripted platform and front end are installed before the globals are reset and the
        // overlay is set. Their counters and flags start at zero for every test and every table
        // row.
        script_ = ScriptedPlatformInstall();
        user_ = ScriptedFrontEndState();
        // Clears g_sfx, so that a target directory, options or language left by an earlier run in
        // the same test do not carry over.
        SfxResetGlobals();
        // Default setup: run "setup.exe", no option letters, no requirement, and the four-file
        // cabinet.
        Configure("setup.exe", "", "", StoredCabinet(kFourFiles));
    }

    // Undoes SetUp in reverse order. The directory is changed back before RemoveAll because
    // several tests chdir into directories below root_.
    void TearDown() override {
        ScriptedPlatformRemove();
        // The overlay points into this fixture's members, so it is cleared together with the
        // scripted platform.
        PlatformSetOverlay(nullptr);
        if (hadTmpdir_) setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        else unsetenv("TMPDIR");
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
        RemoveAll(root_);
    }

    // Strings 4000 to 4002 for every language (empty removes one) and the
    // payload.
    void Configure(const std::string &run, const std::string &letters, const std::string &requirement,
                   const Bytes &payload) {
        // The overlay stores pointers into strings_ and payload_ and not into the arguments.
        // Copying them into members first keeps those pointers valid for the whole run, including
        // when a row passes payload_ itself back in.
        strings_[0] = run;
        strings_[1] = letters;
        strings_[2] = requirement;
        payload_ = payload;
        SfxOverlay overlay{};
        // An empty payload is given as a null pointer with size 0, which is the "no payload" row
        // of the failure table.
        overlay.payload = payload_.empty() ? nullptr : payload_.data();
        overlay.payloadSize = payload_.size();
        // Strings 4000, 4001 and 4002 hold the program to run, the option letters and the
        // requirement, and each is set for all languages at once.
        for (uint16_t i = 0; i < 3; i++)
            overlay.strings[overlay.stringCount++] = {uint16_t(4000 + i), OVERLAY_ALL_LANGUAGES,
                                                      uint16_t(strings_[i].size()), strings_[i].data()};
        PlatformSetOverlay(&overlay);
    }

    // The user types this target and confirms.
    void TypeTarget(const std::string &dir) {
        user_->typeTarget = 1;
        // snprintf cuts a target that is too long at the buffer size and always terminates it.
        std::snprintf(user_->targetText, sizeof user_->targetText, "%s", dir.c_str());
    }

    // SfxMain runs the whole sequence against the scripted platform and returns the exit status.
    int Run() { return SfxMain(GetModuleHandleA(nullptr)); }

    std::string Message(unsigned i) const { return user_->messages[i]; }

    // The payload is read in place: the temporary directory never holds
    // more than the target directory made there.
    void ExpectNothingButTheTargetInTemp() const {
        // When the target lies in temp_, every entry there must begin with the target's path
        // relative to temp_ plus '/'. For a target temp_/tmp1234.tmp that prefix is
        // "tmp1234.tmp/". When the target lies elsewhere, any entry in temp_ at all fails.
        std::string target = g_sfx.targetDir;
        bool inTemp = target.rfind(temp_ + "/", 0) == 0;
        std::string top = inTemp ? target.substr(temp_.size() + 1) + "/" : "";
        for (const std::string &entry : Tree(temp_))
            EXPECT_TRUE(inTemp && entry.rfind(top, 0) == 0) << entry;
    }

    // root_ is the private directory, temp_ is the TMPDIR inside it, and cwd_ is the directory to
    // return to.
    std::string root_, temp_, cwd_, oldTmpdir_;
    bool hadTmpdir_ = false;
    std::string strings_[3];
    Bytes payload_;
    // Both pointers come from the scripted support in SetUp and are replaced on every SetUp.
    ScriptedPlatform *script_ = nullptr;
    ScriptedFrontEnd *user_ = nullptr;
};

// ---------------------------------------------------------------------------
// The run as a whole.

TEST_F(SfxRun, TemporaryTargetIsExtractedRunAndRemoved) {
    // The default setup gives a run program and no letters, so no dialog asks for a target and the
    // files go to a fresh temporary directory.
    EXPECT_EQ(Run(), 0);
    // 7 is the value OptionsTable expects for a run program with no letters, the case that runs,
    // waits and deletes.
    EXPECT_EQ(g_sfx.options, 7u);
    EXPECT_EQ(script_->launches, 1u);
    EXPECT_STREQ(script_->launchFile, "setup.exe");
    EXPECT_TRUE(script_->launchParametersNull);
    EXPECT_EQ(script_->waits, 1u);
    // Launched from the target directory, a fresh "tmpXXXX.tmp" in TMPDIR.
    std::string target = g_sfx.targetDir;
    // rfind(x, 0) == 0 tests for a prefix: the target must be named "tmp..." directly in temp_.
    EXPECT_EQ(target.rfind(temp_ + "/tmp", 0), 0u) << target;
    EXPECT_EQ(target.substr(target.size() - 4), ".tmp");
    EXPECT_EQ(script_->launchDirectory, target);
    EXPECT_EQ(script_->currentDirectoryAtLaunch, target);
    // The current directory is restored; nothing is left behind.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(cwd_, cwd);
    // The extracted tree is removed through a single delete call on exactly the target directory.
    EXPECT_EQ(script_->deletes, 1u);
    EXPECT_EQ(script_->deletePath, target);
    EXPECT_STREQ(script_->deleteTitle, "Deleting temporary files ...");
    EXPECT_EQ(script_->deleteFlags, 0x110);
    // After the delete, neither the target nor the temporary cabinet file is left in TMPDIR.
    EXPECT_TRUE(Tree(temp_).empty());
    EXPECT_EQ(user_->messageBoxes, 0u);
    EXPECT_EQ(user_->progressShown, 1u);
}

// Each row of the failure table: what the user sees and what stays behind.
TEST_F(SfxRun, FailureTable) {
    // `script` adjusts the fixture for one failure, `message` is the text of the single error box,
    // and `status` is the exit code.
    struct Row {
        const char *what;
        void (*script)(SfxRun &);
        const char *message;   // null: no message box
        bool launched;
        int status;
    };
    const Row rows[] = {
        {"requirement fails", [](SfxRun &t) { t.Configure("setup.exe", "", "Win95", t.payload_); },
         "Wrong operating system or operating system version for this application", false, 1},
        {"temporary path fails", [](SfxRun &t) { t.script_->tempPathFails = 1; }, "Permission denied", false, 1},
        {"temporary path too long", [](SfxRun &t) { t.script_->tempPathTooLong = 1; }, "File name too long", false, 1},
        {"temporary name fails", [](SfxRun &t) { t.script_->tempFileNameFailsAt = 1; }, "Permission denied", false,
         1},
        {"temporary directory cannot be made", [](SfxRun &t) { t.script_->createDirectoryFails = 1; },
         "Permission denied", false, 1},
        {"target dialog cancelled",
         [](SfxRun &t) {
             // An empty run string makes the target dialog appear, so there is a dialog to cancel
             // or refuse.
             t.Configure("", "", "", t.payload_);
             t.user_->targetAction = SCRIPTED_TARGET_CANCEL;
         },
         nullptr, false, SFX_EXIT_CANCELLED},
        {"target dialog not shown",
         [](SfxRun &t) {
             t.Configure("", "", "", t.payload_);
             t.user_->targetAction = SCRIPTED_TARGET_REFUSE;
         },
         "installer: no terminal or display to ask where to extract the files; give the target directory with "
         "--target=DIR",
         false, 1},
        {"extraction fails", [](SfxRun &t) { t.Configure("setup.exe", "", "", Bytes{'M', 'S', 'C', 'F', 1, 2}); },
         "Extracting files failed!", false, 1},
        {"no payload", [](SfxRun &t) { t.Configure("setup.exe", "", "", Bytes{}); }, "Extracting files failed!",
         false, 1},
        {"program cannot be launched", [](SfxRun &t) { t.script_->launchFails = 1; },
         "setup.exe: No such file or directory", true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh SetUp. The first pass also discards the fixture's own
        // SetUp.
        TearDown();
        SetUp();
        // Failures scripted by a row report EACCES, which appears as "Permission denied". The
        // too-long and launch rows show their own texts, so those come from other errors.
        script_->failureError = EACCES;
        row.script(*this);
        // Only the launch-failure row gets past extraction. Every other row stops before anything
        // is run.
        EXPECT_EQ(Run(), row.status);
        if (row.message) {
            ASSERT_EQ(user_->messageBoxes, 1u);
            EXPECT_EQ(Message(0), row.message);
            EXPECT_EQ(user_->messageTypes[0], MB_ICONERROR);
        } else {
            EXPECT_EQ(user_->messageBoxes, 0u);
        }
        EXPECT_EQ(script_->launches, row.launched ? 1u : 0u);
        // With a temporary target, everything made is gone again.
        EXPECT_TRUE(Tree(temp_).empty()) << ::testing::PrintToString(Tree(temp_));
    }
}

// Two good files, then a third in a block whose checksum is wrong.
std::vector<uint8_t> ThirdFileBroken(const char *first, const char *second) {
    // One folder with two 300-byte blocks. a.txt (100 bytes at 0) and b.txt (200 bytes at 100)
    // both lie in the good first block, and c.txt (300 bytes at 300) lies wholly in the bad second
    // one.
    RawCabinet cab;
    RawFolder folder;
    folder.blocks.push_back(StoredBlock(Pattern(300)));
    RawBlock bad = StoredBlock(Pattern(300, 7));
    bad.csumXor = 1;
    folder.blocks.push_back(bad);
    cab.folders.push_back(folder);
    // The entries are name, size, offset in the folder and folder index. The other fields keep
    // their defaults.
    cab.files = {{first, 100, 0, 0}, {second, 200, 100, 0}, {"c.txt", 300, 300, 0}};
    return Serialize(cab);
}

TEST_F(SfxRun, FailedExtractionWithKeptFilesLeavesTargetButNotCabinetFile) {
    // The letter "k" keeps the files, so a failure leaves the temporary target in place instead of
    // deleting it.
    Configure("setup.exe", "k", "", ThirdFileBroken("a.txt", "b.txt"));
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Extracting files failed!");
    // The error box is owned by the dialog, not by the desktop.
    EXPECT_TRUE(user_->messageOwnerIsDialog[0]);
    EXPECT_EQ(script_->launches, 0u);
    EXPECT_EQ(script_->deletes, 0u);
    std::string dir = std::string(g_sfx.targetDir).substr(temp_.size() + 1);
    std::vector<std::string> tree = Tree(temp_);
    // The target with a and b; nothing of the broken c stays.
    ASSERT_EQ(tree.size(), 3u) << ::testing::PrintToString(tree);
    EXPECT_EQ(tree[0], dir + "/");
    // b.txt holds bytes 100 to 299 of the first block's pattern.
    EXPECT_EQ(ReadAll(std::string(g_sfx.targetDir) + "/b.txt"), PatternText(300, 0).substr(100));
}

// A failed extraction into a target it had to make removes the levels it
// made, with what it put there; a target that was there keeps its earlier
// files and the complete new ones, and no partial one.
TEST_F(SfxRun, FailedExtractionRemovesTheTargetLevelsItMade) {
    // `gone` is the first level the run had to create, and `left` is the sorted listing of
    // root_/existing after the failure.
    struct Row {
        const char *typed;                 // below root_
        const char *gone;                  // made by the run and removed again
        std::vector<std::string> left;     // in root_/existing afterwards
    } rows[] = {
        {"/made/deeper", "/made", {"mine.txt"}},
        {"/existing", "", {"a.txt", "mine.txt", "sub/", "sub/b.txt"}},
        {"/existing/new/level", "/existing/new", {"mine.txt"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        TearDown();
        SetUp();
        const std::string existing = root_ + "/existing";
        // This directory and the user's file in it exist before the run, in every row.
        ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
        WriteAll(existing + "/mine.txt", "mine\n");
        // An empty run string and no letters make the dialog ask, and the typed target is then
        // kept, apart from what the failure cleans up.
        Configure("", "", "", ThirdFileBroken("a.txt", "sub\\b.txt"));
        TypeTarget(root_ + row.typed);
        EXPECT_EQ(Run(), SFX_EXIT_FAILED);
        ASSERT_EQ(user_->messageBoxes, 1u);
        // The row whose target already existed has no created level to check, so its empty `gone`
        // is skipped.
        if (*row.gone) {
            EXPECT_EQ(access((root_ + row.gone).c_str(), F_OK), -1) << row.gone;
        }
        EXPECT_EQ(Tree(existing), row.left);
    }
}

// ---------------------------------------------------------------------------
// Options and requirement.

TEST_F(SfxRun, OptionsTable) {
    // `asked` is whether the target dialog was shown. `launched`, `waited` and `deleted` count the
    // program start, the wait for it and the removal of the temporary tree.
    struct Row {
        const char *run, *letters;
        SfxOptions options;
        bool asked, launched, waited, deleted;
    };
    // Letters are read case-insensitively and unknown ones are ignored: "K" and "xk!" both give 5,
    // "Qk" gives 1, and "abc" leaves 7. Without a run program the letters do not matter and the
    // options stay 0.
    const Row rows[] = {
        {"", "", 0, true, false, false, false},
        {"", "kq", 0, true, false, false, false},
        {"setup.exe", "", 7, false, true, true, true},
        // The program is waited for even when the files are kept.
        {"setup.exe", "K", 5, false, true, true, false},
        {"setup.exe", "xk!", 5, false, true, true, false},
        {"setup.exe", "q", 1, true, true, true, false},
        {"setup.exe", "Qk", 1, true, true, true, false},
        {"setup.exe", "abc", 7, false, true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.run) + " / " + row.letters);
        TearDown();
        SetUp();
        Configure(row.run, row.letters, "", payload_);
        // Neither level exists yet, so a run that asks must create both.
        std::string target = root_ + "/chosen/place";
        TypeTarget(target);
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(g_sfx.options, row.options);
        // 2000 is the progress dialog, as MessagesOutsideTheProtocolEndTheDialog shows by opening
        // it directly. A run that asks shows the target dialog first, so it has two dialogs and
        // ends on 2000.
        EXPECT_EQ(user_->lastDialogId == 2000 && user_->dialogsShown == 2, row.asked);
        EXPECT_EQ(script_->launches, row.launched ? 1u : 0u);
        EXPECT_EQ(script_->waits, row.waited ? 1u : 0u);
        EXPECT_EQ(script_->deletes, row.deleted ? 1u : 0u);
        if (row.asked) {
            // The chosen directory, every level made, keeps the files.
            EXPECT_EQ(std::string(g_sfx.targetDir), target);
            EXPECT_EQ(ReadAll(target + "/setup.exe"), PatternText(100, 0));
        }
        // Runs that ask extract under root_, so TMPDIR must stay empty for them. The others may
        // only hold their own temporary target there.
        ExpectNothingButTheTargetInTemp();
    }
}

TEST_F(SfxRun, RequirementTable) {
    // The 9x bit marks the 9x family, and the low number is the major version.
    constexpr DWORD kNt10 = 10, kNt4 = 4, k9x4 = PLATFORM_VERSION_9X_BIT | 4, k9x3 = PLATFORM_VERSION_9X_BIT | 3;
    struct Row {
        DWORD version;
        const char *text;
        bool refuses;
    };
    // "Win95" is refused on any NT version, whatever its case. "WinNT" is refused only on 9x
    // version 4. Texts with a trailing blank, unknown texts and the empty text never refuse, and
    // 9x version 3 accepts both names.
    const Row rows[] = {
        {kNt10, "Win95", true},  {kNt10, "win95", true},  {kNt4, "WIN95", true},   {kNt10, "WinNT", false},
        {k9x4, "WinNT", true},   {k9x4, "winnt", true},   {k9x4, "WinNT ", false}, {k9x4, "Win95", false},
        {k9x3, "WinNT", false},  {k9x3, "Win95", false},  {kNt10, "Win95 ", false}, {kNt10, "Linux", false},
        {kNt10, "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.version) + " '" + row.text + "'");
        TearDown();
        SetUp();
        script_->version = row.version;
        Configure("", "", row.text, payload_);
        // Cancelling the target dialog ends the run right after the check, so a refusal (failed,
        // no dialog) and a pass (cancelled, one dialog) show in the exit status.
        user_->targetAction = SCRIPTED_TARGET_CANCEL;
        EXPECT_EQ(Run(), row.refuses ? SFX_EXIT_FAILED : SFX_EXIT_CANCELLED);
        if (row.refuses) {
            ASSERT_EQ(user_->messageBoxes, 1u);
            EXPECT_EQ(Message(0), "Wrong operating system or operating system version for this application");
            // A refusal comes before any dialog is shown.
            EXPECT_EQ(user_->dialogsShown, 0u);
        } else {
            EXPECT_EQ(user_->messageBoxes, 0u);
            EXPECT_EQ(user_->dialogsShown, 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// Language.

TEST_F(SfxRun, UserLanguageMatchesDialogLanguages) {
    struct Row {
        LANGID user, chosen;
    };
    // An exact match is kept (0x0407). Otherwise a listed language with the same primary language
    // is taken: 0x0807 becomes 0x0407, 0x0C0A becomes 0x000A and 0x0C0C becomes 0x040C. With no
    // such language, as for 0x0411 or 0x0000, the result is 0x0409.
    const Row rows[] = {{0x0407, 0x0407}, {0x0C0A, 0x000A}, {0x0807, 0x0407}, {0x0814, 0x0414}, {0x0411, 0x0409},
                        {0x0409, 0x0409}, {0x0C0C, 0x040C}, {0x0413, 0x0413}, {0x0000, 0x0409}};
    for (const Row &row : rows) {
        script_->userUiLanguage = row.user;
        EXPECT_EQ(ChooseUiLanguage(2000), row.chosen) << std::hex << row.user;
    }
    // The dialog's languages are in ascending order and end with a 0 terminator.
    const LANGID expected[] = {0x000A, 0x0406, 0x0407, 0x0409, 0x040B, 0x040C, 0x0410, 0x0413, 0x0414, 0};
    const LANGID *list = EnumDialogLanguages(2000);
    // Ten entries are read, so the terminator is checked as well.
    for (size_t i = 0; i < 10; i++) EXPECT_EQ(list[i], expected[i]) << i;
    // A dialog id that does not exist gives a list that is empty from the start.
    EXPECT_EQ(EnumDialogLanguages(4242)[0], 0);
}

TEST_F(SfxRun, LanguageFallsBackWithoutTheLookup) {
    // Each missing piece in turn makes the lookup fall back to 0x0409, and the scripted language
    // is returned again once both are present.
    script_->userUiLanguage = 0x0407;
    script_->noUiLanguageFunction = 1;
    EXPECT_EQ(GetUserUiLanguage(), 0x0409);
    script_->noUiLanguageFunction = 0;
    script_->noKernelLibrary = 1;
    EXPECT_EQ(GetUserUiLanguage(), 0x0409);
    script_->noKernelLibrary = 0;
    EXPECT_EQ(GetUserUiLanguage(), 0x0407);
    // On the default scripted version the language comes from the lookup function only; the
    // registry is never opened.
    EXPECT_EQ(script_->registryOpens, 0u);
}

// Fills one scripted registry value. `size` 0 means the string length plus its NUL. A given size
// overrides that, so a value can be stored without its terminator. The copy is capped at the size
// of the data buffer.
void SetRegistryText(ScriptedRegistryValue &v, HKEY root, const char *key, const char *name, const char *text,
                     DWORD type = REG_SZ, DWORD size = 0) {
    v.root = root;
    v.subKey = key;
    v.valueName = name;
    v.type = type;
    v.size = size ? size : DWORD(std::strlen(text) + 1);
    std::memcpy(v.data, text, std::min<size_t>(sizeof v.data, std::strlen(text) + 1));
}

TEST_F(SfxRun, Nt4ReadsTheDefaultUsersLocale) {
    const char *kKey = ".DEFAULT\\Control Panel\\International";
    script_->version = 4;
    // The value is read as hexadecimal, so "00000406" gives the language 0x0406.
    SetRegistryText(script_->registry[script_->registryCount++], HKEY_USERS, kKey, "Locale", "00000406");
    EXPECT_EQ(GetUserUiLanguage(), 0x0406);
    EXPECT_EQ(ChooseUiLanguage(2000), 0x0406);
    EXPECT_STREQ(script_->registryKeysOpened[0], kKey);
    EXPECT_STREQ(script_->registryValuesRead[0], "Locale");

    struct Row {
        const char *text;
        DWORD type, size;
        LANGID expected;
    };
    const Row rows[] = {
        {"0x407", REG_SZ, 0, 0x0407},           // the conversion takes a 0x prefix
        {"  40c", REG_SZ, 0, 0x040C},           // and leading blanks
        {"nothing", REG_SZ, 0, 0},              // no digits: 0, which matches nothing
        {"00000407", 4, 0, 0x0409},             // not REG_SZ
        {"0000040700000000000", REG_SZ, 0, 0x0409},   // does not fit in 16 bytes
        {"000000000000040C", REG_SZ, 16, 0x040C},     // 16 bytes without NUL: read no further
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // Entry 0 is overwritten for each row, so every lookup sees only that row's value.
        SetRegistryText(script_->registry[0], HKEY_USERS, kKey, "Locale", row.text, row.type, row.size);
        EXPECT_EQ(GetUserUiLanguage(), row.expected);
    }
    // The last row left "000000000000040C" in the registry, so the choice is 0x040C.
    EXPECT_EQ(ChooseUiLanguage(2000), 0x040C);
}

TEST_F(SfxRun, Windows9xReadsTheResourceLocaleKey) {
    script_->version = PLATFORM_VERSION_9X_BIT | 4;
    // A null value name stands for the key's default value, which the script records as
    // "(default)".
    SetRegistryText(script_->registry[script_->registryCount++], HKEY_CURRENT_USER,
                    "Control Panel\\Desktop\\ResourceLocale", nullptr, "00000413");
    SetRegistryText(script_->registry[script_->registryCount++], HKEY_USERS, ".DEFAULT\\Control Panel\\International",
                    "Locale", "00000407");
    EXPECT_EQ(GetUserUiLanguage(), 0x0413);
    EXPECT_STREQ(script_->registryKeysOpened[0], "Control Panel\\Desktop\\ResourceLocale");
    EXPECT_STREQ(script_->registryValuesRead[0], "(default)");
    // Only one read happens: the ResourceLocale value is found, so the .DEFAULT Locale entry,
    // which holds a different language, is never consulted.
    EXPECT_EQ(script_->registryReads, 1u);
    // On the 9x family the thread locale is left alone.
    Configure("", "", "", payload_);
    user_->targetAction = SCRIPTED_TARGET_CANCEL;
    Run();
    EXPECT_EQ(g_sfx.uiLanguage, 0x0413);
    EXPECT_EQ(script_->threadLocaleCalls, 0u);
}

TEST_F(SfxRun, ChosenLanguageSelectsTextsOnBothThreads) {
    script_->userUiLanguage = 0x0807;   // German (Switzerland)
    // Four bytes that are not a cabinet make the extraction fail, so an error box in the chosen
    // language appears.
    Configure("setup.exe", "", "", Bytes{'n', 'o', 'p', 'e'});
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    // 0x0807 is mapped to 0x0407, as in the table of UserLanguageMatchesDialogLanguages.
    EXPECT_EQ(g_sfx.uiLanguage, 0x0407);
    EXPECT_EQ(script_->lastThreadLocale, 0x0407u);
    EXPECT_GE(script_->threadLocaleCalls, 2u);   // the main thread and the worker
    EXPECT_STREQ(user_->title, "Dekomprimierung ...");
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Das Dekomprieren der Dateien ist fehlgeschlagen!");

    TearDown();
    SetUp();
    script_->userUiLanguage = 0x0C0A;
    // 0x0C0A selects 0x000A, and this time the run stops at the target dialog so that its title
    // can be checked.
    Configure("", "", "", payload_);
    user_->targetAction = SCRIPTED_TARGET_CANCEL;
    Run();
    EXPECT_STREQ(user_->title, "Archivo de autodescompresi\xF3n");
}

TEST_F(SfxRun, LanguageListStopsAtCapacity) {
    // `cursor` is the write position that the callback advances for each language it accepts. The
    // list starts empty.
    LANGID *cursor = g_sfx.dialogLanguages;
    g_sfx.dialogLanguages[0] = 0;
    int accepted = 0;
    // Ids 1 to 300 are offered. The summed return values show how many were taken.
    for (int i = 0; i < 300; i++)
        accepted += AddLanguageProc(nullptr, nullptr, nullptr, WORD(i + 1), reinterpret_cast<LONG_PTR>(&cursor));
    EXPECT_EQ(accepted, 255);
    // The 255th slot holds id 255, the slot after it stays 0 as the terminator, and the cursor
    // stops there for every id after that.
    EXPECT_EQ(g_sfx.dialogLanguages[254], 255);
    EXPECT_EQ(g_sfx.dialogLanguages[255], 0);
    EXPECT_EQ(cursor, &g_sfx.dialogLanguages[255]);
}

// ---------------------------------------------------------------------------
// Target dialog.

TEST_F(SfxRun, TargetDialogProposesTemporaryDirectoryAndKeepsTheChoice) {
    // The scripted user confirms the proposal unchanged unless a row types or browses.
    Configure("", "", "", payload_);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(std::string(user_->proposal), temp_ + "/");
    EXPECT_EQ(std::string(g_sfx.targetDir), temp_ + "/");   // confirmed unchanged, separator and all
    // Both the target dialog and the progress dialog are placed at 32, 32.
    EXPECT_EQ(user_->x, 32);
    EXPECT_EQ(user_->y, 32);
    EXPECT_STREQ(user_->targetTitle, "Self-Extracting Archive");
    // Extracted into the temporary directory itself and kept; the cabinet
    // temporary file is gone.
    std::vector<std::string> tree = Tree(temp_);
    // Extracted straight into TMPDIR with no "tmp" subdirectory. The files are kept because a
    // target chosen in the dialog is not deleted.
    EXPECT_EQ(tree, (std::vector<std::string>{"hidden.txt", "setup.exe", "sub/", "sub/dir/", "sub/dir/a.txt",
                                              "tool.sh"}));
}

TEST_F(SfxRun, BrowsedFolderReplacesTheField) {
    Configure("", "", "", payload_);
    // The user presses browse before confirming. browseResult 1 makes the picker return
    // browsePath.
    user_->browseFirst = 1;
    user_->browseResult = 1;
    // With the trailing '/', the file names are joined without a second separator, so picked +
    // "setup.exe" is the extracted file.
    std::string picked = root_ + "/picked/";
    std::snprintf(user_->browsePath, sizeof user_->browsePath, "%s", picked.c_str());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(user_->browses, 1u);
    EXPECT_STREQ(user_->browseTitle, "Please select target directory:");
    EXPECT_EQ(std::string(g_sfx.targetDir), picked);
    EXPECT_EQ(ReadAll(picked + "setup.exe"), PatternText(100, 0));

    TearDown();
    SetUp();
    Configure("", "", "", payload_);
    // browseResult stays 0, so the picker reports a cancel and the field keeps the temporary
    // directory.
    user_->browseFirst = 1;   // the picker is cancelled: the proposal stays
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(std::string(g_sfx.targetDir), temp_ + "/");
}

TEST_F(SfxRun, TargetCloseBoxIsCancel) {
    Configure("", "", "", payload_);
    user_->targetAction = SCRIPTED_TARGET_CLOSE;
    EXPECT_EQ(Run(), SFX_EXIT_CANCELLED);
    EXPECT_EQ(user_->dialogsShown, 1u);
    // A cancelled dialog leaves no target set and creates nothing in TMPDIR.
    EXPECT_STREQ(g_sfx.targetDir, "");
    EXPECT_TRUE(Tree(temp_).empty());
}

// ---------------------------------------------------------------------------
// Progress dialog and worker protocol.

// The dialog shows names as its timer comes, not each one; whatever it
// showed on the way, it ends with the last file and the final count.
TEST_F(SfxRun, ProgressShowsTheRangeAndEndsWithTheLastFileAndTheCount) {
    // "k" keeps the files, so the run both launches the program and leaves the tree.
    Configure("setup.exe", "k", "", payload_);
    EXPECT_EQ(Run(), 0);
    // The range is the number of files in the cabinet, 4 for kFourFiles, and the final position
    // equals it.
    EXPECT_EQ(user_->rangeMax, 4);
    EXPECT_EQ(user_->lastPosition, 4);
    EXPECT_EQ(user_->rangeAtFirstName, 4);   // the count, posted first, came first
    EXPECT_TRUE(user_->animationPlaying);
    EXPECT_EQ(user_->animationFrames, 32u);
    EXPECT_GE(user_->fileNames, 1u);
    EXPECT_STREQ(user_->lastStatus, "Extracting: tool.sh");
    EXPECT_STREQ(user_->title, "Extracting Files ...");
    EXPECT_EQ(user_->x, 32);
    EXPECT_EQ(user_->y, 32);
    EXPECT_EQ(script_->launches, 1u);
}

TEST_F(SfxRun, CabinetWithoutFiles) {
    // A cabinet with no folders and no files still has a valid header, so the extraction succeeds
    // with nothing to write.
    RawCabinet empty;
    Configure("setup.exe", "k", "", Serialize(empty));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(user_->rangeMax, 0);
    EXPECT_EQ(user_->fileNames, 0u);
    EXPECT_EQ(user_->messageBoxes, 0u);
    EXPECT_EQ(script_->launches, 1u);   // the copy succeeded
}

TEST_F(SfxRun, CancelAndCloseBox) {
    // `beforeWorker` cancels before the worker starts, `cancelAt` and `closeAt` name the write
    // during which Cancel or the close box is pressed, and `presses` is how often Cancel is
    // pressed.
    struct Row {
        const char *what;
        int beforeWorker;
        unsigned cancelAt, closeAt, presses;
        std::vector<std::string> files;   // what was extracted
        bool launched;
    };
    // Cancel pressed while a file is written (each of these is one write)
    // reaches it at once: it is dropped, and nothing after it is begun.
    const Row rows[] = {
        {"cancel before the worker starts", 1, 0, 0, 1, {}, false},
        {"cancel at the second file", 0, 2, 0, 1, {"setup.exe", "sub/", "sub/dir/"}, false},
        {"cancel twice", 0, 2, 0, 2, {"setup.exe", "sub/", "sub/dir/"}, false},
        {"close box at the first file", 0, 0, 1, 1, {}, false},
        {"cancel during the last file", 0, 4, 0, 1, {"hidden.txt", "setup.exe", "sub/", "sub/dir/", "sub/dir/a.txt"},
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        Configure("setup.exe", "k", "", payload_);
        script_->cancelBeforeWorker = row.beforeWorker;
        user_->cancelAtWrite = row.cancelAt;
        user_->closeAtWrite = row.closeAt;
        user_->cancelPresses = row.presses;
        // Every row ends as a cancellation, including a second press of Cancel and the close box.
        EXPECT_EQ(Run(), SFX_EXIT_CANCELLED);
        EXPECT_EQ(user_->messageBoxes, 0u);   // a cancelled run says nothing
        EXPECT_EQ(script_->launches, row.launched ? 1u : 0u);
        // When nothing was written the target may not exist; Tree then returns an empty list,
        // which matches {}.
        EXPECT_EQ(Tree(g_sfx.targetDir), row.files);
        ExpectNothingButTheTargetInTemp();
    }
}

// Folders decoded on other threads come out as one thread would place
// them: every byte, time and mode; nothing left under a temporary name; the
// last file and the count shown at the end. A damaged folder fails the
// whole extraction at the file one thread fails at, and nothing of the
// folders after it appears (their files waited unnamed).
TEST_F(SfxRun, ThreadsPlaceWhatOneThreadPlaces) {
    // 40 folders of four files each are enough to make the run use several threads, per the
    // comment above PayloadWorthThreads.
    Configure("setup.exe", "k", "", PayloadWorthThreads());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(user_->messageBoxes, 0u);
    const std::string dir = g_sfx.targetDir;
    EXPECT_EQ(Tree(dir), TreeOfThreads(kFoldersWorthThreads));
    // The first, a middle and the last folder are sampled, so files from early, middle and late
    // parts of the stream are all covered.
    for (int folder : {0, 17, 39}) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%02d/g3.bin", folder);
        struct stat st;
        ASSERT_EQ(stat((dir + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtime, OldTimeLocal());
        // Attribute 0x20 alone gives neither the read-only nor the execute change, so the mode is
        // 0666 under the umask.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~GetUmask());
        const Bytes pattern = Pattern(4 * kFileOfThreads, uint8_t(folder));
        // g3.bin is the last quarter of its folder's pattern, bytes 196608 to 262143.
        EXPECT_TRUE(ReadAll(dir + name) == std::string(pattern.begin() + 3 * kFileOfThreads, pattern.end())) << name;
    }
    // 4 * 40 = 160 files are counted, and the status shows the last file in stored order.
    EXPECT_EQ(user_->lastPosition, 4 * kFoldersWorthThreads);
    EXPECT_STREQ(user_->lastStatus, "Extracting: f39/g3.bin");

    TearDown();
    SetUp();
    // With folder 20 damaged, block 5 breaks g2.bin there. So folders 0 to 19 and g0 and g1 of f20
    // remain, and nothing from folders 21 to 39.
    Configure("setup.exe", "k", "", PayloadWorthThreads(20));
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Extracting files failed!");
    EXPECT_EQ(Tree(g_sfx.targetDir), TreeOfThreads(20, 2));
}

// A cancel reaches the threads too: before the worker begins nothing is
// written; pressed while the worker writes the link of folder 20, the
// files placed before it stay whole and nothing after them appears.
TEST_F(SfxRun, CancelWhileThreadsDecode) {
    const struct {
        const char *what;
        int beforeWorker;
        unsigned cancelAt;
        std::vector<std::string> files;
    } rows[] = {
        {"before the worker starts", 1, 0, {}},
        {"at the link of folder 20", 0, 1, TreeOfThreads(21)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // Undamaged payload with a link in folder 20, so the cancel lands on a known write.
        Configure("setup.exe", "k", "", PayloadWorthThreads(-1, 20));
        script_->cancelBeforeWorker = row.beforeWorker;
        user_->cancelAtWrite = row.cancelAt;
        EXPECT_EQ(Run(), SFX_EXIT_CANCELLED);
        EXPECT_EQ(user_->messageBoxes, 0u);
        EXPECT_EQ(Tree(g_sfx.targetDir), row.files);
        ExpectNothingButTheTargetInTemp();
    }
}

TEST_F(SfxRun, NotACabinetShowsTheSameFailure) {
    // Forty bytes of plain text that begin with no cabinet header.
    Bytes text = {'t', 'e', 'x', 't', ' ', 'f', 'i', 'l', 'e', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'b', 'i',
                  'n', 'e', 't', ' ', 'a', 't', ' ', 'a', 'l', 'l', '.', '.', '.', '.', '.', '.', '.', '.', '.', '.'};
    Bytes version = StoredCabinet(kFourFiles);
    // Byte 24 of the header is changed so that the cabinet is the same apart from its version.
    version[24] = 4;   // version 1.4
    for (const Bytes &payload : {text, version}) {
        TearDown();
        SetUp();
        Configure("setup.exe", "", "", payload);
        EXPECT_EQ(Run(), SFX_EXIT_FAILED);
        ASSERT_EQ(user_->messageBoxes, 1u);
        EXPECT_EQ(Message(0), "Extracting files failed!");
        EXPECT_EQ(script_->launches, 0u);
        // Both payloads are rejected before any file name reaches the dialog.
        EXPECT_EQ(user_->fileNames, 0u);
    }
}

TEST_F(SfxRun, WorkerThatCannotStartEndsTheDialog) {
    script_->createThreadFails = 1;
    // The thread failure reports EAGAIN, and the box shows that error's system text.
    script_->failureError = EAGAIN;
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Resource temporarily unavailable");
    EXPECT_EQ(script_->launches, 0u);
    // The temporary target made before the worker was started is removed again.
    EXPECT_TRUE(Tree(temp_).empty());
}

TEST_F(SfxRun, ProgressDialogThatCannotBeShownRunsNothing) {
    // The progress dialog refuses to open, and the run then ends with one error box and an empty
    // TMPDIR.
    user_->refuseProgress = 1;
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    EXPECT_EQ(script_->launches, 0u);
    EXPECT_EQ(user_->messageBoxes, 1u);
    EXPECT_TRUE(Tree(temp_).empty());
}

TEST_F(SfxRun, MessagesOutsideTheProtocolEndTheDialog) {
    // Any wParam other than 1 ends the dialog; only 0 shows a box.
    user_->refuseProgress = 0;
    // The overlay is set first. Resetting the globals afterwards clears only g_sfx, and the
    // instance handle is set as SfxMain would set it before opening dialogs.
    Configure("", "", "", payload_);
    SfxResetGlobals();
    g_sfx.instance = GetModuleHandleA(nullptr);
    struct Probe {
        static DWORD Worker(void *window) {
            // A worker that posts a progress message with wParam 7, outside the 0 and 1 the
            // protocol uses, and then ends.
            PostMessageA(static_cast<HWND>(window), WM_SFX_PROGRESS, 7, 1);
            return 0;
        }
        static INT_PTR Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
            // Probe takes over WM_INITDIALOG so that its own worker starts instead of the real
            // one, and records the window as the real dialog would. Every other message goes to
            // ProgressDlgProc.
            if (m == WM_INITDIALOG) {
                g_sfx.progressWindow = w;
                // The thread handle is closed at once because the test never waits on it; the
                // thread itself keeps running.
                CloseHandle(CreateThread(nullptr, 0, Worker, w, 0, nullptr));
                return TRUE;
            }
            return ProgressDlgProc(w, m, wp, lp);
        }
    };
    // The dialog is opened directly with id 2000. It must end with 0 after the stray message,
    // without the run sequence.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(2000), nullptr, Probe::Proc, 0), 0);
    EXPECT_EQ(user_->messageBoxes, 0u);
}

// ---------------------------------------------------------------------------
// File sink.

TEST_F(SfxRun, FilesGetDirectoriesTimesAndPermissions) {
    Configure("setup.exe", "k", "", payload_);
    EXPECT_EQ(Run(), 0);
    std::string dir = g_sfx.targetDir;
    // a.txt starts at offset 100 in the folder, so its content is Pattern(5000, 100).
    EXPECT_EQ(ReadAll(dir + "/sub/dir/a.txt"), PatternText(5000, 100));
    struct stat st;
    // Directories inside the temporary directory are private.
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The temporary target is made 0700 whatever the umask.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The stored local time, also on the read-only file.
    time_t expected = OldTimeLocal();
    // Every file gets the stored time, including a.txt, which is made read-only.
    for (const char *name : {"/setup.exe", "/sub/dir/a.txt", "/hidden.txt", "/tool.sh"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(stat((dir + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, expected);
    }
    ASSERT_EQ(stat((dir + "/sub/dir/a.txt").c_str(), &st), 0);
    // Attribute 0x21 has the read-only bit 0x01, so every write bit is cleared.
    EXPECT_EQ(st.st_mode & 0222, 0u);   // read-only
    ASSERT_EQ(stat((dir + "/hidden.txt").c_str(), &st), 0);
    // 0x26 lacks both 0x01 and 0x40, so hidden.txt stays writable by its owner and is not
    // executable.
    EXPECT_NE(st.st_mode & 0200, 0u);   // hidden and system have no equivalent
    EXPECT_EQ(st.st_mode & 0111, 0u);
    ASSERT_EQ(stat((dir + "/tool.sh").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);   // stored with 0x40: executable
}

TEST_F(SfxRun, ExistingFilesAreReplacedWholeOrKept) {
    // A typed target holding the user's files: a good payload replaces them
    // whole; a damaged one leaves them as they were, with nothing
    // half-written beside them.
    std::string target = root_ + "/existing";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // 1000 bytes that must give way to the cabinet's 100-byte file, with no tail of the old
    // content left.
    WriteAll(target + "/setup.exe", std::string(1000, 'x'));
    Configure("", "", "", payload_);
    TypeTarget(target);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadAll(target + "/setup.exe"), PatternText(100, 0));

    RawCabinet cab;
    RawFolder folder;
    // A single bad block holding the whole 300-byte setup.exe, so the file can never be completed.
    RawBlock bad = StoredBlock(Pattern(300));
    bad.csumXor = 1;
    folder.blocks.push_back(bad);
    cab.folders.push_back(folder);
    cab.files = {{"setup.exe", 300, 0, 0}};
    TearDown();
    SetUp();
    target = root_ + "/existing";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    WriteAll(target + "/setup.exe", "the user's own");
    Configure("", "", "", Serialize(cab));
    TypeTarget(target);
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    EXPECT_EQ(ReadAll(target + "/setup.exe"), "the user's own");
    // Only the user's file is there: no partially written copy or temporary name is left beside
    // it.
    EXPECT_EQ(Tree(target), std::vector<std::string>{"setup.exe"});
}

TEST_F(SfxRun, DirectoryEntriesBecomeDirectories) {
    Configure("setup.exe", "k", "",
              StoredCabinet({{"empty\\", 0, 0x10}, {"setup.exe", 10, 0x20}, {"deep\\er\\", 0, 0x10}}));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Tree(g_sfx.targetDir), (std::vector<std::string>{"deep/", "deep/er/", "empty/", "setup.exe"}));
    EXPECT_EQ(script_->launches, 1u);
}

TEST_F(SfxRun, NextCabinetIsNeverTakenFromOutside) {
    // The payload names a next cabinet; one with the right set is waiting
    // in the shared temporary directory, where anybody could have put it.
    RawCabinet first;
    first.nextFlag = true;
    first.nextCabinet = "next.cab";
    first.nextDisk = "d";
    first.folders.push_back({0, {StoredBlock(Pattern(100))}});
    // setup.exe sits in a folder marked as continuing into the next cabinet, so extracting it
    // would need "next.cab".
    first.files = {{"a.txt", 100, 0, 0}, {"setup.exe", 50, 100, CAB_FOLDER_CONTINUED_TO_NEXT}};
    RawCabinet planted;
    planted.iCabinet = 1;
    planted.prevFlag = true;
    planted.prevCabinet = "first.cab";
    planted.prevDisk = "d";
    planted.folders.push_back({0, {StoredBlock(Pattern(50))}});
    planted.files = {{"setup.exe", 50, 0, CAB_FOLDER_CONTINUED_FROM_PREV}};
    Bytes bytes = Serialize(planted);
    // The planted cabinet is written to temp_, which is the TMPDIR of the run.
    WriteAll(temp_ + "/next.cab", std::string(bytes.begin(), bytes.end()));
    Configure("setup.exe", "k", "", Serialize(first));
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Extracting files failed!");
    EXPECT_EQ(script_->launches, 0u);
    // setup.exe is not created from the planted data. Extraction stops with the usual failure
    // instead.
    EXPECT_EQ(access((std::string(g_sfx.targetDir) + "/setup.exe").c_str(), F_OK), -1);
}

TEST_F(SfxRun, RootNeverWritesIntoAnotherUsersDirectory) {
    // Making a directory owned by another user needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    // As root, with --ask-target, the user accepts a shared directory where
    // another user has made sub/ (0777) and sub/setup.sh (0666).
    std::string shared = root_ + "/shared";
    // root_ is opened to 0755 so that nobody can reach the shared directory below it.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    // World-writable with the sticky bit, like a shared temporary directory.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // umask 0 makes sub/ 0777 and setup.sh 0666, both owned by nobody.
    std::string command = "su nobody -s /bin/sh -c 'umask 0; mkdir " + shared + "/sub && echo theirs > " + shared +
                          "/sub/setup.sh' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // "q" makes the dialog ask, so the typed shared directory becomes the target and the cabinet
    // names a file inside sub/.
    Configure("sub\\setup.sh", "q", "", StoredCabinet({{"sub\\setup.sh", 10, 0x20}}));
    TypeTarget(shared);
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    EXPECT_EQ(script_->launches, 0u);
    ASSERT_EQ(user_->messageBoxes, 1u);
    // The failure names the directory that was refused and why, after the localised text.
    EXPECT_EQ(Message(0), "Extracting files failed!\n" + shared + "/sub: belongs to another user; not used");
    // The other user's file is left exactly as it was.
    EXPECT_EQ(ReadAll(shared + "/sub/setup.sh"), "theirs\n");
}

TEST_F(SfxRun, NamesLeavingTheTargetFailTheExtraction) {
    // Each name leaves the target with "..", with a leading separator of either kind, or with "/"
    // used as a separator.
    for (const char *bad : {"..\\escaped.txt", "sub\\..\\..\\escaped.txt", "\\escaped.txt", "/escaped.txt", "a/../../escaped.txt"}) {
        SCOPED_TRACE(bad);
        TearDown();
        SetUp();
        // fine.txt comes first, so the refusal happens after one file has been written, and that
        // file stays.
        Configure("setup.exe", "k", "", StoredCabinet({{"fine.txt", 10, 0x20}, {bad, 10, 0x20}}));
        std::string target = root_ + "/deep/target";
        EXPECT_EQ(Run(), SFX_EXIT_FAILED);
        ASSERT_EQ(user_->messageBoxes, 1u);
        // The localised failure, then the name to blame and why.
        EXPECT_EQ(Message(0).rfind("Extracting files failed!\n" + std::string(g_sfx.targetDir) + "/", 0), 0u)
            << Message(0);
        EXPECT_NE(Message(0).find("refused"), std::string::npos) << Message(0);
        EXPECT_EQ(script_->launches, 0u);
        // The escaped file exists nowhere: not next to the target, not in TMPDIR and not at the
        // file system root.
        EXPECT_EQ(access((root_ + "/escaped.txt").c_str(), F_OK), -1);
        EXPECT_EQ(access((temp_ + "/escaped.txt").c_str(), F_OK), -1);
        EXPECT_EQ(access("/escaped.txt", F_OK), -1);
        // "k" keeps the temporary target, so it is still there to list, and it holds only
        // fine.txt.
        EXPECT_EQ(Tree(g_sfx.targetDir), std::vector<std::string>{"fine.txt"});
    }
}

TEST_F(SfxRun, LinkedDirectoryInTheTargetIsNotFollowed) {
    Configure("", "", "", StoredCabinet({{"sub\\x.txt", 10, 0x20}}));
    std::string target = root_ + "/target", outside = root_ + "/outside";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // sub in the target is a link to a directory outside it, and the cabinet's file has to go
    // below sub.
    ASSERT_EQ(symlink(outside.c_str(), (target + "/sub").c_str()), 0);
    TypeTarget(target);
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Extracting files failed!\n" + target + "/sub: is a symbolic link or not a directory; not followed");
    // Nothing is written through the link.
    EXPECT_TRUE(Tree(outside).empty());
}

TEST_F(SfxRun, LevelSwappedForALinkBeforeTheCloseChangesNothingOutside) {
    // Between the last write of a file and its close notification, its
    // directory level is moved away and a link to outside put in its place,
    // where a file of the same name waits. That file keeps its times and
    // mode; the extracted one, under the moved level, gets them.
    struct Row {
        uint16_t attribs;
        int32_t value;
    };
    // The rows are read-only with value 0, plain with value 1, and read-only with 0x06 and value
    // 1. Under a umask of 022 they expect 0444, 0755 and 0555.
    const Row rows[] = {{0x21, 0}, {0x20, 1}, {0x27, 1}};
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &row = rows[i];
        SCOPED_TRACE(i);
        std::string target = root_ + "/target" + std::to_string(i), outside = root_ + "/outside" + std::to_string(i);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        // targetDir is set as a run would have set it, since ExtractNotify is called here without
        // SfxMain.
        std::snprintf(g_sfx.targetDir, sizeof g_sfx.targetDir, "%s", target.c_str());
        OutputTree tree;
        // The output tree is opened on the target, and COPY_FILE and CLOSE_FILE below go through
        // it.
        ASSERT_TRUE(OutputTreeOpen(tree, target.c_str(), 0));
        std::string victim = outside + "/file.txt";
        WriteAll(victim, "outside");
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        // The victim gets a time far from kOldDate, so any stamp applied to it would show.
        const struct timespec recent[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), recent, 0), 0);

        char name[] = "level\\file.txt";
        CabNotification n = {};
        n.string1 = name;
        n.attribs = row.attribs;
        n.value = row.value;
        n.date = kOldDate;
        n.time = kOldTime;
        SfxExtraction extraction;
        extraction.tree = &tree;
        // userData carries the extraction that holds the tree, as the real extraction passes it.
        n.userData = &extraction;
        int fd = ExtractNotify(CAB_NOTIFY_COPY_FILE, &n);
        // The copy notification returns an open descriptor, greater than the standard streams.
        ASSERT_GT(fd, 2);
        // The file's only write goes through the same I/O table the extraction uses.
        EXPECT_EQ(SfxOutputIo()->write(nullptr, fd, "inside", 6), 6);
        // The swap happens between the write and the close. "level" now leads outside, while the
        // real level lives on as "moved".
        ASSERT_EQ(rename((target + "/level").c_str(), (target + "/moved").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (target + "/level").c_str()), 0);
        n.handle = fd;
        // The close notification returns 1 and closes the descriptor. Times and mode must reach
        // the file behind the descriptor, not a path looked up again.
        EXPECT_EQ(ExtractNotify(CAB_NOTIFY_CLOSE_FILE, &n), 1);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);   // closed

        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        // The outside file's time and mode are unchanged.
        EXPECT_EQ(st.st_mtime, 1600000000);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(ReadAll(victim), "outside");
        ASSERT_EQ(stat((target + "/moved/file.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, OldTimeLocal());
        OutputTreeClose(tree);
        mode_t mask = umask(0);
        umask(mask);
        // Value 1 gives the base 0777 and value 0 gives 0666; the umask is then applied, and the
        // read-only bit clears all write bits.
        mode_t mode = (row.value == 1 ? 0777 : 0666) & ~mask;
        if (row.attribs & 1) mode &= ~mode_t(0222);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadAll(target + "/moved/file.txt"), "inside");
    }
}

TEST_F(SfxRun, OutputPathThatDoesNotFitFailsTheExtraction) {
    // 200 Western characters that take two bytes each in UTF-8: longer than
    // a file name may be.
    Configure("", "", "", StoredCabinet({{std::string(200, '\xFC'), 10, 0x20}}));
    // The 60-byte level makes the whole path long as well, and the message must still name the
    // full path.
    std::string target = root_ + "/" + std::string(60, 'd');
    TypeTarget(target);
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_NE(Message(0).find("File name too long"), std::string::npos) << Message(0);
    // The whole path is named, not cut at the target's limit.
    std::string name;
    // The expected name is built in UTF-8, two bytes per character, as it is written on disk.
    for (int i = 0; i < 200; i++) name += "\xC3\xBC";
    EXPECT_NE(Message(0).find(target + "/" + name + ": "), std::string::npos) << Message(0);
    // The target was typed and does not exist; nothing is created there, so Tree gives an empty
    // list.
    EXPECT_TRUE(Tree(target).empty());
}

TEST_F(SfxRun, FolderThatRunsOutOfBlocksFailsInsteadOfLooping) {
    RawCabinet cab;
    RawFolder folder;
    // The folder has a single 100-byte block, while long.txt needs 500 bytes starting at 100. The
    // data runs out and the run must fail instead of waiting for more blocks.
    folder.blocks.push_back(StoredBlock(Pattern(100)));
    cab.folders.push_back(folder);
    cab.files = {{"short.txt", 100, 0, 0}, {"long.txt", 500, 100, 0}};
    Configure("setup.exe", "k", "", Serialize(cab));
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "Extracting files failed!");
    EXPECT_EQ(script_->launches, 0u);
}

TEST_F(SfxRun, WesternNamesBecomeUtf8OnDisk) {
    // 0xA0 adds 0x80 to the plain attribute for the name that is already UTF-8, while the other is
    // converted to UTF-8 on disk.
    const Member western = {"gr\xFC\xDF.txt", 10, 0x20}, utf8 = {"caf\xC3\xA9.txt", 10, 0xA0};
    // On screen both are in the Western code page (the last file is the
    // one the dialog shows for sure).
    const struct {
        std::vector<Member> members;
        const char *shown;
    } rows[] = {
        {{western, utf8}, "Extracting: caf\xE9.txt"},
        {{utf8, western}, "Extracting: gr\xFC\xDF.txt"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.shown);
        TearDown();
        SetUp();
        Configure("setup.exe", "k", "", StoredCabinet(row.members));
        EXPECT_EQ(Run(), 0);
        // The on-disk names are the same in both orders: one converted, one passed through
        // unchanged.
        EXPECT_EQ(Tree(g_sfx.targetDir), (std::vector<std::string>{"caf\xC3\xA9.txt", "gr\xC3\xBC\xC3\x9F.txt"}));
        EXPECT_STREQ(user_->lastStatus, row.shown);
    }
}

// ---------------------------------------------------------------------------
// Launch and cleanup.

TEST_F(SfxRun, LaunchSplitsAtTheFirstBlank) {
    struct Row {
        // `file` is what is launched and what remains in the buffer, `parameters` is the rest
        // after the first blank, and `result` is the return value.
        const char *command, *file, *parameters;   // parameters null: none
        int result;
    };
    const Row rows[] = {
        {"setup.exe", "setup.exe", nullptr, 0},
        {"setup.exe /q", "setup.exe", "/q", 0},
        {"setup.exe  -a b", "setup.exe", " -a b", 0},
        {" setup.exe", "", "setup.exe", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        char command[MAX_PATH];
        std::snprintf(command, sizeof command, "%s", row.command);
        // The wait counter is reset on each row, so the check counts that row only.
        script_->waits = 0;
        EXPECT_EQ(RunConfiguredProgram(command, "/some/dir"), row.result);
        EXPECT_STREQ(script_->launchFile, row.file);
        // The blank is overwritten in the caller's buffer, which then holds only the file name.
        EXPECT_STREQ(command, row.file);   // cut in place
        EXPECT_EQ(script_->launchParametersNull != 0, row.parameters == nullptr);
        if (row.parameters) {
            EXPECT_STREQ(script_->launchParameters, row.parameters);
        }
        EXPECT_STREQ(script_->launchDirectory, "/some/dir");
        EXPECT_EQ(script_->waits, row.result == 0 ? 1u : 0u);
    }
    // Only the launch that failed (the empty name) told the user.
    ASSERT_EQ(user_->messageBoxes, 1u);
    EXPECT_EQ(Message(0), "No such file or directory");
    char command[] = "setup.exe";
    // A launch that gives no process handle still succeeds, but there is nothing to wait on.
    script_->launchNoProcess = 1;
    script_->waits = 0;
    EXPECT_EQ(RunConfiguredProgram(command, "/x"), 0);
    EXPECT_EQ(script_->waits, 0u);
}

TEST_F(SfxRun, RealLaunchRunsInTheTargetWithItsParameters) {
    // A script without execute permission, run from the target directory.
    RawCabinet cab;
    // The script writes its working directory and then each argument in brackets, one per line.
    // Each quoted word appears as one argument.
    std::string script = "#!/bin/sh\npwd > \"$1\"\nfor a in \"$@\"; do echo \"[$a]\"; done >> \"$1\"\n";
    Bytes bytes(script.begin(), script.end());
    RawFolder folder;
    folder.blocks.push_back(StoredBlock(bytes));
    cab.folders.push_back(folder);
    cab.files = {{"run.sh", uint32_t(bytes.size()), 0, 0}};
    std::string out = root_ + "/out.txt";
    // The parameters after "run.sh" reach the script as three arguments: the output path, "two
    // words" and "x".
    Configure("run.sh " + out + " \"two words\" x", "", "", Serialize(cab));
    script_->launchReal = 1;
    EXPECT_EQ(Run(), 0);
    std::string target = g_sfx.targetDir;
    // The first line shows that it ran from the target, and the quoted pair arrived as a single
    // argument.
    EXPECT_EQ(ReadAll(out), target + "\n[" + out + "]\n[two words]\n[x]\n");
    // With no letters the program is waited for and the temporary target is deleted afterwards, so
    // TMPDIR is empty.
    EXPECT_TRUE(Tree(temp_).empty());
}

TEST_F(SfxRun, TypedRelativeTargetIsTakenFromTheStartingDirectory) {
    // With "q" the program runs from the directory the user typed; a
    // relative one means the same place after the launch has moved into it.
    RawCabinet cab;
    std::string script = "#!/bin/sh\npwd > \"$1\"\n";
    Bytes bytes(script.begin(), script.end());
    RawFolder folder;
    folder.blocks.push_back(StoredBlock(bytes));
    cab.folders.push_back(folder);
    cab.files = {{"run.sh", uint32_t(bytes.size()), 0, 0}};
    struct Row {
        // `typed` is what the user enters, `kept` is targetDir after the dialog relative to root_,
        // and `where` is the directory the program ran in.
        const char *typed, *kept, *where;   // kept: targetDir after the dialog
    };
    const Row rows[] = {
        {"typed/target", "/typed/target", "/typed/target"},
        {"./dot\\mixed/", "/./dot\\mixed/", "/dot/mixed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        TearDown();
        SetUp();
        std::string out = root_ + "/out.txt";
        Configure("run.sh " + out, "q", "", Serialize(cab));
        script_->launchReal = 1;
        // The relative target is resolved from root_, the directory the run starts in.
        ASSERT_EQ(chdir(root_.c_str()), 0);
        TypeTarget(row.typed);
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(user_->messageBoxes, 0u);
        EXPECT_EQ(std::string(g_sfx.targetDir), root_ + row.kept);
        EXPECT_EQ(script_->launches, 1u);
        // Started without waiting: its line arrives when it has run.
        std::string line;
        // The launch is not waited for, so the output file is polled every 10 ms, for about 10
        // seconds at most, until a full line is there.
        for (int i = 0; i < 1000 && (line.empty() || line.back() != '\n'); i++) {
            usleep(10000);
            line = ReadAll(out);
        }
        EXPECT_EQ(line, root_ + row.where + "\n");
        // The relative target was created, and it holds only the extracted script.
        EXPECT_EQ(Tree(root_ + row.where), std::vector<std::string>{"run.sh"});
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // The run goes back to the starting directory after launching.
        EXPECT_EQ(std::string(cwd), root_);
    }

    // Started in a directory so deep that the joined path does not fit:
    // the user is told, nothing is created or run.
    TearDown();
    SetUp();
    Configure("run.sh", "q", "", Serialize(cab));
    // deep is exactly 240 bytes long, so joining it with "/relative-target-name" gives 261 bytes.
    std::string deep = root_ + "/" + std::string(240 - root_.size(), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    TypeTarget("relative-target-name");
    EXPECT_EQ(Run(), SFX_EXIT_FAILED);
    ASSERT_EQ(user_->messageBoxes, 1u);
    // The message names the typed text with the error, not the joined path.
    EXPECT_EQ(Message(0), "relative-target-name: File name too long");
    EXPECT_EQ(user_->dialogsShown, 1u);   // the target dialog only
    EXPECT_EQ(script_->launches, 0u);
    EXPECT_TRUE(Tree(deep).empty());
    EXPECT_TRUE(Tree(temp_).empty());
}

TEST_F(SfxRun, DeleteRemovesTheTreeWithoutFollowingLinks) {
    std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteAll(outside + "/keep.txt", "keep");
    std::string tree = temp_ + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    // locked/ is made 0500 after its file is written, so its entry can only be removed once write
    // permission is back.
    ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0700), 0);
    WriteAll(tree + "/locked/file", "x");
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0500), 0);
    // One link to a directory outside and one to a file outside. Removing the tree must remove the
    // links, not what they point to.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/filelink").c_str()), 0);
    // The delete shows a progress window with a localised title, which needs the instance handle
    // that SfxMain would set.
    g_sfx.instance = GetModuleHandleA(nullptr);
    DeleteExtractedTree(tree.c_str());
    EXPECT_EQ(access(tree.c_str(), F_OK), -1);
    // The file reached through both links is still there and unchanged.
    EXPECT_EQ(ReadAll(outside + "/keep.txt"), "keep");
    EXPECT_EQ(user_->progressShown, 1u);
    EXPECT_STREQ(user_->progressTitle, "Deleting temporary files ...");
}

}  // namespace
