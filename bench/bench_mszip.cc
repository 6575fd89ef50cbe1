// MSZIP benchmark: decode throughput (MB/s of output) of our decoder
// against zlib's inflate on the same blocks, and against libdeflate on a
// variant of the folder made without cross-block history, all measured in
// one run on the shared corpus (text, x86-64 binaries, compressed data).
//
//   ours      per block as the reader decodes it: MszipDecompressFrom with
//             two 32768-byte windows in turn, the window carried over
//   zlib      inflateReset + inflateSetDictionary(previous 32 KiB) + inflate
//             per block, as the format requires of it
//   nohist    ours on the variant without history (each block on its own)
//   libdeflate  libdeflate_deflate_decompress on that variant
//   isa-l     isal_inflate_stateless on that variant (when built with ISA-L)
//
// Times are the thread's CPU time (CLOCK_THREAD_CPUTIME_ID), so that other
// load on the machine does not distort the figures.
//
// Usage: bench_mszip [MB per kind (default 4)] [zlib level (default 6)]
#include <libdeflate.h>
#include <zlib.h>
#if CABIN_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/folder.h"
#include "codecs/mszip/mszip.h"
#include "writer/encoder.h"

namespace {

// Each block in its own buffer with the reader's input slack behind it.
using Folder = BenchFolder;

constexpr uint32_t BLOCK = CODEC_MAX_BLOCK_SIZE;
constexpr double MIN_SECONDS = 0.4;   // per decoder and corpus file, per round
constexpr int ROUNDS = 5;             // interleaved rounds; the best of each is kept

void *Alloc(uint32_t n) { return std::malloc(n); }
void Free(void *p) { std::free(p); }

Folder WithHistory(const std::vector<uint8_t> &data, int level) {
    EncoderOptions options;
    options.method = CAB_COMP_MSZIP;
    options.level = level;
    std::vector<EncodedBlock> encoded;
    std::string error;
    if (!EncodeMszipFolder(data.data(), data.size(), options, encoded, error)) {
        std::fprintf(stderr, "encode: %s\n", error.c_str());
        std::exit(1);
    }
    Folder f;
    BenchFolderAddEncoded(f, encoded);
    return f;
}

// The variant without cross-block history: each block a raw deflate stream
// of its own (no dictionary), "CK" in front.
Folder WithoutHistory(const std::vector<uint8_t> &data, int level) {
    Folder f;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    for (size_t pos = 0; pos < data.size(); pos += BLOCK) {
        const size_t n = std::min<size_t>(BLOCK, data.size() - pos);
        std::vector<uint8_t> out(2 + deflateBound(&z, uLong(n)) + 64);
        deflateReset(&z);
        z.next_in = const_cast<Bytef *>(data.data() + pos);
        z.avail_in = uInt(n);
        z.next_out = out.data() + 2;
        z.avail_out = uInt(out.size() - 2);
        deflate(&z, Z_FINISH);
        out.resize(out.size() - z.avail_out);
        out[0] = 'C';
        out[1] = 'K';
        if (out.size() > BLOCK + CODEC_MSZIP_MARGIN) {
            out = {'C', 'K', 0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
            out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
        }
        BenchFolderAdd(f, std::move(out), uint32_t(n));
    }
    deflateEnd(&z);
    return f;
}

// One pass of a decoder over a folder; returns false on any failure. The
// output goes into `out` (the folder's bytes) when it is not null.
typedef bool (*PassFn)(const Folder &, std::vector<uint8_t> *out);

CodecHandle ours = nullptr;
uint8_t window[BLOCK];
uint8_t windows[2][BLOCK + CODEC_OUTPUT_SLACK];   // ours: the reader's two windows

bool OursPass(const Folder &f, std::vector<uint8_t> *out) {
    MszipReset(ours);
    int turn = 0;   // windows[turn] holds the window
    for (size_t i = 0; i < f.blocks.size(); i++) {
        uint32_t size = BLOCK;
        const uint32_t length = uint32_t(f.blocks[i].size() - CODEC_INPUT_SLACK);
        const CodecStatus status =
            MszipDecompressFrom(ours, f.blocks[i].data(), length, windows[turn], windows[turn ^ 1], &size);
        turn ^= 1;
        if (status != CODEC_OK || size != f.sizes[i]) return false;
        if (out) out->insert(out->end(), windows[turn], windows[turn] + size);
    }
    return true;
}

z_stream inflater;
uint8_t zlibBuffers[2][BLOCK];

bool ZlibPass(const Folder &f, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < f.blocks.size(); i++) {
        uint8_t *dest = zlibBuffers[i & 1];
        const uint8_t *previous = zlibBuffers[(i & 1) ^ 1];
        if (inflateReset(&inflater) != Z_OK) return false;
        if (i > 0 && inflateSetDictionary(&inflater, previous, f.sizes[i - 1]) != Z_OK) return false;
        inflater.next_in = const_cast<Bytef *>(f.blocks[i].data() + 2);
        inflater.avail_in = uInt(f.blocks[i].size() - CODEC_INPUT_SLACK - 2);
        inflater.next_out = dest;
        inflater.avail_out = BLOCK;
        const int r = inflate(&inflater, Z_FINISH);
        if (r != Z_STREAM_END || BLOCK - inflater.avail_out != f.sizes[i]) return false;
        if (out) out->insert(out->end(), dest, dest + f.sizes[i]);
    }
    return true;
}

libdeflate_decompressor *libdeflate = nullptr;

bool LibdeflatePass(const Folder &f, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < f.blocks.size(); i++) {
        size_t actual = 0;
        if (libdeflate_deflate_decompress(libdeflate, f.blocks[i].data() + 2,
                                          f.blocks[i].size() - CODEC_INPUT_SLACK - 2, window, BLOCK,
                                          &actual) != LIBDEFLATE_SUCCESS ||
            actual != f.sizes[i])
            return false;
        if (out) out->insert(out->end(), window, window + actual);
    }
    return true;
}

