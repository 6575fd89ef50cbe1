// Quantum benchmark: decode throughput beside liblzma (xz -6) on the shared
// corpus, measured in one run, and the corpus's compressed size with
// quantum:21, mszip level 9 and xz -6. Then the same comparison for the
// whole pipeline on already-compressed data, as a user meets it: `cabin
// test` of a cabinet that `cabin create -m quantum` writes of those bytes
// (incompressible files in stored folders), once of the files the corpus
// was gathered from and once of 256 KiB pieces of their concatenation,
// against `xz -d` of them, both
// whole processes in CPU time, alternating, and against liblzma decoding
// them in this process (no start-up or file costs on its side).
// Run by hand: bench_quantum [--rounds N]   (rounds of the pipeline figure)
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/cabinet.h"
#include "bench/support/turns.h"
#include "bench/support/corpus.h"
#include "bench/support/folder.h"
#include "bench/support/process.h"
#include "codecs/quantum/quantum.h"
#include "writer/encoder.h"

namespace {

constexpr double MIN_SECONDS = 1.0;  // each decoder runs at least this long per kind

void *Alloc(uint32_t n) { return std::malloc(n); }
void Free(void *p) { std::free(p); }

bool QuantumEncode(const std::vector<uint8_t> &in, BenchFolder &out) {
    EncoderOptions options;
    options.method = CAB_COMP_QUANTUM;
    options.windowBits = 21;
    std::vector<EncodedBlock> blocks;
    std::string error;
    if (!EncodeQuantumFolder(in.data(), in.size(), options, blocks, error)) {
        std::fprintf(stderr, "quantum encoder: %s\n", error.c_str());
        return false;
    }
    BenchFolderAddEncoded(out, blocks);
    return true;
}

// Decodes the whole folder once; false on any failure or mismatch.
bool QuantumDecodeOnce(const BenchFolder &folder, const std::vector<uint8_t> &expect,
                       std::vector<uint8_t> &out) {
    uint32_t block = 0, bound = 0;
    CodecHandle h = nullptr;
    if (QuantumCreate(&block, 21, Alloc, Free, &bound, &h) != CODEC_OK)
        return false;
    size_t at = 0;
    bool ok = true;
    for (size_t i = 0; i < folder.blocks.size() && ok; i++) {
        uint32_t size = folder.sizes[i];
        const auto &input = folder.blocks[i];
        ok = QuantumDecompress(h, input.data(), uint32_t(input.size() - CODEC_INPUT_SLACK), out.data() + at,
                               &size) == CODEC_OK;
        at += size;
    }
    QuantumDestroy(h);
    return ok && at == expect.size() && std::memcmp(out.data(), expect.data(), at) == 0;
}

bool XzEncode(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
    out.resize(lzma_stream_buffer_bound(in.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, in.data(), in.size(), out.data(), &pos,
                                out.size()) != LZMA_OK)
        return false;
    out.resize(pos);
    return true;
}

bool XzDecodeOnce(const std::vector<uint8_t> &xz, const std::vector<uint8_t> &expect, std::vector<uint8_t> &out) {
    uint64_t memlimit = UINT64_MAX;
    size_t inPos = 0, outPos = 0;
    if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, xz.data(), &inPos, xz.size(), out.data(), &outPos,
                                  out.size()) != LZMA_OK)
        return false;
    return outPos == expect.size() && std::memcmp(out.data(), expect.data(), outPos) == 0;
}

