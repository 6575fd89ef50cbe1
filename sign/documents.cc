// Parsers of minisign's public key, secret key and signature documents.
// They read untrusted text: every line, prefix and decoded length is
// checked before use, and they need no cryptography.
#include <cstring>

#include "sign/sign.h"
#include "sign/sign_internal.h"

namespace {

// Prefixes are compared byte for byte at the start of a line, trailing space included.
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
// Algorithm tags: Ed25519 keys, signatures over the BLAKE2b-512 hash of
// the file ("Ed" is the legacy form over the raw file), scrypt, BLAKE2b.
constexpr char kKeyAlgorithm[2] = {'E', 'd'};
constexpr char kHashedAlgorithm[2] = {'E', 'D'};
constexpr char kScrypt[2] = {'S', 'c'};
constexpr char kBlake2b[2] = {'B', '2'};
constexpr size_t kAlgorithmSize = 2;
// SignBase64Decode accepts only the one text length that encodes exactly this many bytes, so a key
// of any other size fails to decode.
constexpr size_t kPublicKeyBytes = kAlgorithmSize + SIGN_KEY_ID_SIZE + SIGN_PUBLIC_KEY_SIZE;
constexpr size_t kSignatureBytes = kAlgorithmSize + SIGN_KEY_ID_SIZE + SIGN_SIGNATURE_SIZE;
// Layout read by SignParseSecretKey in this order: signature, password hashing and checksum tags,
// the salt, two 8-byte little-endian limits, then the sealed block.
constexpr size_t kSecretKeyBytes = 3 * kAlgorithmSize + SIGN_SALT_SIZE + 8 + 8 + sizeof(SignSecretKeyFile::sealed);
// Password hashing limits beyond these are no key minisign makes (it
// writes 2^25 and 1 GiB) and would keep the machine busy for nothing.
constexpr uint64_t kMaxOpslimit = uint64_t(1) << 30;
// 2^33 bytes, 8 GiB.
constexpr uint64_t kMaxMemlimit = uint64_t(1) << 33;

// Points into the caller's text; not NUL-terminated.
struct Line {
    const char *text;
    size_t size;
};

// The next line from `at`, without its LF or CR LF; false at the end of
// the text. A last line may lack its line end.
bool NextLine(const char *text, size_t size, size_t *at, Line *line) {
    if (*at >= size) return false;
    const char *start = text + *at;
    // Trace for "a\r\nb" at 0: the LF is at 2, so length is 2 and at becomes 3; the CR is dropped,
    // giving "a". The next call gives "b" with at = 4 = size.
    const void *lf = std::memchr(start, '\n', size - *at);
    size_t length = lf ? size_t(static_cast<const char *>(lf) - start) : size - *at;
    *at += length + (lf ? 1 : 0);
    // Only one trailing CR is removed; any other CR stays in the line for Comment to refuse.
    if (length > 0 && start[length - 1] == '\r') length--;
    *line = {start, length};
    return true;
}

// A comment line with its prefix; a CR left inside is refused.
bool Comment(const Line &line, const char *prefix, const char **comment, size_t *length) {
    const size_t n = std::strlen(prefix);
    if (line.size < n || std::memcmp(line.text, prefix, n) != 0) return false;
    // The whole line is searched, so a CR anywhere in the comment fails.
    if (std::memchr(line.text, '\r', line.size)) return false;
    *comment = line.text + n;
    *length = line.size - n;
    return true;
}

uint64_t Get64(const uint8_t *p) {
    uint64_t v = 0;
    // Little-endian: p[7] ends up as the most significant byte.
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

bool Refuse(const char **why, const char *text) {
    // why may be null when the caller wants no reason.
    if (why) *why = text;
    return false;
}

}  // namespace

bool SignParseDocument(const char *text, size_t size, SignDocument *document, const char **why) {
    size_t at = 0;
    Line untrusted, signature, trusted, global;
    // A final LF after the fourth line is consumed, so "...\n" ends with at == size. For
    // "...\n\n", at stops before the last LF and the check below refuses.
    if (!NextLine(text, size, &at, &untrusted) || !NextLine(text, size, &at, &signature) ||
        !NextLine(text, size, &at, &trusted) || !NextLine(text, size, &at, &global))
        return Refuse(why, "cut short: a signature has four lines");
    if (at != size) return Refuse(why, "text after the signature's fourth line");
    // The comment pointers refer into text, not to copies, so text must outlive document.
    if (!Comment(untrusted, kUntrustedPrefix, &document->untrustedComment, &document->untrustedCommentLength))
        return Refuse(why, "the first line is not an untrusted comment");
    uint8_t bytes[kSignatureBytes];
    if (!SignBase64Decode(signature.text, signature.size, bytes, sizeof bytes))
        return Refuse(why, "the signature line is not base64 of a signature");
    // Only the hashed form "ED" passes; the legacy "Ed" is refused here.
    if (std::memcmp(bytes, kHashedAlgorithm, kAlgorithmSize) != 0)
        return Refuse(why, "unsupported signature algorithm (only signatures of the file's hash, ED)");
    std::memcpy(document->keyId, bytes + kAlgorithmSize, SIGN_KEY_ID_SIZE);
    std::memcpy(document->signature, bytes + kAlgorithmSize + SIGN_KEY_ID_SIZE, SIGN_SIGNATURE_SIZE);
    if (!Comment(trusted, kTrustedPrefix, &document->trustedComment, &document->trustedCommentLength))
        return Refuse(why, "the third line is not a trusted comment");
    if (!SignBase64Decode(global.text, global.size, document->globalSignature, SIGN_SIGNATURE_SIZE))
        return Refuse(why, "the last line is not base64 of the comment's signature");
    return true;
}

bool SignParsePublicKey(const char *text, size_t size, SignPublicKey *key, const char **why) {
    size_t at = 0;
    Line line;
    if (!NextLine(text, size, &at, &line)) return Refuse(why, "empty public key");
    const char *comment;
    size_t commentLength;
    // The comment line is optional. If the first line is not an untrusted comment, it is parsed as
    // the key itself; if it is one, a second line must follow.
    if (Comment(line, kUntrustedPrefix, &comment, &commentLength) && !NextLine(text, size, &at, &line))
        return Refuse(why, "cut short: no key after the comment line");
    // Nothing may follow the key line apart from its own line end.
    if (at != size) return Refuse(why, "text after the public key");
    uint8_t bytes[kPublicKeyBytes];
    if (!SignBase64Decode(line.text, line.size, bytes, sizeof bytes))
        return Refuse(why, "not base64 of a minisign public key");
    if (std::memcmp(bytes, kKeyAlgorithm, kAlgorithmSize) != 0)
        return Refuse(why, "unsupported public key algorithm (only Ed25519, Ed)");
    std::memcpy(key->keyId, bytes + kAlgorithmSize, SIGN_KEY_ID_SIZE);
    std::memcpy(key->key, bytes + kAlgorithmSize + SIGN_KEY_ID_SIZE, SIGN_PUBLIC_KEY_SIZE);
    return true;
}

bool SignParseSecretKey(const char *text, size_t size, SignSecretKeyFile *file, const char **why) {
    size_t at = 0;
    Line comment, line;
    const char *unused;
    size_t unusedLength;
    // A secret key must start with a comment, whose text is discarded.
    if (!NextLine(text, size, &at, &comment) || !Comment(comment, kUntrustedPrefix, &unused, &unusedLength))
        return Refuse(why, "the first line is not an untrusted comment");
    if (!NextLine(text, size, &at, &line)) return Refuse(why, "cut short: no key after the comment line");
    if (at != size) return Refuse(why, "text after the secret key");
    uint8_t bytes[kSecretKeyBytes];
    if (!SignBase64Decode(line.text, line.size, bytes, sizeof bytes))
        return Refuse(why, "not base64 of a minisign secret key");
    const uint8_t *p = bytes;
    if (std::memcmp(p, kKeyAlgorithm, kAlgorithmSize) != 0)
        return Refuse(why, "unsupported secret key algorithm (only Ed25519, Ed)");
    p += kAlgorithmSize;
    static const uint8_t kNone[kAlgorithmSize] = {0, 0};
    // Two zero bytes mean the key is stored without password hashing.
    if (std::memcmp(p, kScrypt, kAlgorithmSize) == 0) file->encrypted = true;
    else if (std::memcmp(p, kNone, kAlgorithmSize) == 0) file->encrypted = false;
    else return Refuse(why, "unsupported password hashing (only scrypt, Sc, or none)");
    p += kAlgorithmSize;
    if (std::memcmp(p, kBlake2b, kAlgorithmSize) != 0) return Refuse(why, "unsupported checksum (only BLAKE2b, B2)");
    p += kAlgorithmSize;
    std::memcpy(file->salt, p, SIGN_SALT_SIZE);
    p += SIGN_SALT_SIZE;
    file->opslimit = Get64(p);
    file->memlimit = Get64(p + 8);
    p += 16;
    // The limits are checked only for encrypted keys; an unencrypted key's values are stored
    // unchecked.
    if (file->encrypted && (file->opslimit > kMaxOpslimit || file->memlimit > kMaxMemlimit))
        return Refuse(why, "password hashing limits beyond any minisign key");
    std::memcpy(file->sealed, p, sizeof file->sealed);
    // Wipes the stack copy of the decoded bytes, while file->sealed keeps its own copy.
    explicit_bzero(bytes, sizeof bytes);   // an unprotected key is in the clear
    return true;
}

// Writes two uppercase hex digits per byte, starting from the last byte; a last byte of 0x3F makes
// the text begin with "3F". out needs SIGN_KEY_ID_DIGITS + 1 characters for the terminating NUL.
void SignKeyIdText(const uint8_t keyId[SIGN_KEY_ID_SIZE], char out[SIGN_KEY_ID_DIGITS + 1]) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < SIGN_KEY_ID_SIZE; i++) {
        const uint8_t byte = keyId[SIGN_KEY_ID_SIZE - 1 - i];   // little-endian: the last byte leads
        out[2 * i] = kDigits[byte >> 4];
        out[2 * i + 1] = kDigits[byte & 15];
    }
    out[SIGN_KEY_ID_DIGITS] = 0;
}
