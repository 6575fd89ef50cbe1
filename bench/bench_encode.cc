// Encoder benchmark: every level of the LZX and Quantum encoders on the
// corpus, beside MSZIP level 9, xz -1 (one thread) and xz -6 on the same
// data. All encoders run in turns, round after round; each one's speed is
// its fastest round (other programs on the machine only ever add time),
// and its time against MSZIP level 9 is the ratio of both fastest rounds.
// The ratios within each round, against MSZIP 9 and xz -1, show the spread.
//
//   bench_encode [lzx|quantum] [--rounds N]
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/folder.h"
#include "codecs/codec.h"
#include "writer/encoder.h"

namespace {

// One encoder under test: compresses one input and returns its size, or 0
// on failure.
struct Subject {
    std::string name;
    std::function<size_t(const std::vector<uint8_t> &)> encode;
    bool peer = false;                 // a reference, not one of ours
    std::vector<size_t> sizes;         // per corpus kind
    std::vector<double> seconds;       // per round, the whole corpus
};

size_t FolderSize(uint16_t method, int level, const std::vector<uint8_t> &data) {
    EncoderOptions options;
    options.method = method;
    options.windowBits = method == CAB_COMP_MSZIP ? 15 : 21;
    options.level = level;
    std::vector<EncodedBlock> blocks;
    std::string error;
    if (!EncodeFromMemory(EncoderForMethod(method), data.data(), data.size(), options, blocks, error)) {
        std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
        return 0;
    }
    size_t total = 0;
    for (const auto &b : blocks) total += b.data.size();
    return total;
}

size_t XzSize(uint32_t preset, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                out.data(), &pos, out.size()) != LZMA_OK)
        return 0;
    return pos;
}

double Sum(const std::vector<size_t> &v) {
    double s = 0;
    for (size_t x : v) s += double(x);
    return s;
}

// Smallest and largest of a[i] / b[i] over the rounds.
void RatioSpread(const std::vector<double> &a, const std::vector<double> &b, double &lo, double &hi) {
    lo = 1e30, hi = 0;
    for (size_t i = 0; i < a.size(); i++) {
        lo = std::min(lo, a[i] / b[i]);
        hi = std::max(hi, a[i] / b[i]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string only;
    int rounds = 3;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "lzx") || !std::strcmp(argv[i], "quantum")) only = argv[i];
        else {
            std::fprintf(stderr, "usage: bench_encode [lzx|quantum] [--rounds N]\n");
            return 2;
        }
    }
    std::vector<CorpusFile> corpus = LoadCorpus();
    size_t bytes = 0;
    for (const auto &file : corpus) bytes += file.data.size();

    std::vector<Subject> subjects;
    subjects.push_back({"mszip 9", [](const auto &d) { return FolderSize(CAB_COMP_MSZIP, 9, d); }, true, {}, {}});
    subjects.push_back({"xz -1 -T1", [](const auto &d) { return XzSize(1, d); }, true, {}, {}});
    subjects.push_back({"xz -6", [](const auto &d) { return XzSize(6, d); }, true, {}, {}});
    for (const char *method : {"lzx", "quantum"}) {
        if (!only.empty() && only != method) continue;
        const uint16_t m = method[0] == 'l' ? CAB_COMP_LZX : CAB_COMP_QUANTUM;
        for (int level = 1; level <= 9; level++)
            subjects.push_back({std::string(method) + " " + std::to_string(level),
                                [m, level](const auto &d) { return FolderSize(m, level, d); }, false, {}, {}});
    }

    for (int round = 0; round < rounds; round++) {
        for (Subject &s : subjects) {
            s.sizes.clear();
            double t0 = CpuSeconds();
            for (const auto &file : corpus) {
                size_t size = s.encode(file.data);
                if (size == 0) return 1;
                s.sizes.push_back(size);
            }
            s.seconds.push_back(CpuSeconds() - t0);
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    const Subject &mszip = subjects[0], &xz1 = subjects[1];
    std::printf("corpus: %zu bytes (", bytes);
    for (size_t k = 0; k < corpus.size(); k++)
        std::printf("%s%s %zu", k ? ", " : "", corpus[k].name.c_str(), corpus[k].data.size());
    std::printf("); %d rounds, speeds from the fastest round\n\n", rounds);
    std::printf("%-10s %8s %10s | %7s", "encoder", "MB/s", "bytes", "/mszip9");
    for (const auto &file : corpus) std::printf(" %10.10s", file.name.c_str());
    std::printf(" | %6s %-13s %-13s\n", "t/msz9", "round/mszip9", "round/xz-1");
    const double mszipSize = Sum(mszip.sizes);
    const double mszipBest = *std::min_element(mszip.seconds.begin(), mszip.seconds.end());
    int defaultLevel[2] = {0, 0};
    double defaultSize[2] = {0, 0};
    for (const Subject &s : subjects) {
        const double best = *std::min_element(s.seconds.begin(), s.seconds.end());
        std::printf("%-10s %8.2f %10.0f | %7.3f", s.name.c_str(), bytes / 1e6 / best, Sum(s.sizes),
                    Sum(s.sizes) / mszipSize);
        for (size_t k = 0; k < corpus.size(); k++)
            std::printf(" %10.3f", double(s.sizes[k]) / mszip.sizes[k]);
        double lo, hi, xlo, xhi;
        RatioSpread(s.seconds, mszip.seconds, lo, hi);
        RatioSpread(s.seconds, xz1.seconds, xlo, xhi);
        std::printf(" | %6.2f %5.2f-%-7.2f %5.2f-%-7.2f\n", best / mszipBest, lo, hi, xlo, xhi);
        // The default level: the smallest output within 1.5x the time of
        // MSZIP level 9.
        if (!s.peer && best / mszipBest < 1.5) {
            int which = s.name[0] == 'l' ? 0 : 1;
            if (defaultSize[which] == 0 || Sum(s.sizes) < defaultSize[which]) {
                defaultSize[which] = Sum(s.sizes);
                defaultLevel[which] = std::atoi(s.name.c_str() + s.name.find(' ') + 1);
            }
        }
    }
    std::printf("\n(MB of input per second of processor time; sizes are the blocks' bytes;\n"
                "t/msz9: fastest rounds' times; round/...: min-max over the rounds of the\n"
                "ratio within each round)\n");
    const char *names[2] = {"lzx", "quantum"};
    for (int which = 0; which < 2; which++)
        if (defaultLevel[which])
            std::printf("%s: smallest output within 1.5x the time of mszip 9: level %d\n",
                        names[which], defaultLevel[which]);
    return 0;
}
