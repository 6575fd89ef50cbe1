// Payload digest benchmark: SHA-256 throughput (GB/s) of our compression
// with the SHA instructions, of our portable one, and of coreutils'
// sha256sum over the same bytes in a file (read from the page cache), on a
// 256 MB buffer. The three run in turns, five times each; each one's best
// run is its figure, and the slowest run is printed beside it as the spread.
//
// Times are processor time (ours: this process's; sha256sum's: the child's
// user and system time from wait4), so that other load on the shared
// machine does not distort the figures.
//
// Usage: bench_digest [MB (default 256)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "bench/support/corpus.h"

namespace {

constexpr int kRounds = 5;

double HashSeconds(const std::vector<uint8_t> &data, bool portable, std::string *hex) {
    Sha256UsePortable(portable);
    double t0 = CpuSeconds();
    Sha256 ctx;
    Sha256Init(&ctx);
    Sha256Update(&ctx, data.data(), data.size());
    uint8_t digest[SHA256_DIGEST_SIZE];
    Sha256Final(&ctx, digest);
    double t1 = CpuSeconds();
    Sha256UsePortable(false);
    char text[2 * SHA256_DIGEST_SIZE + 1];
    Sha256Hex(digest, text);
    *hex = text;
    return t1 - t0;
}

// Runs sha256sum on `path` with its output in `hex`; its processor time,
// or a negative number when it could not be run.
double Sha256sumSeconds(const char *path, std::string *hex) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execlp("sha256sum", "sha256sum", path, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char out[128];
    ssize_t n = read(fds[0], out, sizeof out);
    close(fds[0]);
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n < 64)
        return -1;
    hex->assign(out, 64);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Figure {
    const char *name;
    double best = 1e30, worst = 0;
    std::string hex {};
};

void Record(Figure &f, double seconds) {
    f.best = std::min(f.best, seconds);
    f.worst = std::max(f.worst, seconds);
}

}  // namespace

int main(int argc, char **argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    if (megabytes == 0) {
        std::fprintf(stderr, "usage: bench_digest [MB (default 256)]\n");
        return 2;
    }
    std::vector<uint8_t> data(megabytes << 20);
    uint64_t x = 0x9e3779b97f4a7c15;
    for (auto &b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 56);
    }

    char path[] = "/tmp/bench_digest_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("bench_digest: temporary file");
        return 1;
    }
    for (size_t at = 0; at < data.size();) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n <= 0) {
            std::perror("bench_digest: writing the temporary file");
            unlink(path);
            return 1;
        }
        at += size_t(n);
    }
    close(fd);

    Figure fast{"ours, SHA instructions"}, portable{"ours, portable"}, coreutils{"sha256sum"};
    for (int round = 0; round < kRounds; round++) {
        if (Sha256HasFastPath()) Record(fast, HashSeconds(data, false, &fast.hex));
        Record(portable, HashSeconds(data, true, &portable.hex));
        double s = Sha256sumSeconds(path, &coreutils.hex);
        if (s < 0) {
            std::fprintf(stderr, "bench_digest: sha256sum could not be run\n");
            unlink(path);
            return 1;
        }
        Record(coreutils, s);
    }
    unlink(path);

    std::printf("SHA-256 over %zu MB, best (slowest) of %d runs, processor time\n", megabytes, kRounds);
    const double gigabytes = double(data.size()) / 1e9;
    for (const Figure *f : {&fast, &portable, &coreutils}) {
        if (f->hex.empty()) {
            std::printf("  %-24s not available on this processor\n", f->name);
            continue;
        }
        std::printf("  %-24s %6.2f GB/s (%5.2f)  %.2fx sha256sum  %s\n", f->name, gigabytes / f->best,
                    gigabytes / f->worst, coreutils.best / f->best, f->hex.c_str());
    }
    bool agree = portable.hex == coreutils.hex && (fast.hex.empty() || fast.hex == coreutils.hex);
    if (!agree) std::fprintf(stderr, "bench_digest: the digests differ\n");
    return agree ? 0 : 1;
}
