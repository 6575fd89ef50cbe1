// Writing an extracted tree safely: the target reached through trusted
// levels only, levels below it opened from their parents without following
// links, files written under exclusive temporary names and renamed into
// place. See output_tree.h for the rules.
#include "extract/output_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "common/codepage.h"
#include "common/dos_time.h"

namespace {

// More links than this on the way to the target is a loop.
constexpr int kMaxLinksFollowed = 40;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// All link targets of one extraction together stay below this, so that a
// hostile cabinet of many long targets cannot exhaust memory.
constexpr uint64_t kMaxLinkBytes = 16u << 20;

// Temporary files in progress, for a signal handler: the directory and the
// name of each. A slot is claimed by a tree for its whole life.
constexpr int kSignalSlots = 32;
constexpr size_t kTempNameCapacity = 48;
struct SignalSlot {
    std::atomic<int> claimed;
    volatile sig_atomic_t armed;
    int dirFd;
    char name[kTempNameCapacity];
};
SignalSlot g_slots[kSignalSlots];

int ClaimSlot() {
    for (int i = 0; i < kSignalSlots; i++) {
        int expected = 0;
        if (g_slots[i].claimed.compare_exchange_strong(expected, 1)) return i;
    }
    return -1;   // no slot: such a tree just has no cleanup on signals
}

void ArmSlot(int slot, int dirFd, const std::string &name) {
    if (slot < 0) return;
    g_slots[slot].armed = 0;
    g_slots[slot].dirFd = dirFd;
    std::snprintf(g_slots[slot].name, kTempNameCapacity, "%s", name.c_str());
    g_slots[slot].armed = 1;
}

void DisarmSlot(int slot) {
    if (slot >= 0) g_slots[slot].armed = 0;
}

bool Refuse(OutputTree &tree, const std::string &path, const std::string &cause) {
    tree.problem = {path, cause, 0};
    return false;
}

bool FailErrno(OutputTree &tree, const std::string &path, const std::string &what, int error) {
    tree.problem = {path, what.empty() ? std::strerror(error) : what + ": " + std::strerror(error), error};
    return false;
}

// Why a directory level cannot be trusted, or "" when it can: another user
// (root aside) could replace what is inside it.
std::string Untrusted(const struct stat &st, uid_t user) {
    if (st.st_uid != user && st.st_uid != 0) return "belongs to another user; not used";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "is writable by other users; not used";
    return "";
}

// Whether the directory level open as `fd` (shown as `path`) may be used;
// false with `problem` set and `fd` closed when it may not.
bool TrustedLevel(OutputTree &tree, int fd, const std::string &path) {
    struct stat st;
    std::string why = fstat(fd, &st) == 0 ? Untrusted(st, tree.user) : std::strerror(errno);
    if (why.empty()) return true;
    close(fd);
    return Refuse(tree, path, why);
}

std::string Join(const std::string &a, const std::string &b) { return a.empty() || a == "/" ? a + b : a + "/" + b; }

void SplitInto(const std::string &path, std::deque<std::string> &levels, bool front) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (front) levels.insert(levels.begin(), parts.begin(), parts.end());
    else levels.insert(levels.end(), parts.begin(), parts.end());
}

void CloseAll(std::vector<int> &fds) {
    for (int fd : fds) close(fd);
    fds.clear();
}

