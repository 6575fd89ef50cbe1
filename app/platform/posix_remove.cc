// Removing a directory tree, for the delete after the launched program: the
// contents of each directory first, links removed and never followed, a
// directory its owner may not read or write made so first. Every level is
// reached from its parent's descriptor, never by a path from the top, and
// the type each entry has in its directory decides what to do with it, so
// that a file costs one system call.
//
// The work is shared by one thread per processor: a thread takes a
// directory, reads it, removes its files at once and hands its
// subdirectories on as directories to take; a directory goes once
// everything in it has gone, the top one last.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/posix_internal.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Directories handed on hold a descriptor each until they are read; past
// this many a thread removes a subdirectory itself, one level at a time.
constexpr unsigned kMaxHandedOn = 256;

struct Directory {
    Directory *parent;   // null for the top
    int fd;
    std::string name;    // under the parent (the whole path for the top)
    // Subdirectories not yet gone, and 1 while this one is being read.
    std::atomic<unsigned> pending{1};
};

struct Removal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Directory *> ready;   // to be read
    unsigned handedOn = 0;            // directories open and not yet read
    bool finished = false;            // the top is gone (or failed)
    int firstError = 0;
};

void Note(Removal &r, int error) {
    if (!error) return;
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.firstError) r.firstError = error;
}

// Opens a subdirectory to empty it, making it readable and searchable for
// its owner where it is not.
int OpenToEmpty(int parent, const char *name) {
    int fd = openat(parent, name, kDirectoryFlags);
    struct stat st;
    if (fd < 0 && errno == EACCES && fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        fchmodat(parent, name, (st.st_mode & 07777) | 0700, 0) == 0)
        fd = openat(parent, name, kDirectoryFlags);
    return fd;
}

// unlinkat, once more after making the directory writable for its owner.
int Unlink(int dirFd, const char *name, int flags) {
    if (unlinkat(dirFd, name, flags) == 0) return 0;
    struct stat st;
    if (errno != EACCES || fstat(dirFd, &st) != 0 || (st.st_mode & 0700) == 0700 ||
        fchmod(dirFd, (st.st_mode & 07777) | 0700) != 0)
        return errno;
    return unlinkat(dirFd, name, flags) == 0 ? 0 : errno;
}

void Read(Removal &r, Directory *d);

// A directory whose contents have all gone: removed from its parent, which
// may then go in turn.
void Done(Removal &r, Directory *d) {
    while (d && d->pending.fetch_sub(1) == 1) {
        close(d->fd);
        Directory *parent = d->parent;
        Note(r, Unlink(parent ? parent->fd : AT_FDCWD, d->name.c_str(), AT_REMOVEDIR));
        if (!parent) {
            std::lock_guard<std::mutex> hold(r.lock);
            r.finished = true;
            r.changed.notify_all();
        }
        delete d;
        d = parent;
    }
}

// A subdirectory met while reading `d`: handed on to another thread, or
// emptied here when enough are waiting already.
void Subdirectory(Removal &r, Directory *d, const char *name) {
    int fd = OpenToEmpty(d->fd, name);
    if (fd < 0) {
        Note(r, errno);
        return;
    }
    auto *sub = new Directory{d, fd, name};
    d->pending.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.handedOn < kMaxHandedOn) {
            r.handedOn++;
            r.ready.push_back(sub);
            r.changed.notify_one();
            return;
        }
    }
    Read(r, sub);
}

// Reads a directory straight from its descriptor, removes its files and
// hands its subdirectories on.
void Read(Removal &r, Directory *d) {
    alignas(8) char buffer[32768];
    for (;;) {
        const long got = syscall(SYS_getdents64, d->fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0) Note(r, errno);
            break;
        }
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN && fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                type = DT_DIR;
            if (type == DT_DIR) {
                Subdirectory(r, d, name);
                continue;
            }
            int error = Unlink(d->fd, name, 0);
            if (error == EISDIR) Subdirectory(r, d, name);
            else Note(r, error);
        }
    }
    Done(r, d);
}

void Work(Removal &r) {
    for (;;) {
        Directory *d;
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.changed.wait(hold, [&] { return r.finished || !r.ready.empty(); });
            if (r.ready.empty()) return;
            d = r.ready.back();
            r.ready.pop_back();
            r.handedOn--;
        }
        Read(r, d);
    }
}

}  // namespace

int PosixRemoveTree(const char *path) {
    struct stat st;
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return unlinkat(AT_FDCWD, path, 0) == 0 ? 0 : errno;
    int fd = OpenToEmpty(AT_FDCWD, path);
    if (fd < 0) return errno;
    Removal r;
    r.ready.push_back(new Directory{nullptr, fd, path});
    r.handedOn = 1;
    const unsigned helpers = std::max(1u, std::thread::hardware_concurrency()) - 1;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < helpers; i++) threads.emplace_back(Work, std::ref(r));
    Work(r);
    for (std::thread &t : threads) t.join();
    return r.firstError;
}
