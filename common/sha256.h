// SHA-256 of a byte stream, the digest `cabin sfx` records for the payload
// and the self-extractor checks before it writes anything; coreutils'
// `sha256sum` computes the same value. Needs nothing beyond the C++ library:
// on x86 processors with the SHA instructions the blocks go through them,
// elsewhere through portable code.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA256_DIGEST_SIZE = 32;
constexpr size_t SHA256_BLOCK_SIZE = 64;

// Compresses `blocks` consecutive 64-byte blocks into the eight state words.
using Sha256CompressFn = void (*)(uint32_t state[8], const uint8_t *data, size_t blocks);

struct Sha256 {
    uint32_t state[8];
    uint64_t length;                     // bytes hashed so far
    uint8_t buffer[SHA256_BLOCK_SIZE];   // the incomplete block
    uint32_t buffered;                   // bytes in `buffer`
    Sha256CompressFn compress;           // chosen by Sha256Init
};

// Starts a new digest, with the fastest compression this processor offers
// (the portable one once Sha256UsePortable(true) was called).
void Sha256Init(Sha256 *ctx);
void Sha256Update(Sha256 *ctx, const void *data, size_t size);
// Pads, writes the digest and leaves `ctx` to be initialised again.
void Sha256Final(Sha256 *ctx, uint8_t digest[SHA256_DIGEST_SIZE]);
// The digest as 64 lowercase hexadecimal digits and a NUL.
void Sha256Hex(const uint8_t digest[SHA256_DIGEST_SIZE], char out[2 * SHA256_DIGEST_SIZE + 1]);

// True when this build can use the SHA instructions and the processor has
// them.
bool Sha256HasFastPath();
// Makes later Sha256Init calls choose the portable compression (or again the
// fastest one); for tests and benchmarks comparing the two.
void Sha256UsePortable(bool portable);
