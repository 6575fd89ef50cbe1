// The MSZIP fixed-code tables are built once per process, by the first
// creation; here that first creation happens on many threads at once, each
// thread then decoding fixed-code blocks with its own instance. (A program
// of its own, so that no earlier test has built the tables already.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codecs/mszip/mszip.h"
#include "tests/test_mszip_support.h"

using namespace mszipt;

TEST(MszipThreads, FirstCreationsRunConcurrently) {
    // "abcabcabc..." as a fixed-code block: three literals and matches.
    BitWriter w;
    Coder c = FixedBlock(w, true);
    c.Literal('a');
    c.Literal('b');
    c.Literal('c');
    for (int i = 0; i < 40; i++) c.Match(200 + i, 3);
    c.End();
    const std::vector<uint8_t> block = w.Finish();
    const uint32_t expected = 3 + 40 * 200 + 39 * 40 / 2;

    constexpr int THREADS = 16;
    std::atomic<int> ready{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&] {
            ready++;
            while (ready.load() < THREADS) {
            }
            uint32_t size = 32768, bound;
            CodecHandle h = nullptr;
            if (MszipCreate(&size, 0, TestAlloc, TestFree, &bound, &h) != CODEC_OK) {
                failures++;
                return;
            }
            std::vector<uint8_t> window(32768);
            for (int round = 0; round < 50; round++) {
                uint32_t count = 32768;
                if (MszipDecompress(h, block.data(), uint32_t(block.size()), window.data(), &count) != CODEC_OK ||
                    count != expected)
                    failures++;
                for (uint32_t i = 0; i < count; i++)
                    if (window[i] != "abc"[i % 3]) {
                        failures++;
                        break;
                    }
            }
            MszipDestroy(h);
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}
