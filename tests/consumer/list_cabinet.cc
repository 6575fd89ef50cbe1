// Lists the files of a cabinet with the installed Cabin library. Built
// outside the project against an installed prefix, once through
// find_package(Cabin) and once through pkg-config; also the example of
// libcabin(3).
#include <cabin/cab_reader.h>

#include <cstdio>
#include <string>

// Called by the reader for each step; n->userData is the last argument of
// CabReaderCopy.
static int OnNotify(int kind, CabNotification *n) {
    if (kind == CAB_NOTIFY_COPY_FILE) {
        std::printf("%10u  %s\n", unsigned(n->value), n->string1);
        return 0;   // skip the file: no output handle
    }
    if (kind == CAB_NOTIFY_NEXT_CABINET) return -1;   // do not follow a set
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_cabinet CABINET\n");
        return 2;
    }
    // The reader opens DIRECTORY followed by NAME.
    const std::string path = argv[1];
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(directory.size());

    CabError error{};
    CabPosixFiles files{-1, 0};   // paths relative to the working directory
    const CabIo *io = CabPosixIo();
    CabReader *reader = CabReaderCreateEx(io, &files, 1, &error);
    if (!reader) {
        std::fprintf(stderr, "list_cabinet: out of memory\n");
        return 1;
    }

    CabInfo info{};
    int handle = io->open(&files, path.c_str(), CAB_OPEN_FLAGS, CAB_OPEN_MODE);
    bool isCabinet = handle != -1 && CabReaderIsCabinet(reader, handle, &info);
    if (handle != -1) io->close(&files, handle);
    if (!isCabinet) {
        std::fprintf(stderr, "list_cabinet: %s: not a cabinet\n", path.c_str());
        CabReaderDestroy(reader);
        return 1;
    }
    std::printf("%s: %u files in %u folders\n", name.c_str(), info.cFiles, info.cFolders);

    bool ok = CabReaderCopy(reader, name.c_str(), directory.c_str(), 0, OnNotify, nullptr, nullptr);
    CabReaderDestroy(reader);
    if (!ok) {
        std::fprintf(stderr, "list_cabinet: %s: cannot be read (error %u)\n", path.c_str(), error.code);
        return 1;
    }
    return 0;
}
