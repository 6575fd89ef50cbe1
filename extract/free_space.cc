// Measuring the room a file system has before an extraction writes into it.
#include "extract/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

namespace {

// The path without its last level ("/" stays "/", "a" becomes ".").
std::string Parent(const std::string &path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') end--;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') slash--;
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool MeasureFreeSpace(const std::string &path, FreeSpace &space) {
    space = FreeSpace{};
    std::string at = path.empty() ? "." : path;
    struct statvfs vfs;
    for (;;) {
        if (statvfs(at.c_str(), &vfs) == 0) break;
        // A level that does not exist yet is made by the extraction: the
        // file system is its nearest existing ancestor's.
        if (errno != ENOENT) return false;
        std::string up = Parent(at);
        if (up == at) return false;
        at = up;
        space.missingLevels++;
    }
    space.measured = at;
    space.blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (!space.blockSize) space.blockSize = 512;
    space.availableBlocks = vfs.f_bavail;
    space.availableInodes = vfs.f_favail;
    space.inodesLimited = vfs.f_files != 0;
    return true;
}

std::string HumanSize(uint64_t bytes) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
        return text;
    }
    double value = double(bytes) / 1024;
    unsigned unit = 0;
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        unit++;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}
