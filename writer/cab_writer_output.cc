// Names the cabinets of a set and writes them to disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "writer/cab_writer.h"

std::string CabinetSetName(const std::string &baseName, uint32_t index) {
    if (index == 0) return baseName;
    size_t slash = baseName.find_last_of('/');
    size_t dot = baseName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = baseName.size();
    return baseName.substr(0, dot) + std::to_string(index + 1) + baseName.substr(dot);
}

namespace {

bool WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(path.c_str());
            return false;
        }
        done += size_t(n);
    }
    if (close(fd) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool WriteCabinets(const std::vector<CabWriterFile> &files, const CabWriterOptions &options,
                   const std::string &outPath, std::vector<std::string> *written, std::string &error) {
    size_t slash = outPath.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : outPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
    if (base.empty()) {
        error = outPath + ": the output must name a file";
        return false;
    }
    std::vector<CabWriterCabinet> cabinets;
    if (!BuildCabinets(files, options, base, cabinets, error)) return false;
    // A set is written whole or not at all.
    std::vector<std::string> done;
    for (const CabWriterCabinet &c : cabinets) {
        std::string path = dir + c.name;
        if (!WriteWhole(path, c.bytes, error)) {
            for (const std::string &p : done) unlink(p.c_str());
            return false;
        }
        done.push_back(path);
    }
    if (written) written->insert(written->end(), done.begin(), done.end());
    return true;
}