// MB/s of output of the two decoders, timed in turns.
template <typename A, typename B>
void Throughputs(size_t bytes, A first, B second, double &mbFirst, double &mbSecond, bool &ok) {
    double secondsFirst = 0, secondsSecond = 0;
    ok = ok && TimeInTurns(first, second, MIN_SECONDS, secondsFirst, secondsSecond);
    mbFirst = bytes / secondsFirst / 1e6;
    mbSecond = bytes / secondsSecond / 1e6;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// `cabin test` of a quantum cabinet of `files` (the bytes of `kind`)
// against `xz -d` of the same bytes and against liblzma in this process,
// `rounds` times each, alternating; prints CPU seconds and the throughput
// ratios (median, lowest and highest over the rounds).
bool PipelineFigure(const CorpusFile &kind, const std::vector<CabWriterFile> &files, const char *cut, int rounds) {
    char pattern[] = "/var/tmp/bench-quantum-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    const std::string work = pattern, cab = work + "/q.cab", xzPath = work + "/q.xz";
    const uint64_t cabSize = WriteBenchCabinet(files, "quantum", true, CAB_WRITER_FOLDER_INPUT, cab);
    std::vector<uint8_t> xz;
    bool ok = XzEncode(kind.data, xz) && WriteFile(xzPath, xz);
    std::vector<uint8_t> out(kind.data.size());
    std::vector<double> cpuCabin, cpuXz, cpuLib, ratioXz, ratioLib;
    for (int r = 0; ok && r < rounds; r++) {
        const ProcessFigures a = RunMeasured("exec " + CabinProgram() + " test " + cab);
        const ProcessFigures b = RunMeasured("exec xz -dc " + xzPath);
        const double t0 = CpuSeconds();
        ok = XzDecodeOnce(xz, kind.data, out);
        const double lib = CpuSeconds() - t0;
        ok = ok && a.ok && b.ok && a.cpu > 0;
        cpuCabin.push_back(a.cpu);
        cpuXz.push_back(b.cpu);
        cpuLib.push_back(lib);
        ratioXz.push_back(ok ? b.cpu / a.cpu : 0);
        ratioLib.push_back(ok ? lib / a.cpu : 0);
    }
    std::remove(cab.c_str());
    std::remove(xzPath.c_str());
    rmdir(work.c_str());
    if (!ok) {
        std::fprintf(stderr, "bench_quantum: cabin test or xz -d failed\n");
        return false;
    }
    const Spread c = SpreadOf(cpuCabin), x = SpreadOf(cpuXz), l = SpreadOf(cpuLib), qx = SpreadOf(ratioXz),
                 ql = SpreadOf(ratioLib);
    std::printf("\nwhole pipeline, %s kind (%zu bytes) as %zu %s, median (lowest-highest) of %d rounds:\n",
                kind.name.c_str(), kind.data.size(), files.size(), cut, rounds);
    std::printf("  %-44s %9llu bytes  %.4f (%.4f-%.4f) CPU s\n", "cabin test, cabinet of cabin create -m quantum",
                (unsigned long long)cabSize, c.median, c.low, c.high);
    std::printf("  %-44s %9zu bytes  %.4f (%.4f-%.4f) CPU s\n", "xz -d, output of xz -6", xz.size(), x.median, x.low,
                x.high);
    std::printf("  %-44s %9zu bytes  %.4f (%.4f-%.4f) CPU s\n", "liblzma in this process, the same xz output",
                xz.size(), l.median, l.low, l.high);
    std::printf("quantum pipeline / xz -d on %s data: %.2f (%.2f-%.2f) (target >= 0.8)\n", kind.name.c_str(),
                qx.median, qx.low, qx.high);
    std::printf("quantum pipeline / liblzma alone on %s data: %.2f (%.2f-%.2f)\n", kind.name.c_str(), ql.median,
                ql.low, ql.high);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 9;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    const auto corpus = LoadCorpus();
    if (corpus.empty()) {
        std::fprintf(stderr, "bench_quantum: no corpus found on this machine\n");
        return 1;
    }
    std::printf("%-10s %9s | %11s %11s %11s | %10s %10s %6s\n", "kind", "input", "quantum:21", "mszip-9",
                "xz-6", "quantum", "liblzma", "ratio");
    size_t totalIn = 0, totalQ = 0, totalM = 0, totalX = 0;
    double timeQ = 0, timeX = 0;
    bool ok = true;
    for (const auto &f : corpus) {
        BenchFolder q;
        std::vector<uint8_t> xz;
        if (!QuantumEncode(f.data, q) || !XzEncode(f.data, xz)) return 1;
        const size_t mszip = MszipLevel9Size(f.data);
        std::vector<uint8_t> out(f.data.size());
        double mbQ = 0, mbX = 0;
        Throughputs(
            f.data.size(), [&] { return QuantumDecodeOnce(q, f.data, out); },
            [&] { return XzDecodeOnce(xz, f.data, out); }, mbQ, mbX, ok);
        if (!ok) {
            std::fprintf(stderr, "bench_quantum: decoding %s failed or differed\n", f.name.c_str());
            return 1;
        }
        std::printf("%-10s %9zu | %11zu %11zu %11zu | %6.1f MB/s %6.1f MB/s %6.2f\n", f.name.c_str(),
                    f.data.size(), q.compressed, mszip, xz.size(), mbQ, mbX, mbQ / mbX);
        totalIn += f.data.size();
        totalQ += q.compressed;
        totalM += mszip;
        totalX += xz.size();
        timeQ += f.data.size() / mbQ;
        timeX += f.data.size() / mbX;
    }
    const double mbQ = totalIn / timeQ, mbX = totalIn / timeX;
    std::printf("%-10s %9zu | %11zu %11zu %11zu | %6.1f MB/s %6.1f MB/s %6.2f\n", "all", totalIn, totalQ,
                totalM, totalX, mbQ, mbX, mbQ / mbX);
    std::printf("quantum:21 / mszip-9 size: %.3f (target <= 0.9)\n", double(totalQ) / totalM);
    std::printf("quantum / liblzma decode throughput: %.2f (target >= 1.0)\n", mbQ / mbX);
    for (const auto &f : corpus)
        if (f.name == "compressed" &&
            (!PipelineFigure(f, CorpusSourceFiles(f), "files as found", rounds) ||
             !PipelineFigure(f, CorpusAsFiles(f), "pieces of 256 KiB", rounds)))
            return 1;
    return 0;
}