// Walks from "/" to the target, one level at a time. Links are followed
// only when trusted (the directory holding them is, since every level on
// the stack was checked). Messages name the levels as the walk found them.
int OpenTarget(OutputTree &tree, const char *target, unsigned flags, bool &madeLast) {
    madeLast = false;
    std::string path = target;
    if (path.empty()) {
        Refuse(tree, "", "empty directory name");
        return -1;
    }
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            FailErrno(tree, path, "cannot find the current directory", errno);
            return -1;
        }
        path = std::string(cwd) + "/" + path;
    }
    std::deque<std::string> todo;
    SplitInto(path, todo, false);
    std::vector<int> stack;
    std::vector<std::string> names;   // the path of each level on the stack
    int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        FailErrno(tree, "/", "", errno);
        return -1;
    }
    stack.push_back(root);
    names.push_back("/");
    int links = 0;
    while (!todo.empty()) {
        std::string level = todo.front();
        todo.pop_front();
        if (level == ".") continue;
        if (level == "..") {
            if (stack.size() > 1) {
                close(stack.back());
                stack.pop_back();
                names.pop_back();
            }
            continue;
        }
        std::string shown = Join(names.back(), level);
        int fd = openat(stack.back(), level.c_str(), kDirectoryFlags);
        madeLast = false;
        if (fd < 0 && errno == ENOENT && (flags & OUTPUT_CREATE_TARGET)) {
            if (mkdirat(stack.back(), level.c_str(), tree.directoryMode) == 0) {
                madeLast = true;
                if (tree.createdTop.empty()) tree.createdTop = shown;
            } else if (errno != EEXIST) {
                FailErrno(tree, shown, "cannot create directory", errno);
                CloseAll(stack);
                return -1;
            }
            fd = openat(stack.back(), level.c_str(), kDirectoryFlags);
        }
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat st;
            if (fstatat(stack.back(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
                Refuse(tree, shown, "not a directory");
                CloseAll(stack);
                return -1;
            }
            if (st.st_uid != tree.user && st.st_uid != 0) {
                Refuse(tree, shown, "is a symbolic link of another user; not followed");
                CloseAll(stack);
                return -1;
            }
            char text[PATH_MAX];
            ssize_t n = readlinkat(stack.back(), level.c_str(), text, sizeof text - 1);
            if (n <= 0 || ++links > kMaxLinksFollowed) {
                FailErrno(tree, shown, "", n <= 0 ? errno : ELOOP);
                CloseAll(stack);
                return -1;
            }
            text[n] = 0;
            if (text[0] == '/') {
                while (stack.size() > 1) {
                    close(stack.back());
                    stack.pop_back();
                    names.pop_back();
                }
            }
            SplitInto(text, todo, true);
            continue;
        }
        if (fd < 0) {
            FailErrno(tree, shown, "", errno);
            CloseAll(stack);
            return -1;
        }
        if (!TrustedLevel(tree, fd, shown)) {
            CloseAll(stack);
            return -1;
        }
        stack.push_back(fd);
        names.push_back(shown);
    }
    int result = stack.back();
    stack.pop_back();
    CloseAll(stack);
    return result;
}

// mkdirat, once more after room was made for want of it. False with errno.
bool MakeDirectory(OutputTree &tree, int parent, const char *name) {
    if (mkdirat(parent, name, tree.directoryMode) == 0) return true;
    if (!OutputRoomMade(tree.room, errno)) return false;
    return mkdirat(parent, name, tree.directoryMode) == 0;
}

// Levels below this depth are not kept open one by one: the rest of a
// deeper path is kept as one entry, its levels joined, so that a hostile
// name of a hundred levels cannot hold a hundred descriptors.
constexpr size_t kCachedDepth = 16;

// Closes the cached levels below the first `keep`.
void CloseCached(OutputTree &tree, size_t keep = 0) {
    while (tree.cachedFds.size() > keep) {
        close(tree.cachedFds.back());
        tree.cachedFds.pop_back();
        tree.cachedLevels.pop_back();
    }
}

// The name of the cache entry `i` for levels[0 .. count-1]: the level
// itself, or past kCachedDepth the rest of them joined.
std::string CacheKey(const std::vector<std::string> &levels, size_t count, size_t i) {
    if (i < kCachedDepth) return levels[i];
    std::string joined;
    for (size_t j = i; j < count; j++) joined += (j > i ? "/" : "") + levels[j];
    return joined;
}

