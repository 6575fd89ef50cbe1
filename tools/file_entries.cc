// Directory walks and stored names, dates and attributes for new cabinets.
#include "tools/file_entries.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/codepage.h"
#include "common/dos_time.h"
#include "extract/output_tree.h"
#include "tools/cli.h"
#include "writer/source_files.h"

namespace {

// Turns command-line paths into source entries and then into cabinet entries. CollectSources stats
// each path and either adds one file or hands a directory to CollectTree. CollectTree's recursive
// Walk lists names in sorted byte order, keeps the directories above it by device and inode to
// stop link loops, and applies the link mode. DropRefusedLinks then filters links against the full
// set of stored link names. DescribeSources re-stats each regular file through the open the writer
// uses, and DescribeSourceFile picks encoding, separators, attributes and DOS date, refusing
// duplicates by final encoded name; the 255 bound counts bytes after all of that.
constexpr size_t kMaxStoredName = 255;

// True for the "." and ".." entries readdir reports, which the walk must never descend into.
bool IsDots(const char *n) { return !std::strcmp(n, ".") || !std::strcmp(n, ".."); }

}  // namespace

namespace {

// Absolute path with links resolved, or the path unchanged when realpath fails, so the caller
// always gets something to open.
std::string ResolvedPath(const std::string &path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

// Prints a note to stderr after clearing the progress line so the two do not mix; it sets no flag
// and the walk goes on.
void Note(const std::string &path, const char *what) {
    ProgressClear();
    std::fprintf(stderr, "cabin: %s: %s\n", path.c_str(), what);
}

// The directories being walked, so that a followed link back to one of
// them is a loop rather than an endless walk.
struct Ancestor {
    dev_t dev;
    ino_t ino;
};

// Appends the entries below one directory, recursing into subdirectories. A read or lstat failure
// prints a message and abandons the whole walk with false, while unfollowable links and loops only
// set walk.leftOut and continue. `ancestors` holds the directories on the path from the root,
// pushed before and popped after each recursion.
bool Walk(const std::string &path, const std::string &stored, std::vector<SourceFile> &out, TreeWalk &walk,
          std::vector<Ancestor> &ancestors) {
    DIR *d = opendir(path.c_str());
    if (!d) {
        Fail(path, std::string("cannot read directory: ") + std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (!IsDots(e->d_name)) names.push_back(e->d_name);
    }
    bool readFailed = errno != 0;
    closedir(d);
    if (readFailed) {
        Fail(path, "cannot read directory");
        return false;
    }
    // Sorting makes the order, and so the cabinet, independent of the order in which the file
    // system lists entries.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        // Avoids a doubled slash when the root argument ends in '/': "dir/" and "a" give "dir/a".
        std::string child = path + (path.back() == '/' ? "" : "/") + n;
        std::string childStored = stored.empty() ? n : stored + "/" + n;
        struct stat st;
        // lstat, so a link is seen as a link before the link mode decides; a followed link's
        // status is replaced by stat below.
        if (lstat(child.c_str(), &st) != 0) {
            Fail(child, std::strerror(errno));
            return false;
        }
        if (S_ISLNK(st.st_mode) && walk.links == LINKS_SKIP) {
            Note(child, "symbolic link skipped");
            continue;
        }
        if (S_ISLNK(st.st_mode) && walk.links == LINKS_STORE) {
            // One byte more than the longest target allowed: a longer target comes back as exactly
            // OUTPUT_MAX_LINK_TARGET + 1 bytes, which DropRefusedLinks refuses for its length.
            // readlink adds no NUL, so the returned length builds the string.
            char target[OUTPUT_MAX_LINK_TARGET + 1];
            ssize_t length = readlink(child.c_str(), target, sizeof target);
            if (length < 0) {
                Fail(child, std::string("cannot read the symbolic link: ") + std::strerror(errno));
                return false;
            }
            SourceFile link{child, childStored, SOURCE_LINK, std::string(target, size_t(length)), st};
            out.push_back(std::move(link));
            continue;
        }
        // From here a link under LINKS_FOLLOW is treated as what it points to; a dangling one
        // fails stat and is left out while the walk goes on.
        const bool followed = S_ISLNK(st.st_mode);
        if (followed && stat(child.c_str(), &st) != 0) {
            Fail(child, std::string("symbolic link not followed: ") + std::strerror(errno) + "; left out");
            walk.leftOut = true;
            continue;
        }
        // A directory already on the path from the root, matched by device and inode, means a link
        // led back up, and descending would never end.
        bool loop = std::any_of(ancestors.begin(), ancestors.end(),
                                [&](const Ancestor &a) { return a.dev == st.st_dev && a.ino == st.st_ino; });
        if (S_ISDIR(st.st_mode) && loop) {
            Fail(child, "symbolic link to a directory that contains it; left out");
            walk.leftOut = true;
        } else if (S_ISDIR(st.st_mode)) {
            ancestors.push_back({st.st_dev, st.st_ino});
            // Entry count before the recursion, to tell whether the subtree added anything.
            size_t before = out.size();
            bool ok = Walk(child, childStored, out, walk, ancestors);
            ancestors.pop_back();
            if (!ok) return false;
            // A directory with nothing stored below it gets an entry of its
            // own, so that it is made on extraction.
            if (out.size() == before) out.push_back({child, childStored, SOURCE_DIRECTORY, "", st});
        } else if (S_ISREG(st.st_mode)) {
            // A followed link is read from where it leads: inputs are opened
            // without following a link in their last level.
            out.push_back({followed ? ResolvedPath(child) : child, childStored});
        } else {
            // Anything that is neither a directory nor a regular file after following is not
            // stored; the note does not set walk.leftOut.
            Note(child, "special file skipped");
        }
    }
    return true;
}

}  // namespace

// Uses stat, so a root given as a link is walked through it and its target's identity seeds
// `ancestors`.
bool CollectTree(const std::string &path, const std::string &stored, std::vector<SourceFile> &out, TreeWalk &walk) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        Fail(path, std::strerror(errno));
        return false;
    }
    std::vector<Ancestor> ancestors{{st.st_dev, st.st_ino}};
    size_t before = out.size();
    if (!Walk(path, stored, out, walk, ancestors)) return false;
    // An empty root still gets an entry when it has a stored name; with an empty stored name its
    // contents go to the cabinet's root and there is nothing to make.
    if (out.size() == before && !stored.empty()) out.push_back({path, stored, SOURCE_DIRECTORY, "", st});
    return true;
}

