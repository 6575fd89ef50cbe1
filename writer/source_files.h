// Reading the files a cabinet stores: opened without following links or
// waiting on special files, checked to be regular files of the size they
// were listed with, and given a trial compression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

// Opens a member's source for reading: never through a symbolic link,
// never blocking on a FIFO or device swapped in since the file was listed,
// and only when it is a regular file. -1 with a message otherwise.
int SourceOpen(const std::string &path, std::string &error);
// The same with only the cause in `cause`, for a message that names the
// file itself.
int SourceOpenCause(const std::string &path, std::string &cause);

// Reads bytes [offset, offset + size) of a file into `out`, from its
// contents in memory or from its source (`fd` from SourceOpen, or -1 to
// open it here). Fails when the source holds fewer bytes than that, or,
// when the range ends the file, more.
bool SourceRead(const CabWriterFile &f, int fd, uint64_t offset, uint8_t *out, size_t size, std::string &error);

// True when a deflate of samples of the file (all of it when small) saves
// under 2 % of their size: already compressed data, which a folder of its
// own stores as it is. False (with a message) also when it cannot be read.
bool SourceIncompressible(const CabWriterFile &f, bool &incompressible, std::string &error);

// Finds the marked files whose content equals that of an earlier marked
// file: twinOf[i] is the first file of that content, SIZE_MAX for none.
// A stored folder then holds the content once and every copy's entry
// points at it. Reads only files that share their size with another marked
// one. False with a message when one cannot be read.
bool SourceTwins(const std::vector<CabWriterFile> &files, const std::vector<uint8_t> &marked,
                 std::vector<size_t> &twinOf, std::string &error);

// Clears the mark of each file marked incompressible whose content recurs,
// for at least 2 % of it, within `window` bytes before or after it in the
// stream the files make in order: a folder whose window reaches that far
// compresses it after all, which the trial of the file alone cannot see (a
// compressed file shipped again with a byte changed, say). Copies found by
// SourceTwins take no place in that stream. Reads only the files that lie
// within the window of a marked one. False with a message when one cannot
// be read.
bool SourceRepeatsNearby(const std::vector<CabWriterFile> &files, uint64_t window,
                         std::vector<uint8_t> &incompressible, const std::vector<size_t> &twinOf,
                         std::string &error);