// Opens (making as needed) the directory of levels[0 .. count-1] below the
// target, never following a link, and refusing a level another user could
// change. The levels opened stay cached for the next file; the caller does
// not close the descriptor.
int OpenLevels(OutputTree &tree, const std::vector<std::string> &levels, size_t count) {
    const size_t entries = count < kCachedDepth ? count : kCachedDepth + 1;
    size_t shared = 0;
    while (shared < entries && shared < tree.cachedLevels.size() &&
           tree.cachedLevels[shared] == CacheKey(levels, count, shared))
        shared++;
    CloseCached(tree, shared);
    if (shared == entries) return count ? tree.cachedFds.back() : tree.targetFd;
    const size_t from = shared < kCachedDepth ? shared : kCachedDepth;
    int fd = shared ? tree.cachedFds.back() : tree.targetFd;
    std::string sofar;
    for (size_t i = 0; i < from; i++) sofar += (i ? "/" : "") + levels[i];
    for (size_t i = from; i < count; i++) {
        sofar += (i ? "/" : "") + levels[i];
        // In a fresh tree a level is mostly one still to make, and every
        // level there is the tree's own: made first, opened, not checked.
        int next = tree.fresh ? -1 : openat(fd, levels[i].c_str(), kDirectoryFlags);
        if (tree.fresh || (next < 0 && errno == ENOENT)) {
            if (!MakeDirectory(tree, fd, levels[i].c_str()) && errno != EEXIST) {
                FailErrno(tree, sofar, "cannot create directory", errno);
                if (i > kCachedDepth) close(fd);
                return -1;
            }
            next = openat(fd, levels[i].c_str(), kDirectoryFlags);
        }
        int error = errno;
        // Levels past the cached depth are held only on the way down.
        if (i > kCachedDepth) close(fd);
        if (next < 0) {
            if (error == ELOOP || error == ENOTDIR) Refuse(tree, sofar, "is a symbolic link or not a directory; not followed");
            else FailErrno(tree, sofar, "cannot open directory", error);
            return -1;
        }
        if (!tree.fresh && !TrustedLevel(tree, next, sofar)) return -1;
        if (i < kCachedDepth) {
            tree.cachedFds.push_back(next);
            tree.cachedLevels.push_back(levels[i]);
        }
        fd = next;
    }
    if (count > kCachedDepth) {
        tree.cachedFds.push_back(fd);
        tree.cachedLevels.push_back(CacheKey(levels, count, kCachedDepth));
    }
    return fd;
}

int SetTimes(int fd, time_t when) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return futimens(fd, times);
}

// A private target that the tree made, or that holds nothing: nobody but
// its owner can put anything into it.
bool IsFresh(const OutputTree &tree, bool made) {
    struct stat st;
    if (fstat(tree.targetFd, &st) != 0 || st.st_uid != tree.user || (st.st_mode & 077)) return false;
    if (made) return true;
    int fd = openat(tree.targetFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool empty = true;
    while (struct dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) empty = false;
    closedir(dir);
    return empty;
}

// Files created in the target's file system get the mode given at
// creation, less the umask, unless a default ACL there decides instead.
bool ModeAtCreation(int targetFd) {
    return fgetxattr(targetFd, "system.posix_acl_default", nullptr, 0) < 0 &&
           (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP);
}

// linkat of an unnamed file by its descriptor: straight (the kernels that
// allow it to the file's opener), else through its /proc link.
int LinkUnnamed(int fd, int parent, const char *name) {
    static std::atomic<bool> straight{true};
    if (straight.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", parent, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
        straight.store(false, std::memory_order_relaxed);
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, parent, name, AT_SYMLINK_FOLLOW);
}

// Links a staged file in: under its final name where that is free, else
// under a temporary name. 1 when linked (the tree owns `staged`), 0 when it
// cannot be linked here or its room was given back meanwhile (`staged` is
// then no longer to be used): the caller makes a new file.
int LinkStaged(OutputTree &tree, int staged) {
    for (;;) {
        const bool inPlace = tree.tempName.empty();
        const char *name = inPlace ? tree.finalName.c_str() : tree.tempName.c_str();
        if (LinkUnnamed(staged, tree.parentFd, name) == 0) {
            tree.fileFd = staged;
            tree.fileInPlace = inPlace;
            tree.fileSealed = true;
            if (!inPlace) ArmSlot(tree.signalSlot, tree.parentFd, tree.tempName);
            return 1;
        }
        const int error = errno;
        if (error == EEXIST) {
            tree.tempName = ".cabin-" + std::to_string(tree.pid) + "-" + std::to_string(tree.counter++);
            continue;
        }
        tree.tempName.clear();
        // Room made releases every staged file, this one too; any other
        // failure means it is not linkable here. Either way a new empty
        // file as usual.
        OutputRoomMade(tree.room, error);
        return 0;
    }
}

}  // namespace

bool SplitStoredName(const std::string &name, std::vector<std::string> &levels, std::string &why) {
    levels.clear();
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
            if (!part.empty() && part != ".") levels.push_back(part);
            part.clear();
        } else {
            part += name[i];
        }
    }
    if (levels.empty()) {
        why = "name without a file part";
        return false;
    }
    return true;
}

bool IsDirectoryEntryName(const std::string &name) {
    return !name.empty() && (name.back() == '\\' || name.back() == '/');
}

