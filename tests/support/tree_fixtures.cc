// The linked product tree and its description.
#include "tests/support/tree_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

void Write(const std::string &path, const std::string &bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), mode);
}

}  // namespace

void MakeLinkedTree(const std::string &root) {
    for (const char *dir : {"", "/bin", "/lib", "/lib/tool", "/var", "/var/log", "/plugins", "/plugins/a",
                            "/plugins/a/b", "/plugins/a/c", "/docs"})
        mkdir((root + dir).c_str(), 0755);
    Write(root + "/lib/tool/tool-1.0", "#!/bin/sh\necho tool\n", 0755);
    Write(root + "/lib/libfoo.so.1.2", std::string(3000, 'L'), 0644);
    Write(root + "/bin/run.sh", "#!/bin/sh\nexec ../lib/tool/tool-1.0\n", 0755);
    Write(root + "/docs/readme.txt", "read me\n", 0444);
    symlink("../lib/tool/tool-1.0", (root + "/bin/tool").c_str());   // to a file
    symlink("libfoo.so.1.2", (root + "/lib/libfoo.so.1").c_str());
    symlink("libfoo.so.1", (root + "/lib/libfoo.so").c_str());       // to a link
    symlink("lib/tool", (root + "/current").c_str());                // to a directory
    symlink("../../docs/", (root + "/plugins/a/docs").c_str());      // up and back in
    // Targets in the Western code page and beyond it, under a name that
    // alone would fit it.
    Write(root + "/docs/caf\xc3\xa9.txt", "Western\n", 0644);
    Write(root + "/docs/\xe6\x97\xa5\xe6\x9c\xac.txt", "UTF-8\n", 0644);
    symlink("caf\xc3\xa9.txt", (root + "/docs/western").c_str());
    symlink("\xe6\x97\xa5\xe6\x9c\xac.txt", (root + "/docs/utf8").c_str());
    // Old times, which a link or file made anew would not have by chance.
    struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const char *entry : {"/bin/tool", "/lib/libfoo.so", "/current", "/lib/tool/tool-1.0", "/bin/run.sh"})
        utimensat(AT_FDCWD, (root + entry).c_str(), old, AT_SYMLINK_NOFOLLOW);
}

std::string DescribeTree(const std::string &root) {
    std::string command = "cd '" + root + "' && find . -printf '%y %p %l\\n' | LC_ALL=C sort";
    std::string listing;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) listing.append(buffer, n);
        pclose(p);
    }
    std::istringstream lines(listing);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        out += line + "\n";
        bool file = line.compare(0, 2, "f ") == 0;
        if (!file && line.compare(0, 2, "l ") != 0) continue;
        // "f ./x " -> "./x", "l ./x target" -> "./x"
        std::string path = root + "/" + line.substr(2, line.find(' ', 2) - 2);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        // Stored times have two-second steps.
        out += "  time " + std::to_string(st.st_mtime & ~time_t(1)) + "\n";
        if (!file) continue;
        out += "  mode " + std::to_string((st.st_mode >> 6) & 7) + "\n";
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out += "  " + bytes.str() + "\n";
    }
    return out;
}
