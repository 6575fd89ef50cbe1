// Names the cabinets of a set and writes them to disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

struct Output {
    std::string dir;
    std::vector<std::string> written;
};

// Cabinets are written under a temporary name and renamed once the whole
// set is there, so that a failure leaves any earlier set untouched.
const char kPartSuffix[] = ".part";

bool WriteCabinet(void *context, const CabWriterCabinet &cabinet, std::string &error) {
    auto *out = static_cast<Output *>(context);
    std::string path = out->dir + cabinet.name;
    if (!WriteWhole(path + kPartSuffix, cabinet.bytes, error)) return false;
    out->written.push_back(path);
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
    // Each cabinet goes to disk as soon as it is complete; a set is kept
    // whole or not at all.
    Output out{dir, {}};
    bool ok = BuildCabinetsTo(files, options, base, WriteCabinet, &out, error);
    for (size_t i = 0; ok && i < out.written.size(); i++) {
        const std::string &p = out.written[i];
        if (rename((p + kPartSuffix).c_str(), p.c_str()) != 0) {
            error = "cannot write " + p + ": " + std::strerror(errno);
            ok = false;
            for (size_t j = 0; j < i; j++) unlink(out.written[j].c_str());
        }
    }
    if (!ok) {
        for (const std::string &p : out.written) unlink((p + kPartSuffix).c_str());
        return false;
    }
    if (written) written->insert(written->end(), out.written.begin(), out.written.end());
    return true;
}