bool OutputTreeOpen(OutputTree &tree, const char *target, unsigned flags) {
    tree.user = geteuid();
    tree.pid = getpid();
    tree.umask = umask(0);
    umask(tree.umask);
    tree.directoryMode = (flags & OUTPUT_PRIVATE) ? 0700 : 0777;
    tree.problem = {};
    bool made = false;
    tree.targetFd = OpenTarget(tree, target, flags, made);
    if (tree.targetFd < 0) {
        tree.problem.onTheWay = true;
        return false;
    }
    tree.fresh = (flags & OUTPUT_PRIVATE) && IsFresh(tree, made);
    tree.modeAtCreation = tree.fresh && ModeAtCreation(tree.targetFd);
    if (tree.signalSlot < 0) tree.signalSlot = ClaimSlot();
    return true;
}

void OutputFileAbandon(OutputTree &tree, bool closed) {
    DisarmSlot(tree.signalSlot);
    if (tree.fileFd >= 0 && !closed) close(tree.fileFd);
    tree.fileFd = -1;
    if (!tree.tempName.empty() && tree.parentFd >= 0) unlinkat(tree.parentFd, tree.tempName.c_str(), 0);
    // A name that was free when the file took it: nothing earlier is lost.
    else if (tree.fileInPlace && tree.parentFd >= 0) unlinkat(tree.parentFd, tree.finalName.c_str(), 0);
    tree.tempName.clear();
    tree.fileInPlace = false;
}

void OutputTreeClose(OutputTree &tree) {
    OutputFileAbandon(tree, true);
    OutputLinkAbandon(tree, true);
    tree.links.clear();
    // Last, as writing the files inside changed the directories' times. A
    // failure here is not worth a message: the contents are all there.
    for (OutputDirectoryEntry &d : tree.directories) {
        if (d.when == -1) continue;
        int fd = OpenLevels(tree, d.levels, d.levels.size());
        if (fd >= 0) SetTimes(fd, d.when);
    }
    tree.directories.clear();
    CloseCached(tree);
    if (tree.targetFd >= 0) close(tree.targetFd);
    tree.targetFd = -1;
    if (tree.signalSlot >= 0) g_slots[tree.signalSlot].claimed.store(0);
    tree.signalSlot = -1;
}

bool OutputRoomMade(const OutputRoom &room, int error) {
    return (error == ENOSPC || error == EDQUOT) && room.make && room.make(room.context);
}

mode_t OutputFileMode(mode_t umask, uint16_t attribs, bool executable) {
    mode_t mode = (executable || (attribs & 0x40) ? 0777 : 0666) & ~umask;
    if (attribs & 0x01) mode &= ~mode_t(0222);
    return mode;
}

OutputStaging OutputTreeStaging(const OutputTree &tree) {
    OutputStaging staging;
    staging.umask = tree.umask;
    // Staged files are made in the target directory, and take nothing from
    // the levels they are linked into: only a default ACL of the target
    // could give them another mode than their creation's.
    staging.modeAtCreation = ModeAtCreation(tree.targetFd);
    staging.targetFd = tree.targetFd;
    int probe = OutputStagedFile(staging, 0);
    if (probe < 0) staging.targetFd = -1;
    else close(probe);
    return staging;
}

