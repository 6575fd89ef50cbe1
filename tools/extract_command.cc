// `cabin extract [-d DIR] CABINET`: extracts the cabinet and the rest of its
// set into DIR.
//
// Nothing is written outside DIR: a stored name is split into components
// and refused if absolute or if a component is ".."; directories are opened
// one component at a time with O_NOFOLLOW relative to the previous one, so a
// symbolic link inside DIR is never followed; each file is written to a new
// temporary name in its directory and renamed over the final name once
// complete, which replaces an existing file (or link) whole and never writes
// through it. A file that fails half-way is removed, leaving any earlier
// version in place. Directory entries (names ending in '\') become
// directories, their stored times set after everything inside is written.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "tools/cabinet_set.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

const char kExtractHelp[] =
    "Usage: cabin extract [OPTION]... CABINET\n"
    "Extract every file of CABINET and of the cabinets that follow it in its set\n"
    "(looked for in the same directory). Directories are created; stored dates\n"
    "and times become modification times; read-only files lose their write\n"
    "permission and files marked 0x40 become executable. Names that are absolute\n"
    "or climb out of DIR are refused, and symbolic links inside DIR are not\n"
    "followed.\n"
    "\n"
    "  -d, --directory=DIR  extract into DIR (default: the current directory)\n"
    "      --help           display this help and exit\n"
    "      --version        output version information and exit\n";

struct Extraction {
    int rootFd = -1;
    std::string root;             // DIR as given, for messages
    std::string cachedDir;        // components joined with '/', of cachedFd
    int cachedFd = -1;
    // The file being written.
    int parentFd = -1;
    int outFd = -1;
    std::string tempName, finalName, relPath;
    unsigned counter = 0;
    mode_t umask = 022;
    bool refused = false;         // some names were refused
    // Directory entries extracted, with their stored times.
    struct Directory {
        std::vector<std::string> parts;
        time_t when;
    };
    std::vector<Directory> directories;
};

// An interrupt removes the file being written rather than leaving a
// temporary behind.
volatile sig_atomic_t g_tempArmed = 0;
int g_tempDirFd = -1;
char g_tempName[64];

void OnSignal(int sig) {
    if (g_tempArmed) unlinkat(g_tempDirFd, g_tempName, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void ArmTemp(int dirFd, const std::string &name) {
    g_tempArmed = 0;
    g_tempDirFd = dirFd;
    std::snprintf(g_tempName, sizeof g_tempName, "%s", name.c_str());
    g_tempArmed = 1;
}

void CloseCached(Extraction &x) {
    if (x.cachedFd >= 0 && x.cachedFd != x.rootFd) close(x.cachedFd);
    x.cachedFd = -1;
    x.cachedDir.clear();
}

// Splits a stored name into the components of a relative path, or says why
// it cannot be one.
bool SplitStoredName(const std::string &name, std::vector<std::string> &parts, std::string &why) {
    parts.clear();
    if (name.empty()) {
        why = "empty name";
        return false;
    }
    if (name[0] == '\\' || name[0] == '/') {
        why = "absolute name refused";
        return false;
    }
    if (name.size() >= 2 && name[1] == ':') {
        why = "name with a drive letter refused";
        return false;
    }
    std::string part;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (part == "..") {
                why = "name climbs out of the target directory; refused";
                return false;
            }
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    if (parts.empty()) {
        why = "name without a file part";
        return false;
    }
    return true;
}

// Opens (creating as needed) the directory of parts[0 .. n-1] below the
// root, never following a symbolic link. `refused` tells a link or a file in
// the way (this name is skipped) from a failure of the file system.
int OpenParent(Extraction &x, const std::vector<std::string> &parts, std::string &why, bool &refused) {
    refused = false;
    std::string dir;
    for (size_t i = 0; i + 1 < parts.size(); i++) dir += (i ? "/" : "") + parts[i];
    if (x.cachedFd >= 0 && dir == x.cachedDir) return x.cachedFd;
    CloseCached(x);
    int fd = x.rootFd;
    std::string sofar;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        sofar += (i ? "/" : "") + parts[i];
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(fd, parts[i].c_str(), flags);
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                why = "cannot create directory " + DisplayName(sofar) + ": " + std::strerror(errno);
                if (fd != x.rootFd) close(fd);
                return -1;
            }
            next = openat(fd, parts[i].c_str(), flags);
        }
        if (next < 0) {
            int e = errno;
            refused = e == ELOOP || e == ENOTDIR;
            if (refused)
                why = DisplayName(sofar) + " is a symbolic link or not a directory; not followed";
            else
                why = "cannot open directory " + DisplayName(sofar) + ": " + std::strerror(e);
            if (fd != x.rootFd) close(fd);
            return -1;
        }
        if (fd != x.rootFd) close(fd);
        fd = next;
    }
    x.cachedFd = fd;
    x.cachedDir = dir;
    return fd;
}

