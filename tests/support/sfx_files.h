// Files for the self-extractor's end-to-end tests: whole-file reads and
// writes, directory listings, and where `cabin sfx` put the payload.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

std::string ReadAll(const std::string &path);
void WriteAll(const std::string &path, const std::string &data, mode_t mode = 0644);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> Entries(const std::string &dir);
// Offset and size of the payload of a self-extractor, as `cabin sfx --show`
// (the program at `cabin`) reports them; -1 each when it does not.
void SfxPayloadPlace(const std::string &cabin, const std::string &sfx, long &offset, long &size);
