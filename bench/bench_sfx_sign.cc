// What `cabin sfx --sign` adds to building a self-extractor. Makes a tree
// (1200 MiB by default: 80 % incompressible files, 20 % text, which comes
// to a self-extractor of about 1 GB), a
// minisign key without a password (`minisign -G -W`), then builds the
// self-extractor with -m mszip, without and with --sign, in turns, and
// prints both times (wall and CPU), the share the signing takes, `cabin verify`'s time,
// and the BLAKE2b-512 throughput over the file in-process.
//
//   bench_sfx_sign [--rounds N] [--size-mb N] [--random-percent N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "bench/support/corpus.h"
#include "sign/sign.h"

namespace {

// Every file in the tree is exactly this size, so the tree rounds up to whole files: with the
// defaults, 1200 MiB at 80 % gives 960 MiB of random data (15 files) and text files starting at
// 960, 1024, 1088 and 1152 MiB (4 files), 1216 MiB in all.
constexpr size_t kFileBytes = size_t(64) << 20;

// Reports the stream's state right after the write, so a file that cannot be opened or a short
// write gives false.
bool WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// Text from the machine's headers, repeated into files of kFileBytes.
std::string SomeText() {
    // Header files are appended whole, and the size is checked only after each one, so the result
    // can run past kFileBytes; a machine with fewer header bytes gives less, possibly nothing.
    std::string text;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
             "/usr/include", std::filesystem::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.size() >= kFileBytes) break;
    }
    return text;
}

bool MakeTree(const std::string &dir, uint64_t totalBytes, unsigned randomPercent) {
    std::filesystem::create_directories(dir);
    // Bytes meant to be incompressible, rounded up to whole files by the loop below: for example,
    // 1200 MiB at 80 % gives 960 MiB.
    const uint64_t randomBytes = totalBytes * randomPercent / 100;
    // A fixed seed, so every run writes the same random bytes.
    std::mt19937_64 random(42);
    int index = 0;
    for (uint64_t done = 0; done < randomBytes; done += kFileBytes) {
        std::string bytes(kFileBytes, '\0');
        // Eight bytes per draw; kFileBytes is a multiple of 8, so no tail is left at zero.
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(&bytes[i], &v, 8);
        }
        if (!WriteFile(dir + "/random" + std::to_string(index++), bytes)) return false;
    }
    const std::string text = SomeText();
    // Without text, the repeating loop below would never reach kFileBytes and would not end.
    if (text.empty()) return false;
    // Picks up where the random files stopped and writes whole files until the total is passed.
    for (uint64_t done = randomBytes; done < totalBytes; done += kFileBytes) {
        std::string bytes;
        while (bytes.size() < kFileBytes) bytes += text;
        // Cuts the repeated text to exactly kFileBytes, usually partway through a copy.
        bytes.resize(kFileBytes);
        // The index carries on from the random files, so with the defaults the text files are
        // text15.txt to text18.txt.
        if (!WriteFile(dir + "/text" + std::to_string(index++) + ".txt", bytes)) return false;
    }
    return true;
}