// After a failed copy. The reader has closed the output handle itself.
void RemovePartial(Extraction &x) {
    g_tempArmed = 0;
    if (!x.tempName.empty() && x.parentFd >= 0) unlinkat(x.parentFd, x.tempName.c_str(), 0);
    x.outFd = -1;
    x.tempName.clear();
}

// The stored local date and time, or -1 when they are no valid date.
time_t DosToTime(uint16_t date, uint16_t time) {
    struct tm t {};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 15) - 1;
    t.tm_mday = date & 31;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return -1;
    return mktime(&t);
}

// A name ending in a separator is a directory entry, which some writers
// store (with no data) for empty or dated directories.
bool IsDirectoryEntry(const std::string &name) {
    return !name.empty() && (name.back() == '\\' || name.back() == '/');
}

// Creates the directory of a directory entry; its time is set once the
// files inside it have been written.
void ExtractDirectory(SetWalk &walk, Extraction &x, std::vector<std::string> &parts, const CabNotification &n) {
    const std::string display = DisplayName(walk.member);
    if (n.value != 0) {
        Fail(walk.directory + walk.cabinet,
             display + ": directory entry holding " + std::to_string(uint32_t(n.value)) + " bytes; refused");
        x.refused = true;
        return;
    }
    parts.emplace_back();   // OpenParent opens all but the last component
    std::string why;
    bool refused = false;
    if (OpenParent(x, parts, why, refused) < 0) {
        Fail(x.root, display + ": " + why);
        x.refused = true;
        return;
    }
    parts.pop_back();
    x.directories.push_back({std::move(parts), DosToTime(n.date, n.time)});
}

int ExtractCopy(SetWalk &walk, const CabNotification &n) {
    Extraction &x = *static_cast<Extraction *>(walk.user);
    std::vector<std::string> parts;
    std::string why;
    if (!SplitStoredName(walk.member, parts, why)) {
        Fail(walk.directory + walk.cabinet, DisplayName(walk.member) + ": " + why);
        x.refused = true;
        return 0;
    }
    if (IsDirectoryEntry(walk.member)) {
        ExtractDirectory(walk, x, parts, n);
        return 0;   // nothing to write
    }
    x.relPath = walk.member;
    bool refused = false;
    int parent = OpenParent(x, parts, why, refused);
    if (parent < 0 && refused) {
        Fail(x.root, DisplayName(walk.member) + ": " + why);
        x.refused = true;
        return 0;
    }
    if (parent < 0) {
        SetWalkFail(walk, x.root, DisplayName(walk.member) + ": " + why);
        return -1;
    }
    x.parentFd = parent;
    x.finalName = parts.back();
    for (;;) {
        x.tempName = ".cabin-" + std::to_string(getpid()) + "-" + std::to_string(x.counter++);
        int fd = openat(parent, x.tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            SetWalkFail(walk, x.root, DisplayName(walk.member) + ": cannot create file: " + std::strerror(errno));
            x.tempName.clear();
            return -1;
        }
        ArmTemp(parent, x.tempName);
        x.outFd = HighDescriptor(fd);
        if (x.outFd < 0) {
            unlinkat(parent, x.tempName.c_str(), 0);
            x.tempName.clear();
            SetWalkFail(walk, x.root, DisplayName(walk.member) + ": " + std::strerror(errno));
            return -1;
        }
        return x.outFd;
    }
}