#if CABIN_BENCH_ISAL
inflate_state isal;

bool IsalPass(const Folder &f, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < f.blocks.size(); i++) {
        isal_inflate_init(&isal);
        isal.crc_flag = ISAL_DEFLATE;
        isal.next_in = const_cast<uint8_t *>(f.blocks[i].data() + 2);
        isal.avail_in = uint32_t(f.blocks[i].size() - CODEC_INPUT_SLACK - 2);
        isal.next_out = window;
        isal.avail_out = BLOCK;
        if (isal_inflate_stateless(&isal) != ISAL_DECOMP_OK || BLOCK - isal.avail_out != f.sizes[i]) return false;
        if (out) out->insert(out->end(), window, window + f.sizes[i]);
    }
    return true;
}
constexpr bool HAVE_ISAL = true;
#else
bool IsalPass(const Folder &, std::vector<uint8_t> *) { return true; }
constexpr bool HAVE_ISAL = false;
#endif

// CPU time of this thread: the machine may be shared, and time spent
// waiting for a processor says nothing about a decoder.
double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Seconds per pass: repeats the pass for at least MIN_SECONDS.
double TimePass(PassFn pass, const Folder &f) {
    int passes = 0;
    const double start = ThreadSeconds();
    double now;
    do {
        if (!pass(f, nullptr)) {
            std::fprintf(stderr, "decode failed\n");
            std::exit(1);
        }
        passes++;
        now = ThreadSeconds();
    } while (now - start < MIN_SECONDS);
    return (now - start) / passes;
}

}  // namespace