namespace {

// The name a path argument is stored under: its last component.
std::string BaseName(const std::string &path) {
    // Trailing slashes go first, keeping one for the root: "dir//" gives "dir", while "/" stays
    // "/" and its base is empty.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    // ".", ".." and "/" name no component of their own, so the resolved path supplies it: "." run
    // in /home/x gives "x", while the root gives "", which callers take as no name or the
    // cabinet's root.
    if (base.empty() || base == "." || base == "..") {
        char *real = realpath(path.c_str(), nullptr);
        if (!real) return "";
        std::string r = real;
        free(real);
        slash = r.find_last_of('/');
        base = r.substr(slash + 1);   // "" for the root directory
    }
    return base;
}

// Compared by device and inode, so another path or a hard link to the output is caught as well.
bool IsOutput(const SourceArguments &arguments, const struct stat &st) {
    return arguments.output && st.st_dev == arguments.output->st_dev && st.st_ino == arguments.output->st_ino;
}

}  // namespace

// Stops at the first path that fails, after its message. Named paths are stat'ed with links
// followed, so a link given on the command line stands for its target; only links met inside trees
// follow walk.links.
bool CollectSources(char *const *paths, int count, const SourceArguments &arguments, TreeWalk &walk,
                    std::vector<SourceFile> &sources) {
    for (int i = 0; i < count; i++) {
        const std::string path = paths[i];
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            Fail(path, std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!CollectTree(path, arguments.directoryUnderItsName ? BaseName(path) : "", sources, walk)) return false;
        } else if (S_ISREG(st.st_mode)) {
            // Checked here for named files; inside a tree the output is skipped later by
            // DescribeSources instead.
            if (IsOutput(arguments, st)) {
                Fail(path, "is the output file; refusing to overwrite an input");
                return false;
            }
            std::string base = BaseName(path);
            if (base.empty()) {
                Fail(path, "cannot tell the file's name");
                return false;
            }
            sources.push_back({path, base});
        } else {
            Fail(path, "not a regular file or directory");
            return false;
        }
    }
    // Run once over all sources, so a link's target is checked against links stored from any path
    // argument.
    DropRefusedLinks(sources, walk);
    return true;
}

// Appends to `files` in the order of `sources`, skipping only the existing output. `total` is
// reset, then sums file sizes and link target bytes, directories adding nothing. `seen` spans the
// whole call, so a name repeated across path arguments is refused.
bool DescribeSources(const std::vector<SourceFile> &sources, const SourceArguments &arguments,
                     std::vector<CabWriterFile> &files, uint64_t &total) {
    files.reserve(files.size() + sources.size());
    std::set<std::string> seen;
    total = 0;
    for (const SourceFile &s : sources) {
        // A copy: for regular files it starts zeroed and StatSourceFile fills it, while
        // directories and links keep the status the walk recorded.
        struct stat st = s.st;
        CabWriterFile f;
        if (s.kind == SOURCE_FILE) {
            if (!StatSourceFile(s.path, st)) return false;
            f.sourcePath = s.path;
            f.sourceSize = uint64_t(st.st_size);
            // An earlier output inside an input tree is not stored again.
            if (IsOutput(arguments, st)) continue;
        }
        // Clamps to SOURCE_DATE_EPOCH: with latest 1000, a time of 1500 is stored as 1000 and 900
        // stays 900.
        if (arguments.latest >= 0 && st.st_mtime > arguments.latest) st.st_mtime = arguments.latest;
        if (!DescribeSourceFile(s, st, seen, f)) return false;
        total += f.sourceSize + f.data.size();   // a link's target is data too
        files.push_back(std::move(f));
    }
    return true;
}

