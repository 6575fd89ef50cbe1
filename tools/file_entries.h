// Turning files on disk into cabinet entries: walking directory trees in
// name order and giving each file its stored name, attributes, date and
// time. Shared by `cabin create` and the self-extractor builder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

struct SourceFile {
    std::string path;     // where to read it
    std::string stored;   // UTF-8 name with '/' between directory levels
};

// Appends the regular files below `path`, sorted by name, each stored as
// `stored` + "/" + its relative path (just the relative path when `stored`
// is empty). Symbolic links and special files are skipped with a note.
// False after printing a message.
bool CollectTree(const std::string &path, const std::string &stored, std::vector<SourceFile> &out);

// The DOS date and time of a modification time (local time), clamped to
// the years DOS dates can hold.
void DosDateTimeOf(time_t when, uint16_t &date, uint16_t &time);

// Fills the stored name, attributes, date and time of `entry` for the file
// `source` whose status is `st`: the name goes to the Western code page, or
// stays UTF-8 with attribute 0x80 when the code page lacks a character; a
// file without write permission is read-only, an executable one gets 0x40.
// `seen` holds the names stored so far. False after printing a message
// (invalid or too long name, a '\' in it, or a name stored twice).
bool DescribeSourceFile(const SourceFile &source, const struct stat &st, std::set<std::string> &seen,
                        CabWriterFile &entry);
