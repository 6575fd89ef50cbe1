// LZX benchmark: decoder throughput beside zlib's inflate on the same data,
// encoder throughput, and the corpus compressed with lzx:21, MSZIP at level
// 9 and xz -6.
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/folder.h"
#include "bench/support/turns.h"
#include "codecs/lzx/lzx.h"
#include "writer/encoder.h"

namespace {

constexpr double kMinSeconds = 0.4;   // per decoder and corpus kind

constexpr uint32_t kFrame = CODEC_MAX_BLOCK_SIZE;

void *BenchAlloc(uint32_t size) { return std::malloc(size); }
void BenchFree(void *p) { std::free(p); }

// Compresses with xz preset 6 and a CRC64 check in one call; the buffer is sized by
// lzma_stream_buffer_bound, so any input fits. Returns the compressed size, or 0 when liblzma
// reports an error.
size_t XzSize(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(),
                                &pos, out.size()) != LZMA_OK)
        return 0;
    return pos;
}

// One corpus kind's results: the input size and the compressed sizes in bytes, and seconds of
// processor time. main also fills one Row with the sums over all kinds.
struct Row {
    std::string name;
    size_t bytes = 0, lzx = 0, mszip = 0, xz = 0;
    double encodeSeconds = 0, lzxDecode = 0, zlibDecode = 0;
};

// Encodes with a 2^21 window and times it, then lays out the blocks as the reader would. It times
// our decoder against zlib's inflate, checks that both gave back the input, and sizes MSZIP 9 and
// xz -6. Any failure returns false, and main then exits with 1.
bool MeasureKind(const std::string &name, const std::vector<uint8_t> &data, Row &row) {
    row.name = name;
    row.bytes = data.size();
    EncoderOptions options;
    options.method = 3;
    options.windowBits = 21;
    std::vector<EncodedBlock> blocks;
    std::string error;
    // The encode time covers the whole EncodeLzxFolder call, measured once and not repeated.
    double t0 = CpuSeconds();
    if (!EncodeLzxFolder(data.data(), data.size(), options, blocks, error)) {
        std::fprintf(stderr, "lzx encode failed: %s\n", error.c_str());
        return false;
    }
    row.encodeSeconds = CpuSeconds() - t0;
    // Inputs as the reader hands them over: zeroed slack behind each block.
    BenchFolder folder;
    BenchFolderAddEncoded(folder, blocks);
    row.lzx = folder.compressed;

    // `max` is passed by address, so LzxCreate may change it; `bound` is filled in but not used
    // here.
    uint32_t max = kFrame, bound = 0;
    CodecHandle handle = nullptr;
    if (LzxCreate(&max, 21, BenchAlloc, BenchFree, &bound, &handle) != CODEC_OK)
        return false;
    std::vector<uint8_t> out(data.size());
    // Each pass resets the decoder first, so every timed pass decodes the folder from its start.
    // Blocks go in order to consecutive offsets of `out`. The length given leaves out the
    // CODEC_INPUT_SLACK bytes the folder put behind each block, and `size` starts as the block's
    // expected output.
    auto lzx = [&] {
        LzxReset(handle);
        size_t at = 0;
        for (size_t i = 0; i < folder.blocks.size(); i++) {
            uint32_t size = folder.sizes[i];
            const auto &input = folder.blocks[i];
            if (LzxDecompress(handle, input.data(), static_cast<uint32_t>(input.size() - CODEC_INPUT_SLACK),
                              out.data() + at, &size) != CODEC_OK)
                return false;
            at += size;
        }
        return true;
    };

    // zlib at level 9 as one raw deflate stream, inflated without the
    // zlib wrapper's checksum: the decoder alone against ours.
    std::vector<uint8_t> z(compressBound(data.size()) + 64);
    z_stream c{};
    deflateInit2(&c, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    c.next_in = const_cast<uint8_t *>(data.data());
    c.avail_in = static_cast<uInt>(data.size());
    c.next_out = z.data();
    c.avail_out = static_cast<uInt>(z.size());
    deflate(&c, Z_FINISH);
    const size_t zSize = c.total_out;
    deflateEnd(&c);
    std::vector<uint8_t> zout(data.size());
    // The inflate state is set up and torn down inside the pass, so that cost is timed too. A pass
    // succeeds only when the stream ends with exactly data.size() bytes out.
    auto zlib = [&] {
        z_stream d{};
        inflateInit2(&d, -15);
        d.next_in = z.data();
        d.avail_in = static_cast<uInt>(zSize);
        d.next_out = zout.data();
        d.avail_out = static_cast<uInt>(zout.size());
        int status = inflate(&d, Z_FINISH);
        inflateEnd(&d);
        return status == Z_STREAM_END && d.total_out == data.size();
    };
    bool ok = TimeInTurns(lzx, zlib, kMinSeconds, row.lzxDecode, row.zlibDecode);
    LzxDestroy(handle);
    // `out` and `zout` hold the last pass's output, so this comparison checks what was actually
    // timed.
    if (!ok || out != data || zout != data) {
        std::fprintf(stderr, "decoding %s failed\n", name.c_str());
        return false;
    }
    row.mszip = MszipLevel9Size(data);
    row.xz = XzSize(data);
    return true;
}

// MB here is 10^6 bytes.
double Mbps(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace

int main() {
    std::vector<CorpusFile> corpus = LoadCorpus();
    std::vector<Row> rows;
    Row total;
    total.name = "all";
    for (const auto &file : corpus) {
        Row row;
        if (!MeasureKind(file.name, file.data, row)) return 1;
        total.bytes += row.bytes;
        total.lzx += row.lzx;
        total.mszip += row.mszip;
        total.xz += row.xz;
        total.encodeSeconds += row.encodeSeconds;
        total.lzxDecode += row.lzxDecode;
        total.zlibDecode += row.zlibDecode;
        rows.push_back(row);
    }
    // The "all" row sums the seconds, so its ratios are ratios of total times, and larger kinds
    // weigh more.
    rows.push_back(total);
    std::printf("%-11s %9s | %9s %9s %9s %11s | %9s %9s %6s | %9s\n", "kind", "bytes", "lzx:21",
                "mszip-9", "xz -6", "lzx/mszip", "lzx MB/s", "zlib MB/s", "ratio", "enc MB/s");
    for (const auto &r : rows) {
        std::printf("%-11s %9zu | %9zu %9zu %9zu %11.3f | %9.1f %9.1f %6.2f | %9.2f\n",
                    r.name.c_str(), r.bytes, r.lzx, r.mszip, r.xz, double(r.lzx) / r.mszip,
                    Mbps(r.bytes, r.lzxDecode), Mbps(r.bytes, r.zlibDecode),
                    r.zlibDecode / r.lzxDecode, Mbps(r.bytes, r.encodeSeconds));
    }
    std::printf("\n(throughputs in MB of output per second of processor time)\n");
    // zlib's seconds over ours: 0.2 s for zlib against 0.1 s for lzx prints 2.00, which means lzx
    // decodes twice as fast.
    std::printf("decode throughput ratio lzx/zlib over the corpus: %.2f (target >= 2.0)\n",
                total.zlibDecode / total.lzxDecode);
    std::printf("lzx:21 size / mszip-9 size over the corpus: %.3f (target <= 0.85)\n",
                double(total.lzx) / total.mszip);
    return 0;
}
