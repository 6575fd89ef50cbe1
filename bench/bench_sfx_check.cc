// What the self-extractor's digest check costs against the extraction it
// guards. Builds a self-extractor of real files found on the machine (at
// least 200 MB by default), then runs it with --noexec, with and without
// --no-check, in turns, and prints the share of the extraction that the
// check takes, with the SHA-256 throughput over the payload in-process.
//
//   bench_sfx_check [--rounds N] [DIR...]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "overlay/overlay.h"
#include "bench/support/corpus.h"
#include "bench/support/process.h"

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else dirs.push_back(a);
    }
    if (dirs.empty()) dirs = {"/usr/include", "/usr/lib/gcc"};
    char pattern[] = "/tmp/bench-sfx-check-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string work = pattern, sfx = work + "/installer";
    std::string build = "exec '" + CabinProgram() + "' sfx -m mszip --skip-links -o '" + sfx + "'";
    for (const std::string &d : dirs) build += " '" + d + "'";
    ProcessFigures made = RunMeasured(build);
    if (!made.ok) {
        std::fprintf(stderr, "bench_sfx_check: cabin sfx failed\n");
        return 1;
    }

    // The payload's place, from the overlay's trailer.
    std::string image = ReadAll(sfx);
    uint64_t start = 0, payloadSize = 0;
    uint32_t recordsSize = 0;
    if (image.size() < OVERLAY_TRAILER_SIZE ||
        !OverlayParseTrailer(reinterpret_cast<const uint8_t *>(image.data()) + image.size() - OVERLAY_TRAILER_SIZE,
                             image.size(), &start, &payloadSize, &recordsSize))
        return 1;
    const uint8_t *payload = reinterpret_cast<const uint8_t *>(image.data()) + start;

    std::vector<double> checked, unchecked, digest;
    for (int r = 0; r < rounds; r++) {
        for (int withCheck = 0; withCheck < 2; withCheck++) {
            const std::string target = work + "/out";
            std::system(("rm -rf '" + target + "'").c_str());
            ProcessFigures run = RunMeasured("exec '" + sfx + "' --quiet --target='" + target + "' --noexec" +
                                             (withCheck ? "" : " --no-check"));
            if (!run.ok) {
                std::fprintf(stderr, "bench_sfx_check: the self-extractor failed\n");
                return 1;
            }
            (withCheck ? checked : unchecked).push_back(run.wall);
        }
        double t0 = CpuSeconds();
        char hex[OVERLAY_DIGEST_DIGITS + 1];
        OverlayPayloadDigest(payload, payloadSize, hex);
        digest.push_back(CpuSeconds() - t0);
    }
    std::system(("rm -rf '" + work + "'").c_str());

    Spread with = SpreadOf(checked), without = SpreadOf(unchecked), hash = SpreadOf(digest);
    std::printf("payload: %.1f MB (%zu MB with the stub and overlay)\n", payloadSize / 1e6, image.size() / 1000000);
    std::printf("extraction with --no-check: %.3f s (%.3f-%.3f), wall\n", without.median, without.low, without.high);
    std::printf("extraction with the check:  %.3f s (%.3f-%.3f), wall\n", with.median, with.low, with.high);
    std::printf("digest alone: %.3f s (%.3f-%.3f), %.2f GB/s\n", hash.median, hash.low, hash.high,
                payloadSize / hash.median / 1e9);
    std::printf("digest / extraction: %.3f (target <= 0.25)\n", hash.median / without.median);
    return 0;
}
