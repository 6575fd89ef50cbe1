// Reading the small files signing needs (keys, a password), with a size
// limit, so that a wrong path naming something huge or endless is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd_io.h"
#include "sign/sign.h"

namespace {

// The limit sits one below the size of the read buffer, so a file of exactly 64 KiB passes and any
// longer one is caught without reading more of it.
constexpr size_t kMaxSmallFile = 64 * 1024;

}  // namespace

bool SignReadSmallFile(const char *path, std::string *text, std::string *error) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "not a regular file";
        return false;
    }
    // One byte past the limit is enough to tell a file at the limit from a longer one: a
    // 65536-byte file reads as 65536, while anything longer reads as 65537 and is refused below.
    text->assign(kMaxSmallFile + 1, '\0');
    const int32_t n = FdReadFull(fd, text->data(), uint32_t(text->size()));
    // Taken before close, which may overwrite errno.
    const int saved = errno;
    close(fd);
    if (n < 0) {
        // The text may already hold part of a key or a password, so it is wiped before the failure
        // is reported.
        explicit_bzero(text->data(), text->size());
        *error = std::string("cannot read: ") + std::strerror(saved);
        return false;
    }
    if (size_t(n) > kMaxSmallFile) {
        explicit_bzero(text->data(), text->size());
        *error = "too large for a key or a password";
        return false;
    }
    // Drops the unused tail of the buffer.
    text->resize(size_t(n));
    return true;
}

bool SignLoadPublicKey(const char *path, SignPublicKey *key, std::string *error) {
    std::string text;
    const char *why = nullptr;
    if (!SignReadSmallFile(path, &text, error)) return false;
    if (SignParsePublicKey(text.data(), text.size(), key, &why)) return true;
    *error = std::string("not a minisign public key: ") + why;
    return false;
}
