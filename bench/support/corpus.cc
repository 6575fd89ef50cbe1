// Gathers the benchmark corpus from files every Debian machine has.
#include "bench/support/corpus.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool HasSuffix(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Regular files under `root` (not following links) that `keep` accepts,
// in sorted order so that every run sees the same bytes.
template <typename Keep>
std::vector<fs::path> Collect(const fs::path &root, Keep keep) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing root gives an empty list, and so a kind that may be left out altogether.
    if (!fs::is_directory(root, ec)) return out;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        // The first error in the walk ends it; paths already found are kept.
        if (ec) break;
        // Links are skipped before the regular-file test, which would otherwise follow them.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (keep(it->path(), it->file_size(ec))) out.push_back(it->path());
    }
    // Directory order is unspecified, so sorting keeps the bytes the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

void Append(CorpusFile &file, const std::vector<fs::path> &paths, size_t limit) {
    for (const auto &p : paths) {
        // The limit is checked before each file, and the file that crosses it is cut short: with a
        // 4 MiB limit, 3.9 MiB gathered and a 300 KiB file next, only the remaining 0.1 MiB is
        // taken.
        if (file.data.size() >= limit) break;
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t take = std::min(bytes.size(), limit - file.data.size());
        file.data.insert(file.data.end(), bytes.begin(), bytes.begin() + take);
        // Records the bytes actually taken, so `pieces` always sums to the size of `data`.
        file.pieces.push_back(take);
        if (!file.sources.empty()) file.sources += " ";
        file.sources += p.string();
    }
}

}  // namespace

std::vector<CorpusFile> LoadCorpus(double megabytes) {
    // The default of 4.0 gives 4194304 bytes.
    const size_t limit = size_t(megabytes * 1024 * 1024);
    std::vector<CorpusFile> corpus;

    CorpusFile text{"text", "", {}, {}};
    // The three directories share one limit, so a later one adds bytes only if the earlier ones
    // fall short.
    for (const char *dir : {"/usr/share/vim", "/usr/share/common-licenses", "/usr/share/perl"}) {
        Append(text, Collect(dir, [](const fs::path &p, uintmax_t size) {
                   std::string s = p.string();
                   // Small files are left out; under common-licenses every file over 4096 bytes
                   // counts, whatever its extension.
                   return size > 4096 && (HasSuffix(s, ".txt") || HasSuffix(s, ".pm") ||
                                          s.find("common-licenses") != std::string::npos);
               }), limit);
    }
    if (!text.data.empty()) corpus.push_back(std::move(text));

    CorpusFile binary{"binary", "", {}, {}};
    for (const char *path : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/cmake",
                             "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/bin/gdb"}) {
        std::error_code ec;
        // Resolves links to the real file; a path missing from the machine is skipped.
        fs::path real = fs::canonical(path, ec);
        if (!ec) Append(binary, {real}, limit);
    }
    if (!binary.data.empty()) corpus.push_back(std::move(binary));

    CorpusFile compressed{"compressed", "", {}, {}};
    Append(compressed, Collect("/usr/share/doc", [](const fs::path &p, uintmax_t size) {
               return size > 16384 && HasSuffix(p.string(), ".gz");
           }), limit / 2);
    if (!compressed.data.empty()) corpus.push_back(std::move(compressed));
    return corpus;
}

double NowSeconds() {
    // The epoch of steady_clock is arbitrary, so only differences between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
    timespec t;
    // Counts the processor time of every thread of this process.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}
