// Hashing a range of an open file through a buffer, so that a file of any
// size is signed or verified in one pass and never held whole in memory.
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fd_io.h"
#include "sign/sign.h"

namespace {

constexpr size_t kChunk = size_t(1) << 20;

}  // namespace

bool SignHashFile(const SignCrypto *crypto, SignHashState *state, int fd, uint64_t begin, uint64_t end,
                  SignChunkFn also, void *context, int *error) {
    if (lseek(fd, off_t(begin), SEEK_SET) < 0) {
        *error = errno;
        return false;
    }
    std::vector<uint8_t> buffer(kChunk);
    for (uint64_t at = begin; at < end;) {
        const uint32_t want = uint32_t(end - at < kChunk ? end - at : kChunk);
        const int32_t n = FdReadFull(fd, buffer.data(), want);
        if (n != int32_t(want)) {
            *error = n < 0 ? errno : 0;   // 0: the file ended early
            return false;
        }
        SignHashAdd(crypto, state, buffer.data(), want);
        if (also) also(context, buffer.data(), want, at);
        at += want;
    }
    return true;
}