// Two passes: first the stored names of all links, so CheckLinkTarget sees a link stored anywhere
// in the list, later ones included; then a copy without the refused ones, order kept.
void DropRefusedLinks(std::vector<SourceFile> &sources, TreeWalk &walk) {
    std::set<std::string> links;
    for (const SourceFile &s : sources)
        if (s.kind == SOURCE_LINK) links.insert(s.stored);
    std::vector<SourceFile> kept;
    kept.reserve(sources.size());
    for (SourceFile &s : sources) {
        if (s.kind == SOURCE_LINK) {
            std::vector<std::string> levels;
            std::string why;
            if (s.target.size() > OUTPUT_MAX_LINK_TARGET) {
                why = "symbolic link target longer than " + std::to_string(OUTPUT_MAX_LINK_TARGET) + " bytes";
            } else if (!IsValidUtf8(s.target.data(), s.target.size())) {
                why = "symbolic link target is not valid UTF-8";
            } else if (s.target.find('\\') != std::string::npos) {
                why = "symbolic link target contains '\\', which a cabinet reads as a directory separator";
            } else if (SplitStoredName(s.stored, levels, why)) {
                CheckLinkTarget(levels, s.target, links, why);
            }
            if (!why.empty()) {
                // Stored, it would be refused on extraction.
                Fail(s.path, why.substr(0, why.find("; refused")) + "; left out");
                walk.leftOut = true;
                continue;
            }
        }
        kept.push_back(std::move(s));
    }
    sources = std::move(kept);
}

// Opens the file as the writer will and fstats the descriptor, so size and mode describe the file
// that will be read rather than what the path named during the walk.
bool StatSourceFile(const std::string &path, struct stat &st) {
    std::string cause;
    const int fd = SourceOpenCause(path, cause);
    if (fd < 0) {
        Fail(path, cause);
        return false;
    }
    bool ok = fstat(fd, &st) == 0;
    if (!ok) Fail(path, std::strerror(errno));
    close(fd);
    // Entry sizes are 32-bit: 0xFFFFFFFF bytes passes, one byte more fails.
    if (ok && uint64_t(st.st_size) > 0xFFFFFFFFull) {
        Fail(path, "larger than 4 GiB - 1 bytes, the most a cabinet entry can hold");
        ok = false;
    }
    return ok;
}

// Checks run in order: valid UTF-8, no backslash, encoding, then length and uniqueness of the
// final name; the first failure prints its message and returns false with `f` partly filled.
bool DescribeSourceFile(const SourceFile &s, const struct stat &st, std::set<std::string> &seen,
                        CabWriterFile &f) {
    if (!IsValidUtf8(s.stored.data(), s.stored.size())) {
        Fail(s.path, "the file name is not valid UTF-8");
        return false;
    }
    // A reader takes '\' for a directory separator.
    if (s.stored.find('\\') != std::string::npos) {
        Fail(s.path, "the name contains '\\', which a cabinet reads as a directory separator");
        return false;
    }
    // A link's target goes in the name's encoding: both in the Western code
    // page when both fit it, otherwise both UTF-8.
    bool lossless = true, targetLossless = true;
    std::string name = Utf8ToCp1252(s.stored, &lossless);
    std::string target = s.kind == SOURCE_LINK ? Utf8ToCp1252(s.target, &targetLossless) : "";
    f.attribs = CAB_ATTR_ARCHIVE;
    // One encoding for both: when either the name or the target loses a character in the code
    // page, both stay UTF-8.
    if (!lossless || !targetLossless) {
        name = s.stored;
        target = s.target;
        f.attribs |= CAB_ATTR_NAME_IS_UTF;
    }
    // Separators are changed after encoding; '/' and '\' are the same bytes in both encodings.
    std::replace(name.begin(), name.end(), '/', '\\');
    std::replace(target.begin(), target.end(), '/', '\\');
    if (s.kind == SOURCE_DIRECTORY) name += '\\';
    if (s.kind == SOURCE_LINK) {
        f.attribs |= CAB_ATTR_LINK;
        f.data.assign(target.begin(), target.end());
    }
    // Counted in bytes of the chosen encoding and after a directory's trailing backslash, so a
    // UTF-8 name can fail where the same name in the code page would fit.
    if (name.size() > kMaxStoredName) {
        Fail(s.path, "the stored name is longer than 255 bytes");
        return false;
    }
    // Uniqueness is by final stored bytes, so a directory and a file of the same name differ by
    // the trailing backslash.
    if (!seen.insert(name).second) {
        Fail(s.path, "another file is already stored as '" + s.stored + "'");
        return false;
    }
    // Read-only only when nobody has write permission; run-after-extract when anyone may execute.
    // Directories and links get neither.
    if (s.kind == SOURCE_FILE && !(st.st_mode & 0222)) f.attribs |= CAB_ATTR_READONLY;
    if (s.kind == SOURCE_FILE && (st.st_mode & 0111)) f.attribs |= CAB_ATTR_RUN_AFTER_EXTRACT;
    DosDateTimeOf(st.st_mtime, f.date, f.time);
    f.name = std::move(name);
    return true;
}
