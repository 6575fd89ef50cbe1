// Fuzz target for the signature formats, read from untrusted files: the
// first byte picks what the rest is taken as: a signature document (the
// embedded record or a .minisig), a public key, a secret key, base64, or a
// whole self-extractor whose embedded signature is checked (with a key of
// the signature's own id, so that the hash and both signatures are
// reached).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "overlay/signature_check.h"
#include "sign/sign.h"
#include "sign/sign_internal.h"

namespace {

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_signature: %s\n", what);
    std::abort();
}

bool Inside(const char *p, size_t n, const char *text, size_t size) { return p >= text && p + n <= text + size; }

void CheckPrintable(const char *text, size_t size) {
    const std::string shown = OverlayPrintableText(text, size);
    for (unsigned char c : shown) Check(c >= 0x20 && c != 0x7F, "a control character is printed");
}

void Document(const char *text, size_t size) {
    SignDocument document;
    const char *why = nullptr;
    if (!SignParseDocument(text, size, &document, &why)) {
        Check(why != nullptr, "a refusal without a reason");
        return;
    }
    Check(Inside(document.untrustedComment, document.untrustedCommentLength, text, size), "comment outside");
    Check(Inside(document.trustedComment, document.trustedCommentLength, text, size), "comment outside");
    Check(!std::memchr(document.trustedComment, '\n', document.trustedCommentLength), "line end in a comment");
    CheckPrintable(document.trustedComment, document.trustedCommentLength);
    char id[SIGN_KEY_ID_DIGITS + 1];
    SignKeyIdText(document.keyId, id);
    Check(std::strlen(id) == SIGN_KEY_ID_DIGITS, "key id text");
}

void PublicKey(const char *text, size_t size) {
    SignPublicKey key;
    const char *why = nullptr;
    if (!SignParsePublicKey(text, size, &key, &why)) return;
    // Canonical base64 only: the key encodes back to the line it came from.
    uint8_t bytes[2 + SIGN_KEY_ID_SIZE + SIGN_PUBLIC_KEY_SIZE] = {'E', 'd'};
    std::memcpy(bytes + 2, key.keyId, SIGN_KEY_ID_SIZE);
    std::memcpy(bytes + 2 + SIGN_KEY_ID_SIZE, key.key, SIGN_PUBLIC_KEY_SIZE);
    const std::string line = SignBase64Encode(bytes, sizeof bytes);
    Check(std::string(text, size).find(line) != std::string::npos, "a key that is not its own line");
}

void SecretKey(const char *text, size_t size) {
    SignSecretKeyFile file;
    const char *why = nullptr;
    if (SignParseSecretKey(text, size, &file, &why)) Check(!file.encrypted || file.memlimit <= (uint64_t(1) << 33), "limits");
}

void Base64(const uint8_t *data, size_t size) {
    if (size < 1) return;
    const size_t expected = data[0];
    uint8_t out[256];
    const char *text = reinterpret_cast<const char *>(data + 1);
    if (!SignBase64Decode(text, size - 1, out, expected)) return;
    Check(SignBase64Encode(out, expected) == std::string(text, size - 1), "base64 is not canonical");
}

void SelfExtractor(const uint8_t *data, size_t size) {
    // The key the embedded signature names, when one parses, so that the
    // check goes past the key id.
    SignPublicKey key{};
    for (size_t at = 0; at + 21 <= size; at++) {
        if (std::memcmp(data + at, "untrusted comment: ", 19) != 0) continue;
        SignDocument document;
        const char *text = reinterpret_cast<const char *>(data + at);
        const void *end = std::memchr(text, '\0', size - at);
        const size_t length = end ? size_t(static_cast<const char *>(end) - text) : size - at;
        for (size_t n = length; n > 0; n--)
            if (SignParseDocument(text, n, &document, nullptr)) {
                std::memcpy(key.keyId, document.keyId, SIGN_KEY_ID_SIZE);
                break;
            }
        break;
    }
    const int fd = memfd_create("fuzz-installer", MFD_CLOEXEC);
    if (fd < 0) return;
    if (size == 0 || write(fd, data, size) == ssize_t(size)) {
        OverlaySignatureCheck check;
        const OverlaySignatureResult result = OverlayVerifySignature(fd, SignLinkedSodium(), &key, &check);
        Check(result == OVERLAY_SIGNATURE_VERIFIED || !check.problem.empty(), "a refusal without a reason");
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    switch (data[0] % 5) {
    case 0: Document(text, size - 1); break;
    case 1: PublicKey(text, size - 1); break;
    case 2: SecretKey(text, size - 1); break;
    case 3: Base64(data + 1, size - 1); break;
    default: SelfExtractor(data + 1, size - 1); break;
    }
    return 0;
}