// Processor seconds spent hashing the whole file, or -1 if it cannot be opened, examined or
// hashed; `size` is set before the hash runs.
double HashSeconds(const std::string &path, uint64_t *size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    *size = uint64_t(st.st_size);
    const SignCrypto *crypto = SignLinkedSodium();
    SignHashState state;
    int error = 0;
    // Only the hash itself is timed, not the open or the fstat; the finished hash is discarded.
    const double t0 = CpuSeconds();
    const bool ok = SignHashBegin(crypto, &state) &&
                    SignHashFile(crypto, &state, fd, 0, *size, nullptr, nullptr, &error);
    uint8_t hash[SIGN_HASH_SIZE];
    if (ok) SignHashEnd(crypto, &state, hash);
    const double seconds = CpuSeconds() - t0;
    close(fd);
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 3;
    uint64_t sizeMb = 1200;
    unsigned randomPercent = 80;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--size-mb" && i + 1 < argc) sizeMb = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--random-percent" && i + 1 < argc) randomPercent = unsigned(std::atoi(argv[++i]) % 101);
        else {
            // An unknown argument, or a flag given as the last argument with no value after it,
            // ends the program here with status 2.
            std::fprintf(stderr, "usage: bench_sfx_sign [--rounds N] [--size-mb N] [--random-percent N]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/bench-sfx-sign-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string work = pattern, tree = work + "/tree", sfx = work + "/installer";
    // Shifting by 20 turns MiB into bytes.
    if (!MakeTree(tree, sizeMb << 20, randomPercent)) {
        std::fprintf(stderr, "bench_sfx_sign: cannot make the tree in %s\n", work.c_str());
        return 1;
    }
    // RunMeasured sends minisign's output to /dev/null, so a failure shows only through the exit
    // status.
    if (!RunMeasured("exec minisign -G -W -p '" + work + "/key.pub' -s '" + work + "/key.sec'").ok) {
        std::fprintf(stderr, "bench_sfx_sign: minisign -G failed (Debian package minisign)\n");
        return 1;
    }
    const std::string build = "exec '" + CabinProgram() + "' sfx -m mszip -o '" + sfx + "' '" + tree + "'";
    std::vector<double> plain, sign, plainCpu, signCpu, verify, hash;
    uint64_t fileSize = 0;
    for (int r = 0; r < rounds; r++) {
        // Each build starts with the disk written back (the gigabyte the
        // previous one wrote would otherwise slow the next), and the order
        // alternates, so that neither side always follows the other.
        for (int turn = 0; turn < 2; turn++) {
            // Round 0 builds plain and then signed, round 1 signed and then plain, and so on.
            const int signing = (turn + r) % 2;
            sync();
            ProcessFigures made = RunMeasured(build + (signing ? " --sign='" + work + "/key.sec'" : ""));
            if (!made.ok) {
                std::fprintf(stderr, "bench_sfx_sign: cabin sfx failed\n");
                return 1;
            }
            (signing ? sign : plain).push_back(made.wall);
            (signing ? signCpu : plainCpu).push_back(made.cpu);
            // Verification and the in-process hash run only on a signed build; each one uses the
            // file that build has just written.
            if (!signing) continue;
            ProcessFigures checked =
                RunMeasured("exec '" + CabinProgram() + "' verify -p '" + work + "/key.pub' '" + sfx + "'");
            if (!checked.ok) {
                std::fprintf(stderr, "bench_sfx_sign: cabin verify failed\n");
                return 1;
            }
            verify.push_back(checked.wall);
            // fileSize ends up as the size of the last signed self-extractor, which the report
            // uses.
            hash.push_back(HashSeconds(sfx, &fileSize));
        }
    }
    // Removes the tree, the keys and the self-extractor together.
    std::system(("rm -rf '" + work + "'").c_str());

    // With the default of 3 rounds, each median is the middle one of the three sorted values.
    const Spread without = SpreadOf(plain), with = SpreadOf(sign), check = SpreadOf(verify), h = SpreadOf(hash);
    std::printf("self-extractor: %.1f MB from a %llu MiB tree (%u %% incompressible), %d rounds\n", fileSize / 1e6,
                (unsigned long long)sizeMb, randomPercent, rounds);
    std::printf("build without --sign: %.2f s (%.2f-%.2f), wall\n", without.median, without.low, without.high);
    std::printf("build with --sign:    %.2f s (%.2f-%.2f), wall\n", with.median, with.low, with.high);
    const Spread cpuWithout = SpreadOf(plainCpu), cpuWith = SpreadOf(signCpu);
    std::printf("CPU without --sign:   %.2f s (%.2f-%.2f)\n", cpuWithout.median, cpuWithout.low, cpuWithout.high);
    std::printf("CPU with --sign:      %.2f s (%.2f-%.2f)\n", cpuWith.median, cpuWith.low, cpuWith.high);
    // The extra time as a share of the plain build: a plain median of 10 s against a signed one of
    // 10.5 s prints 0.050.
    std::printf("signing's share: %.3f of the build's wall time, %.3f of its CPU time (difference of medians)\n",
                (with.median - without.median) / without.median,
                (cpuWith.median - cpuWithout.median) / cpuWithout.median);
    // Throughput is bytes over the median seconds: 1e9 bytes in 1.25 s prints 0.80 GB/s. The final
    // ratio compares the hash's CPU time with the plain build's wall time.
    std::printf("BLAKE2b-512 over the file: %.2f s (%.2f-%.2f) CPU, %.2f GB/s; %.3f of the build\n", h.median, h.low,
                h.high, fileSize / h.median / 1e9, h.median / without.median);
    std::printf("cabin verify: %.2f s (%.2f-%.2f), wall\n", check.median, check.low, check.high);
    return 0;
}
