// Directory walks and stored names, dates and attributes for new cabinets.
#include "tools/file_entries.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/platform/codepage.h"
#include "tools/cli.h"

namespace {

constexpr size_t kMaxStoredName = 255;

bool IsDots(const char *n) { return !std::strcmp(n, ".") || !std::strcmp(n, ".."); }

}  // namespace

bool CollectTree(const std::string &path, const std::string &stored, std::vector<SourceFile> &out) {
    DIR *d = opendir(path.c_str());
    if (!d) {
        Fail(path, std::string("cannot read directory: ") + std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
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
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string child = path + (path.back() == '/' ? "" : "/") + n;
        std::string childStored = stored.empty() ? n : stored + "/" + n;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) {
            Fail(child, std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!CollectTree(child, childStored, out)) return false;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({child, childStored});
        } else {
            ProgressClear();
            std::fprintf(stderr, "cabin: %s: %s skipped\n", child.c_str(),
                         S_ISLNK(st.st_mode) ? "symbolic link" : "special file");
        }
    }
    return true;
}

void DosDateTimeOf(time_t when, uint16_t &date, uint16_t &time) {
    struct tm t {};
    localtime_r(&when, &t);
    int year = t.tm_year + 1900;
    if (year < 1980) {   // the earliest DOS date
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {   // the latest one
        date = uint16_t((127 << 9) | (12 << 5) | 31);
        time = uint16_t((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (std::min(t.tm_sec, 59) / 2));
}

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
    bool lossless = true;
    std::string name = Utf8ToCp1252(s.stored, &lossless);
    f.attribs = CAB_ATTR_ARCHIVE;
    if (!lossless) {
        name = s.stored;
        f.attribs |= CAB_ATTR_NAME_IS_UTF;
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.size() > kMaxStoredName) {
        Fail(s.path, "the stored name is longer than 255 bytes");
        return false;
    }
    if (!seen.insert(name).second) {
        Fail(s.path, "another file is already stored as '" + s.stored + "'");
        return false;
    }
    if (!(st.st_mode & 0222)) f.attribs |= CAB_ATTR_READONLY;
    if (st.st_mode & 0111) f.attribs |= CAB_ATTR_RUN_AFTER_EXTRACT;
    DosDateTimeOf(st.st_mtime, f.date, f.time);
    f.name = std::move(name);
    return true;
}
