// Cabinets of corpus bytes for the whole-pipeline benchmarks.
#include "bench/support/cabinet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A kind of 600 KiB becomes pieces of 256, 256 and 88 KiB.
constexpr size_t kFileBytes = 256 * 1024;

// Bytes [at, at + n) of the kind as its file number `index`.
void AppendPiece(const CorpusFile &kind, size_t at, size_t n, size_t index, std::vector<CabWriterFile> &files) {
    CabWriterFile f;
    // The backslash separates the kind from the number, as in paths inside a cabinet.
    f.name = kind.name + "\\" + std::to_string(index);
    f.data.assign(kind.data.begin() + ptrdiff_t(at), kind.data.begin() + ptrdiff_t(at + n));
    files.push_back(std::move(f));
}

}  // namespace

std::vector<CabWriterFile> CorpusAsFiles(const CorpusFile &kind, std::vector<CabWriterFile> files) {
    // The file number is the piece's offset divided by kFileBytes, so the third piece is number 2
    // whatever `files` already held; a kind with no data adds nothing.
    for (size_t at = 0; at < kind.data.size(); at += kFileBytes)
        AppendPiece(kind, at, std::min(kFileBytes, kind.data.size() - at), at / kFileBytes, files);
    return files;
}

std::vector<CabWriterFile> CorpusSourceFiles(const CorpusFile &kind) {
    std::vector<CabWriterFile> files;
    size_t at = 0;
    for (size_t n : kind.pieces) {
        // Starting from an empty vector, each number is the piece's position in `pieces`, counted
        // from 0.
        AppendPiece(kind, at, n, files.size(), files);
        at += n;
    }
    return files;
}

uint64_t WriteBenchCabinet(const std::vector<CabWriterFile> &files, const char *method, bool store,
                           uint64_t maxFolder, const std::string &path) {
    CabWriterOptions o;
    std::string error;
    ParseMethod(method, o.encoder, error);
    o.storeIncompressible = store;
    o.maxFolderSize = maxFolder;
    if (!WriteCabinets(files, o, path, nullptr, error)) {
        std::fprintf(stderr, "bench: writing %s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    struct stat st;
    // The cabinet's size on disk, or 0 when stat fails.
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}
