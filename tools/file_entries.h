// Turning files on disk into cabinet entries: collecting the files and
// trees a command line names, walking directory trees in name order and
// giving each file its stored name, attributes, date and time. Shared by
// `cabin create` and the self-extractor builder (`cabin sfx`).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

enum SourceKind : uint8_t { SOURCE_FILE, SOURCE_DIRECTORY, SOURCE_LINK };

struct SourceFile {
    std::string path;     // where to read it
    std::string stored;   // UTF-8 name with '/' between directory levels
    SourceKind kind = SOURCE_FILE;
    std::string target {};   // a link's target as read from disk
    struct stat st {};    // a directory's or link's own status
};

// What a tree walk does with the symbolic links it meets.
enum LinkMode : uint8_t {
    LINKS_STORE,    // stored as links (when an extraction would create them)
    LINKS_FOLLOW,   // what they point to is stored in their place
    LINKS_SKIP,     // left out with a note
};

struct TreeWalk {
    LinkMode links = LINKS_STORE;
    // Something was left out with a message: the command ends with status 1.
    bool leftOut = false;
};

// Appends what lies below `path`, sorted by name, each stored as `stored` +
// "/" + its relative path (just the relative path when `stored` is empty):
// regular files, directories that would otherwise leave no entry (empty
// ones, below `stored` when that is not empty), and symbolic links as
// `walk.links` says. A link that cannot be followed, or loops, is left out
// with a message. Special files are skipped with a note. False after
// printing a message.
bool CollectTree(const std::string &path, const std::string &stored, std::vector<SourceFile> &out, TreeWalk &walk);

// How the paths a command line names become sources.
struct SourceArguments {
    // A directory is stored under its own name (`cabin create`), or its
    // contents at the cabinet's root (`cabin sfx`).
    bool directoryUnderItsName = true;
    // The output, when it exists already: a file given that is the output
    // is refused, and one met inside an input tree is not stored again.
    // Null: not looked for.
    const struct stat *output = nullptr;
    // The latest modification time stored (SOURCE_DATE_EPOCH): a later one
    // is stored as this. -1: times are stored as they are.
    time_t latest = -1;
};

// Appends the sources of the files and directories `paths` names, in
// order: a file under its own name, a directory's tree as CollectTree
// gives it; then drops the links an extraction would refuse
// (DropRefusedLinks). False after a message.
bool CollectSources(char *const *paths, int count, const SourceArguments &arguments, TreeWalk &walk,
                    std::vector<SourceFile> &sources);

// The cabinet entries of `sources` (DescribeSourceFile; regular files are
// read when the cabinet is written), and in `total` the bytes they hold.
// False after a message.
bool DescribeSources(const std::vector<SourceFile> &sources, const SourceArguments &arguments,
                     std::vector<CabWriterFile> &files, uint64_t &total);

// Drops the links that an extraction would refuse (target absolute,
// climbing above the root of the stored names, passing through another
// stored link, or not storable), each with a message naming it; sets
// `walk.leftOut` then.
void DropRefusedLinks(std::vector<SourceFile> &sources, TreeWalk &walk);

// The status of a file about to be stored, taken from the file itself as
// the writer will open it (no link followed, no wait on a FIFO): false
// after a message when it cannot be opened, is no longer a regular file, or
// is larger than a cabinet entry can hold.
bool StatSourceFile(const std::string &path, struct stat &st);

// Fills the stored name, attributes, date and time of `entry` for the file
// `source` whose status is `st`: the name goes to the Western code page, or
// stays UTF-8 with attribute 0x80 when the code page lacks a character; a
// file without write permission is read-only, an executable one gets 0x40.
// `seen` holds the names stored so far. A directory entry's name ends in
// '\'; a link gets attribute 0x0400 and its target as data, in the name's
// encoding with '\' between levels. False after printing a message
// (invalid or too long name, a '\' in it, or a name stored twice).
bool DescribeSourceFile(const SourceFile &source, const struct stat &st, std::set<std::string> &seen,
                        CabWriterFile &entry);