bool ExtractClose(SetWalk &walk, const CabNotification &n) {
    Extraction &x = *static_cast<Extraction *>(walk.user);
    const std::string display = DisplayName(x.relPath);
    mode_t mode = (n.value == 1 ? 0777 : 0666) & ~x.umask;
    if (n.attribs & CAB_ATTR_READONLY) mode &= ~mode_t(0222);
    std::string problem;
    if (fchmod(x.outFd, mode) != 0) problem = std::string("cannot set permissions: ") + std::strerror(errno);
    time_t when = DosToTime(n.date, n.time);
    if (problem.empty() && when != -1) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = when;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (futimens(x.outFd, times) != 0) problem = std::string("cannot set the time: ") + std::strerror(errno);
    }
    int fd = x.outFd;
    x.outFd = -1;
    if (close(fd) != 0 && problem.empty()) problem = std::string("cannot write: ") + std::strerror(errno);
    if (problem.empty() &&
        renameat(x.parentFd, x.tempName.c_str(), x.parentFd, x.finalName.c_str()) != 0)
        problem = errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST
                      ? std::string("a directory of that name is in the way")
                      : std::string("cannot create it: ") + std::strerror(errno);
    g_tempArmed = 0;
    if (!problem.empty()) {
        unlinkat(x.parentFd, x.tempName.c_str(), 0);
        x.tempName.clear();
        SetWalkFail(walk, x.root, display + ": " + problem);
        return false;
    }
    x.tempName.clear();
    return true;
}

// Last, as writing the files inside changed the directories' times. A
// failure here is not worth a message: the contents are all there.
void SetDirectoryTimes(Extraction &x) {
    for (Extraction::Directory &d : x.directories) {
        if (d.when == -1) continue;
        d.parts.emplace_back();
        std::string why;
        bool refused = false;
        int fd = OpenParent(x, d.parts, why, refused);
        if (fd < 0) continue;
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = d.when;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        futimens(fd, times);
    }
}

void ExtractAbandon(SetWalk &walk) { RemovePartial(*static_cast<Extraction *>(walk.user)); }

}  // namespace

int CabinExtract(int argc, char **argv) {
    static const option kOptions[] = {{"directory", required_argument, nullptr, 'd'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    std::string dir = ".";
    opterr = 0;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "+:d:", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': dir = optarg; break;
        case 'h': std::fputs(kExtractHelp, stdout); return EXIT_OK;
        case 'V': PrintVersion(); return EXIT_OK;
        case ':': return UsageError("extract", std::string("option '") + argv[optind - 1] + "' requires an argument");
        default: return UsageError("extract", std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    std::string path;
    if (int status = TakeOneOperand(argc, argv, "extract", "CABINET", path); status >= 0) return status;
    if (dir.empty()) return UsageError("extract", "empty directory name");

    Extraction x;
    x.root = dir;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        Fail(dir, std::string("cannot create directory: ") + std::strerror(errno));
        return EXIT_FAILED;
    }
    x.rootFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (x.rootFd < 0) {
        Fail(dir, std::strerror(errno));
        return EXIT_FAILED;
    }
    x.umask = umask(0);
    umask(x.umask);

    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnSignal);

    SetWalk walk;
    walk.handlers = {ExtractCopy, ExtractClose, ExtractAbandon};
    walk.user = &x;
    walk.verb = "extracting";
    bool ok = WalkCabinetSet(walk, path);
    RemovePartial(x);
    SetDirectoryTimes(x);
    CloseCached(x);
    close(x.rootFd);
    return ok && !x.refused ? EXIT_OK : EXIT_FAILED;
}