int OutputStagedFile(const OutputStaging &staging, uint16_t attribs) {
    if (staging.targetFd < 0) return -1;
    // Read-only or not, the creator may write it.
    const mode_t mode = OutputFileMode(0, attribs, false);
    int fd = openat(staging.targetFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    return fd < 0 ? -1 : FdAboveStandard(fd);
}

bool OutputStagedSeal(const OutputStaging &staging, int fd, uint16_t date, uint16_t time, uint16_t attribs) {
    if (!staging.modeAtCreation && fchmod(fd, OutputFileMode(staging.umask, attribs, false)) != 0) return false;
    const time_t when = DosDateTimeToLocal(date, time);
    return when == -1 || SetTimes(fd, when) == 0;
}

namespace {

// A file just created under `name` in its directory: removed by a signal
// until it is complete, held above the standard descriptors. -1 with
// `problem` set when that fails.
int HoldNewFile(OutputTree &tree, int fd, const std::string &name, const std::string &storedName) {
    ArmSlot(tree.signalSlot, tree.parentFd, name);
    tree.fileFd = FdAboveStandard(fd);
    if (tree.fileFd < 0) {
        int error = errno;
        OutputFileAbandon(tree, true);
        FailErrno(tree, storedName, "", error);
    }
    return tree.fileFd;
}

}  // namespace

int OutputFileBegin(OutputTree &tree, const std::string &storedName, int staged) {
    std::vector<std::string> levels;
    std::string why;
    tree.relativePath = storedName;
    if (!SplitStoredName(storedName, levels, why)) {
        Refuse(tree, storedName, why);
        return -1;
    }
    int parent = OpenLevels(tree, levels, levels.size() - 1);
    if (parent < 0) return -1;
    tree.parentFd = parent;
    tree.finalName = levels.back();
    tree.tempName.clear();
    tree.fileInPlace = tree.fileSealed = false;
    tree.createdMode = -1;
    if (staged >= 0 && LinkStaged(tree, staged)) return staged;
    bool roomAsked = false;
    if (tree.fresh) {
        // Under its final name, with the mode most files keep; a name met
        // twice, or a directory in the way, goes the usual way below.
        const mode_t plain = 0666;
        for (;;) {
            int fd = openat(parent, tree.finalName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            plain);
            if (fd < 0 && !roomAsked && OutputRoomMade(tree.room, errno)) {
                roomAsked = true;
                continue;
            }
            if (fd < 0 && errno != EEXIST) {
                FailErrno(tree, storedName, "cannot create file", errno);
                return -1;
            }
            if (fd < 0) break;
            tree.fileInPlace = true;
            if (tree.modeAtCreation) tree.createdMode = int(plain & ~tree.umask);
            return HoldNewFile(tree, fd, tree.finalName, storedName);
        }
    }
    for (;;) {
        tree.tempName = ".cabin-" + std::to_string(tree.pid) + "-" + std::to_string(tree.counter++);
        int fd = openat(parent, tree.tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0 && !roomAsked && OutputRoomMade(tree.room, errno)) {
            roomAsked = true;
            continue;
        }
        if (fd < 0) {
            tree.tempName.clear();
            FailErrno(tree, storedName, "cannot create file", errno);
            return -1;
        }
        return HoldNewFile(tree, fd, tree.tempName, storedName);
    }
}

bool OutputFileCommit(OutputTree &tree, uint16_t date, uint16_t time, uint16_t attribs, bool executable) {
    const std::string path = tree.relativePath;
    int error = 0;
    // Mode and times go through the descriptor the file was written with, so
    // a level swapped for a link meanwhile cannot redirect them. A staged
    // file has them already, and a file made in a fresh tree may have its
    // mode from its creation.
    if (!tree.fileSealed) {
        const mode_t mode = OutputFileMode(tree.umask, attribs, executable);
        if (tree.createdMode != int(mode) && fchmod(tree.fileFd, mode) != 0) error = errno;
        time_t when = DosDateTimeToLocal(date, time);
        if (!error && when != -1 && SetTimes(tree.fileFd, when) != 0) error = errno;
    }
    int fd = tree.fileFd;
    tree.fileFd = -1;
    if (close(fd) != 0 && !error) error = errno;
    if (error) {
        OutputFileAbandon(tree, true);
        return FailErrno(tree, path, "cannot write", error);
    }
    if (!tree.tempName.empty()) {
        int renamed = renameat(tree.parentFd, tree.tempName.c_str(), tree.parentFd, tree.finalName.c_str());
        if (renamed != 0 && OutputRoomMade(tree.room, errno))
            renamed = renameat(tree.parentFd, tree.tempName.c_str(), tree.parentFd, tree.finalName.c_str());
        if (renamed != 0) {
            error = errno;
            OutputFileAbandon(tree, true);
            if (error == EISDIR || error == ENOTEMPTY || error == EEXIST)
                return Refuse(tree, path, "a directory of that name is in the way");
            return FailErrno(tree, path, "cannot create it", error);
        }
    }
    DisarmSlot(tree.signalSlot);
    tree.tempName.clear();
    tree.fileInPlace = false;
    return true;
}

bool OutputDirectoryMake(OutputTree &tree, const std::string &storedName, uint16_t date, uint16_t time) {
    std::vector<std::string> levels;
    std::string why;
    if (!SplitStoredName(storedName, levels, why)) return Refuse(tree, storedName, why);
    if (OpenLevels(tree, levels, levels.size()) < 0) return false;
    tree.directories.push_back({std::move(levels), DosDateTimeToLocal(date, time)});
    return true;
}

bool CheckLinkTarget(const std::vector<std::string> &linkLevels, const std::string &target,
                     const std::set<std::string> &storedLinks, std::string &why, std::vector<std::string> *visited) {
    if (target.empty()) {
        why = "symbolic link with an empty target; refused";
        return false;
    }
    if (target[0] == '/' || target[0] == '\\' || (target.size() >= 2 && target[1] == ':')) {
        why = "symbolic link to an absolute path; refused";
        return false;
    }
    if (target.find('\0') != std::string::npos) {
        why = "symbolic link target holds a NUL byte; refused";
        return false;
    }
    // Resolved by name from the link's own directory: the kernel resolves
    // it the same way as long as no component but the last is a link, which
    // is what the last rule makes sure of.
    // `joined` is the path reached, levels joined by '/', kept as it grows
    // and shrinks so that a long target costs no more than its length.
    std::string joined;
    for (size_t i = 0; i + 1 < linkLevels.size(); i++) joined += (i ? "/" : "") + linkLevels[i];
    std::string part;
    for (size_t i = 0; i <= target.size(); i++) {
        if (i < target.size() && target[i] != '/' && target[i] != '\\') {
            part += target[i];
            continue;
        }
        bool last = target.find_first_not_of("/\\", i) == std::string::npos;
        if (part == "..") {
            if (joined.empty()) {
                why = "symbolic link leaves the target directory; refused";
                return false;
            }
            size_t slash = joined.rfind('/');
            joined.erase(slash == std::string::npos ? 0 : slash);
        } else if (!part.empty() && part != ".") {
            joined += (joined.empty() ? "" : "/") + part;
        } else {
            part.clear();
            continue;
        }
        part.clear();
        if (!last && !joined.empty() && storedLinks.count(joined)) {
            why = "symbolic link passes through the symbolic link " + joined + "; refused";
            return false;
        }
        if (visited) visited->push_back(joined);
    }
    return true;
}

int LinkTargetCollector(uint32_t size, std::string &why) {
    if (size == 0 || size > OUTPUT_MAX_LINK_TARGET) {
        why = size ? "symbolic link target longer than " + std::to_string(OUTPUT_MAX_LINK_TARGET) + " bytes; refused"
                   : "symbolic link with an empty target; refused";
        return -1;
    }
    int fd = FdAboveStandard(memfd_create("cabin-link", MFD_CLOEXEC));
    if (fd < 0) why = std::string("cannot hold the link target: ") + std::strerror(errno);
    return fd;
}

bool LinkTargetTake(int fd, bool utf8, std::string &target, std::string &why) {
    char buffer[OUTPUT_MAX_LINK_TARGET + 1];
    ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    int error = errno;
    close(fd);
    if (n < 0) {
        why = std::string("cannot read the link target: ") + std::strerror(error);
        return false;
    }
    if (n == 0 || size_t(n) > OUTPUT_MAX_LINK_TARGET || std::memchr(buffer, 0, size_t(n))) {
        why = n == 0 ? "symbolic link with an empty target; refused"
                     : size_t(n) > OUTPUT_MAX_LINK_TARGET ? "symbolic link target too long; refused"
                                                          : "symbolic link target holds a NUL byte; refused";
        return false;
    }
    target = utf8 ? std::string(buffer, size_t(n)) : Cp1252ToUtf8(buffer, size_t(n));
    if (utf8 && !IsValidUtf8(target.data(), target.size())) {
        why = "symbolic link target is not valid UTF-8; refused";
        return false;
    }
    for (char &c : target)
        if (c == '\\') c = '/';
    return true;
}

int OutputLinkBegin(OutputTree &tree, const std::string &storedName, uint32_t size) {
    tree.linkFd = -1;
    std::string why;
    tree.linkName = storedName;
    tree.linkFd = LinkTargetCollector(size, why);
    if (tree.linkFd < 0) Refuse(tree, storedName, why);
    return tree.linkFd;
}

bool OutputLinkCommit(OutputTree &tree, uint16_t date, uint16_t time, bool utf8) {
    std::string target, why;
    int fd = tree.linkFd;
    tree.linkFd = -1;
    if (fd < 0) return Refuse(tree, tree.linkName, "no link target collected");
    if (!LinkTargetTake(fd, utf8, target, why)) return Refuse(tree, tree.linkName, why);
    return OutputLinkAdd(tree, tree.linkName, target, date, time);
}

void OutputLinkAbandon(OutputTree &tree, bool closed) {
    if (tree.linkFd >= 0 && !closed) close(tree.linkFd);
    tree.linkFd = -1;
}

bool OutputLinkAdd(OutputTree &tree, const std::string &storedName, const std::string &target, uint16_t date,
                   uint16_t time) {
    std::vector<std::string> levels;
    std::string why;
    if (!SplitStoredName(storedName, levels, why)) return Refuse(tree, storedName, why);
    // The rules that need no other link, at once: a self-extractor fails
    // before anything else is written.
    if (!CheckLinkTarget(levels, target, {}, why)) return Refuse(tree, storedName, why);
    if (target.size() > OUTPUT_MAX_LINK_TARGET) return Refuse(tree, storedName, "symbolic link target too long; refused");
    if (tree.linkBytes + target.size() > kMaxLinkBytes) return Refuse(tree, storedName, "too many symbolic links; refused");
    tree.linkBytes += target.size();
    std::string normal = target;
    for (char &c : normal)
        if (c == '\\') c = '/';
    tree.links.push_back({std::move(levels), std::move(normal), DosDateTimeToLocal(date, time)});
    return true;
}

namespace {

std::string JoinLevels(const std::vector<std::string> &levels, size_t count) {
    std::string joined;
    for (size_t i = 0; i < count; i++) joined += (i ? "/" : "") + levels[i];
    return joined;
}

// Creates one link recorded; false with `problem` set.
bool CreateLink(OutputTree &tree, const OutputLinkEntry &link, const std::set<std::string> &stored) {
    const std::string path = JoinLevels(link.levels, link.levels.size());
    // Its own directory must not be a link either: it would be created
    // through it.
    for (size_t i = 1; i < link.levels.size(); i++) {
        std::string prefix = JoinLevels(link.levels, i);
        if (stored.count(prefix)) return Refuse(tree, path, "lies inside the symbolic link " + prefix + "; refused");
    }
    std::string why;
    std::vector<std::string> visited;
    if (!CheckLinkTarget(link.levels, link.target, stored, why, &visited)) return Refuse(tree, path, why);
    // A link already on disk (there before the extraction) counts as well,
    // unless it is a stored one reached last.
    for (size_t i = 0; i < visited.size(); i++) {
        const std::string &p = visited[i];
        struct stat st;
        if (p.empty() || fstatat(tree.targetFd, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode) && !(i + 1 == visited.size() && stored.count(p)))
            return Refuse(tree, path, "symbolic link passes through the symbolic link " + p + " found on disk; refused");
    }
    int parent = OpenLevels(tree, link.levels, link.levels.size() - 1);
    if (parent < 0) return false;
    const std::string &name = link.levels.back();
    struct stat st;
    std::string made = name;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(st.st_mode)) return Refuse(tree, path, "a file or directory of that name is in the way; link refused");
        // An earlier link of that name (a former extraction) is replaced
        // whole: the new one is made aside, then renamed over it.
        made = ".cabin-" + std::to_string(tree.pid) + "-" + std::to_string(tree.counter++);
    }
    if (symlinkat(link.target.c_str(), parent, made.c_str()) != 0) {
        if (errno == EEXIST) return Refuse(tree, path, "a file or directory of that name is in the way; link refused");
        return FailErrno(tree, path, "cannot create the symbolic link", errno);
    }
    if (made != name && renameat(parent, made.c_str(), parent, name.c_str()) != 0) {
        int error = errno;
        unlinkat(parent, made.c_str(), 0);
        return FailErrno(tree, path, "cannot create the symbolic link", error);
    }
    if (link.when != -1) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = link.when;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW);   // the contents are there; not worth a failure
    }
    return true;
}

}  // namespace

bool OutputLinksCreate(OutputTree &tree, std::vector<OutputProblem> &refused) {
    std::set<std::string> stored;
    for (const OutputLinkEntry &link : tree.links) stored.insert(JoinLevels(link.levels, link.levels.size()));
    bool ok = true;
    for (const OutputLinkEntry &link : tree.links) {
        if (CreateLink(tree, link, stored)) continue;
        refused.push_back(tree.problem);
        ok = false;
    }
    tree.links.clear();
    tree.linkBytes = 0;
    return ok;
}

void OutputRemoveTemporariesOnSignal(void) {
    for (SignalSlot &slot : g_slots)
        if (slot.armed) unlinkat(slot.dirFd, slot.name, 0);
}
