// The payload digest: the published test messages through both compressions
// and fed in pieces, and every length that crosses the padding's edges,
// split at every point, against each other and against coreutils' sha256sum.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace {

// The digest of `data` with the portable or the fastest compression, fed in
// `pieces` calls of roughly equal size (the first at `split` when given).
std::string HexDigest(const std::string &data, bool portable, size_t split = 0, size_t pieces = 1) {
    Sha256UsePortable(portable);
    Sha256 ctx;
    Sha256Init(&ctx);
    Sha256UsePortable(false);
    size_t at = 0;
    if (split != 0) {
        Sha256Update(&ctx, data.data(), split);
        at = split;
    }
    size_t step = (data.size() - at) / pieces + 1;
    while (at < data.size()) {
        size_t n = std::min(step, data.size() - at);
        Sha256Update(&ctx, data.data() + at, n);
        at += n;
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    Sha256Final(&ctx, digest);
    char hex[2 * SHA256_DIGEST_SIZE + 1];
    Sha256Hex(digest, hex);
    return hex;
}

// Bytes that differ within every word, so that a lane or byte order mixed
// up anywhere changes the digest.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 0x9e3779b9;
    for (auto &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return s;
}

TEST(Sha256, PublishedMessages) {
    struct Case {
        const char *name;
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        for (bool portable : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (portable ? ", portable" : ", fastest"));
            EXPECT_EQ(HexDigest(c.message, portable), c.digest);
            EXPECT_EQ(HexDigest(c.message, portable, 0, 7), c.digest);
        }
    }
}

// Every length from 0 to 200 (the padding's one- and two-block cases and
// their edges at 55, 56, 63, 64, 119, 120, ...) and a long message starting
// off a word boundary: both compressions, every split point, and sha256sum
// over the same bytes in files must agree.
TEST(Sha256, AgreesAcrossPathsSplitsAndSha256sum) {
    std::map<std::string, std::string> messages;   // file name -> bytes
    const std::string pattern = Pattern(1 << 20);
    for (size_t length = 0; length <= 200; length++) messages["len" + std::to_string(length)] = pattern.substr(0, length);
    messages["long"] = pattern.substr(3);

    char dir[] = "/tmp/test_sha256_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string command = std::string("cd ") + dir + " && sha256sum";
    for (const auto &[name, bytes] : messages) {
        FILE *f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        command += " " + name;
    }
    std::map<std::string, std::string> expected;
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char hex[65], name[64];
    while (std::fscanf(p, "%64s %63s", hex, name) == 2) expected[name] = hex;
    EXPECT_EQ(pclose(p), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
    ASSERT_EQ(expected.size(), messages.size()) << "sha256sum did not digest every file";

    for (const auto &[name, bytes] : messages) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HexDigest(bytes, false), expected[name]);
        EXPECT_EQ(HexDigest(bytes, true), expected[name]);
        if (bytes.size() > 200) {
            EXPECT_EQ(HexDigest(bytes, false, 1, 1000), expected[name]);
            continue;
        }
        for (size_t split = 1; split < bytes.size(); split++) {
            ASSERT_EQ(HexDigest(bytes, false, split), expected[name]) << "fastest, split at " << split;
            ASSERT_EQ(HexDigest(bytes, true, split), expected[name]) << "portable, split at " << split;
        }
    }
}

}  // namespace
