/*
 * Whole files are read and written in binary, directory names come back sorted, and the payload's
 * place is parsed from what `cabin sfx --show` prints through a pipe.
 */
#include "tests/support/sfx_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string &path, const std::string &data, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    chmod(path.c_str(), mode);
}

std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void SfxPayloadPlace(const std::string &cabin, const std::string &sfx, long &offset, long &size) {
    offset = size = -1;
    // Both paths go to the shell inside single quotes, so neither may hold a quote.
    FILE *p = popen(("'" + cabin + "' sfx --show '" + sfx + "'").c_str(), "r");
    if (!p) return;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        // Each line is tried against both patterns. The stub's size serves as the payload's
        // offset, and a line that never appears leaves its value at -1.
        std::sscanf(line, "stub: %ld bytes", &offset);
        std::sscanf(line, "payload: %ld bytes", &size);
    }
    pclose(p);
}