int main(int argc, char **argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 4.0;
    const int level = argc > 2 ? std::atoi(argv[2]) : 6;
    std::vector<CorpusFile> corpus = LoadCorpus(megabytes);
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus found\n");
        return 1;
    }
    uint32_t blockSize = BLOCK, bound;
    if (MszipCreate(&blockSize, 0, Alloc, Free, &bound, &ours) != CODEC_OK) return 1;
    std::memset(&inflater, 0, sizeof inflater);
    if (inflateInit2(&inflater, -15) != Z_OK) return 1;
    libdeflate = libdeflate_alloc_decompressor();
    if (!libdeflate) return 1;

    struct Row {
        std::string name;
        double bytes, ratio, ratioNoHistory;
        Folder history, noHistory;
        double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};   // ours, zlib, ours no-history, libdeflate, ISA-L
    };
    std::vector<Row> rows;
    for (const auto &file : corpus) {
        Row r;
        r.name = file.name;
        r.bytes = double(file.data.size());
        r.history = WithHistory(file.data, level);
        r.noHistory = WithoutHistory(file.data, level);
        r.ratio = double(r.history.compressed) / r.bytes;
        r.ratioNoHistory = double(r.noHistory.compressed) / r.bytes;
        // Every decoder must give back the file's bytes.
        std::vector<uint8_t> a, b, c, d, e;
        if (!OursPass(r.history, &a) || !ZlibPass(r.history, &b) || !OursPass(r.noHistory, &c) ||
            !LibdeflatePass(r.noHistory, &d) || !IsalPass(r.noHistory, &e) || a != file.data ||
            b != file.data || c != file.data || d != file.data || (HAVE_ISAL && e != file.data)) {
            std::fprintf(stderr, "%s: a decoder gave wrong bytes\n", file.name.c_str());
            return 1;
        }
        rows.push_back(std::move(r));
    }

    for (int round = 0; round < ROUNDS; round++) {
        for (auto &r : rows) {
            r.best[0] = std::min(r.best[0], TimePass(OursPass, r.history));
            r.best[1] = std::min(r.best[1], TimePass(ZlibPass, r.history));
            r.best[2] = std::min(r.best[2], TimePass(OursPass, r.noHistory));
            r.best[3] = std::min(r.best[3], TimePass(LibdeflatePass, r.noHistory));
            if (HAVE_ISAL) r.best[4] = std::min(r.best[4], TimePass(IsalPass, r.noHistory));
        }
    }

    std::printf("MSZIP decode, zlib level %d: MB/s of output per second of thread CPU time\n"
                "(1 MB = 10^6 bytes; best of %d interleaved rounds of >= %.1f s each)\n",
                level, ROUNDS, MIN_SECONDS);
    std::printf("%-11s %7s %6s | %8s %8s %7s | %8s %10s %7s %8s %7s\n", "file", "MB", "ratio", "ours", "zlib",
                "ours/z", "ours-nh", "libdeflate", "ours/ld", "isa-l", "ours/is");
    double total = 0, t[5] = {0, 0, 0, 0, 0};
    auto line = [](const char *name, double bytes, const char *ratio, const double *b) {
        const double mb = bytes / 1e6;
        std::printf("%-11s %7.2f %6s | %8.1f %8.1f %7.3f | %8.1f %10.1f %7.3f", name, bytes / 1048576.0, ratio,
                    mb / b[0], mb / b[1], b[1] / b[0], mb / b[2], mb / b[3], b[3] / b[2]);
        if (HAVE_ISAL)
            std::printf(" %8.1f %7.3f\n", mb / b[4], b[4] / b[2]);
        else
            std::printf(" %8s %7s\n", "-", "-");
    };
    for (const auto &r : rows) {
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.3f", r.ratio);
        line(r.name.c_str(), r.bytes, ratio, r.best);
        total += r.bytes;
        for (int i = 0; i < 5; i++) t[i] += r.best[i];
    }
    line("overall", total, "", t);
    std::printf("overall ours/zlib %.3f, ours/libdeflate %.3f", t[1] / t[0], t[3] / t[2]);
    if (HAVE_ISAL)
        std::printf(", ours/isa-l %.3f\n", t[4] / t[2]);
    else
        std::printf(" (built without ISA-L)\n");

    libdeflate_free_decompressor(libdeflate);
    inflateEnd(&inflater);
    MszipDestroy(ours);
    return 0;
}
