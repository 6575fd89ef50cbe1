// Cabinets of corpus bytes for the whole-pipeline benchmarks.
#include "bench/support/cabinet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr size_t kFileBytes = 256 * 1024;
}  // namespace

std::vector<CabWriterFile> CorpusAsFiles(const CorpusFile &kind, std::vector<CabWriterFile> files) {
    for (size_t at = 0; at < kind.data.size(); at += kFileBytes) {
        CabWriterFile f;
        f.name = kind.name + "\\" + std::to_string(at / kFileBytes);
        const size_t n = std::min(kFileBytes, kind.data.size() - at);
        f.data.assign(kind.data.begin() + ptrdiff_t(at), kind.data.begin() + ptrdiff_t(at + n));
        files.push_back(std::move(f));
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
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}
