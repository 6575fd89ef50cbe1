// Verifying and describing a self-extractor's embedded signature.
#include "overlay/signature_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/codepage.h"
#include "common/fd_io.h"
#include "common/sha256.h"

namespace {

// No valid overlay has more record bytes than its most strings at their
// longest.
constexpr uint64_t kMaxRecordsSize = uint64_t(OVERLAY_MAX_STRINGS) * (OVERLAY_RECORD_HEADER + 0xFFFF);

// Stores the result and its phrase in `check` and hands the result back, so that each refusal
// below is a single return statement.
OverlaySignatureResult Refuse(OverlaySignatureCheck *check, OverlaySignatureResult result, const std::string &problem) {
    check->result = result;
    check->problem = problem;
    return result;
}

// True only when the seek works and exactly `size` bytes come back. A short read near the end of
// the file counts as failure.
bool ReadAt(int fd, uint64_t offset, void *buffer, uint32_t size) {
    return lseek(fd, off_t(offset), SEEK_SET) >= 0 && FdReadFull(fd, buffer, size) == int32_t(size);
}

// The payload's SHA-256, taken from the pieces of the signed bytes that
// fall within it while they are hashed for the signature.
struct PayloadHash {
    // The payload's byte range [begin, end) as file offsets, taken from the trailer.
    uint64_t begin, end;
    Sha256 sha;
};

// Hashes only the overlap of the piece [offset, offset + size) with the payload's range. Example:
// a piece at offset 100 of 50 bytes, with a payload in [120, 200), gives from 120 and to 150, so
// 30 bytes from bytes + 20 are hashed. A piece outside the range adds nothing.
void HashPayloadPart(void *context, const uint8_t *bytes, size_t size, uint64_t offset) {
    auto *p = static_cast<PayloadHash *>(context);
    const uint64_t from = offset > p->begin ? offset : p->begin;
    const uint64_t to = offset + size < p->end ? offset + size : p->end;
    if (from < to) Sha256Update(&p->sha, bytes + (from - offset), size_t(to - from));
}

}  // namespace

OverlaySignatureResult OverlayVerifySignature(int fd, const SignCrypto *crypto, const SignPublicKey *key,
                                              OverlaySignatureCheck *check) {
    // Cleared first, so that after any refusal before the signature is parsed the key id and the
    // comment read as empty.
    check->keyId[0] = 0;
    check->trustedComment.clear();
    struct stat st;
    if (fstat(fd, &st) != 0) return Refuse(check, OVERLAY_SIGNATURE_UNREADABLE, std::strerror(errno));
    const uint64_t fileSize = uint64_t(st.st_size);
    uint8_t trailer[OVERLAY_TRAILER_SIZE];
    uint64_t payloadStart, payloadSize;
    uint32_t recordsSize;
    // Testing the size before subtracting keeps a file shorter than the trailer from wrapping the
    // offset around.
    if (fileSize < OVERLAY_TRAILER_SIZE || !ReadAt(fd, fileSize - OVERLAY_TRAILER_SIZE, trailer, sizeof trailer))
        return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY, "no overlay trailer: not a self-extractor made by cabin sfx");
    if (!OverlayParseTrailer(trailer, fileSize, &payloadStart, &payloadSize, &recordsSize))
        return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY,
                      "the overlay trailer is not valid: not a self-extractor made by cabin sfx, or its end changed");
    // The record size comes from the file itself, so it is bounded before it sizes the vector
    // below.
    if (recordsSize > kMaxRecordsSize)
        return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY, "the trailer claims more record bytes than any overlay has");
    const uint64_t recordsStart = fileSize - OVERLAY_TRAILER_SIZE - recordsSize;
    std::vector<uint8_t> records(recordsSize);
    if (recordsSize && !ReadAt(fd, recordsStart, records.data(), recordsSize))
        return Refuse(check, OVERLAY_SIGNATURE_UNREADABLE, "cannot read the overlay records");
    SfxOverlay overlay{};
    if (!OverlayParseRecords(records.data(), recordsSize, &overlay))
        return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY, "the overlay records are not well formed");
    // The signature record must be the last one: it signs everything
    // before it, and only the trailer may follow.
    for (uint32_t i = 0; i + 1 < overlay.stringCount; i++)
        if (overlay.strings[i].id == OVERLAY_SIGNATURE_ID)
            return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY, "records follow the signature record");
    // An overlay with no records at all also counts as unsigned.
    if (overlay.stringCount == 0 || overlay.strings[overlay.stringCount - 1].id != OVERLAY_SIGNATURE_ID)
        return Refuse(check, OVERLAY_SIGNATURE_MISSING, "the self-extractor carries no signature");
    const OverlayString &record = overlay.strings[overlay.stringCount - 1];
    SignDocument document;
    const char *why = nullptr;
    // A signature must apply to all languages; a record marked for one language is refused as
    // malformed.
    if (record.language != OVERLAY_ALL_LANGUAGES)
        return Refuse(check, OVERLAY_SIGNATURE_MALFORMED, "the signature record is set for one language");
    if (!SignParseDocument(record.text, record.length, &document, &why))
        return Refuse(check, OVERLAY_SIGNATURE_MALFORMED, why);
    // The key id text is filled in before the key comparison, so a wrong-key refusal can still
    // report which key signed.
    SignKeyIdText(document.keyId, check->keyId);
    if (std::memcmp(document.keyId, key->keyId, SIGN_KEY_ID_SIZE) != 0) {
        char expected[SIGN_KEY_ID_DIGITS + 1];
        SignKeyIdText(key->keyId, expected);
        return Refuse(check, OVERLAY_SIGNATURE_WRONG_KEY,
                      std::string("signed with key ") + check->keyId + ", not with key " + expected);
    }
    // This digest lies among the signed records, so once the signature holds it is trusted. The
    // trailer, which is not signed, is checked against it further down.
    char recorded[OVERLAY_DIGEST_DIGITS + 1];
    if (!OverlayRecordedDigest(&overlay, recorded))
        return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY, "the signed records hold no payload digest");

    // One pass over the signed bytes: the signature's hash, and on the way
    // the digest of the payload where the trailer places it.
    const uint64_t signedSize = fileSize - OVERLAY_TRAILER_SIZE - OVERLAY_RECORD_HEADER - record.length;
    SignHashState state;
    if (!SignHashBegin(crypto, &state)) return Refuse(check, OVERLAY_SIGNATURE_NO_CRYPTO, "libsodium failed to start");
    // The payload's range comes from the unsigned trailer. Its digest is compared with the signed
    // one only after the signature has been verified.
    PayloadHash payload{payloadStart, payloadStart + payloadSize, {}};
    Sha256Init(&payload.sha);
    int error = 0;
    // The signed bytes run from offset 0 up to the signature record's header. A nonzero `error` is
    // an errno from a read; otherwise the read stopped short of the expected size.
    if (!SignHashFile(crypto, &state, fd, 0, signedSize, HashPayloadPart, &payload, &error))
        return Refuse(check, OVERLAY_SIGNATURE_UNREADABLE,
                      error ? std::string("cannot read: ") + std::strerror(error) : "the file changed while read");
    uint8_t hash[SIGN_HASH_SIZE];
    SignHashEnd(crypto, &state, hash);
    // Only SIGN_OK goes on. Any status other than the two named here is reported as a bad
    // signature.
    switch (SignStatus status = SignVerifyDocument(crypto, key, &document, hash)) {
    case SIGN_OK: break;
    case SIGN_CRYPTO_FAILED: return Refuse(check, OVERLAY_SIGNATURE_NO_CRYPTO, SignStatusText(status));
    case SIGN_WRONG_KEY: return Refuse(check, OVERLAY_SIGNATURE_WRONG_KEY, SignStatusText(status));
    default: return Refuse(check, OVERLAY_SIGNATURE_BAD, SignStatusText(status));
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    char actual[OVERLAY_DIGEST_DIGITS + 1];
    Sha256Final(&payload.sha, digest);
    Sha256Hex(digest, actual);
    // The signature can be good while the trailer points at different bytes than the ones the
    // signed digest describes; that case is refused here.
    if (std::strcmp(recorded, actual) != 0)
        return Refuse(check, OVERLAY_SIGNATURE_BAD_OVERLAY,
                      "the trailer places the payload elsewhere than the signed digest says");
    // The trusted comment is copied only once every check has passed.
    check->trustedComment.assign(document.trustedComment, document.trustedCommentLength);
    check->result = OVERLAY_SIGNATURE_VERIFIED;
    check->problem.clear();
    return OVERLAY_SIGNATURE_VERIFIED;
}

void OverlayPrintVerified(const char *name, const OverlaySignatureCheck *check) {
    std::printf("%s: good signature from minisign key %s\n", name, check->keyId);
    // The comment comes from the file, so it is made printable before it reaches the terminal.
    std::printf("trusted comment: %s\n",
                OverlayPrintableText(check->trustedComment.data(), check->trustedComment.size()).c_str());
    std::fflush(stdout);
}

const char *OverlaySignatureResultText(OverlaySignatureResult result) {
    switch (result) {
    case OVERLAY_SIGNATURE_VERIFIED: return "signature verified";
    case OVERLAY_SIGNATURE_MISSING: return "no signature";
    case OVERLAY_SIGNATURE_MALFORMED: return "malformed signature";
    case OVERLAY_SIGNATURE_BAD_OVERLAY: return "malformed overlay";
    case OVERLAY_SIGNATURE_WRONG_KEY: return "wrong key";
    case OVERLAY_SIGNATURE_BAD: return "bad signature";
    case OVERLAY_SIGNATURE_UNREADABLE: return "cannot read";
    case OVERLAY_SIGNATURE_NO_CRYPTO: return "cannot verify";
    }
    // Reached only for a value outside the enumeration.
    return "cannot verify";
}

// Unlike OverlayVerifySignature, this takes the first signature record wherever it lies and does
// not require it to be the last. A null overlay gives 0.
int OverlayFindSignature(const SfxOverlay *overlay, SignDocument *document, const char **why) {
    for (uint32_t i = 0; overlay && i < overlay->stringCount; i++) {
        const OverlayString &s = overlay->strings[i];
        if (s.id != OVERLAY_SIGNATURE_ID) continue;
        return SignParseDocument(s.text, s.length, document, why) ? 1 : -1;
    }
    return 0;
}

std::string OverlayPrintableText(const char *text, size_t size) {
    // Validity is decided for the whole text at once. If any byte breaks UTF-8, every byte of 0x80
    // or above becomes '?'; for example, a lone E9 becomes '?', while C3 A9 in valid text is kept.
    const bool utf8 = IsValidUtf8(text, size);
    std::string out;
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
        const bool c1 = utf8 && c == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // C0 controls and DEL are replaced in every case; high bytes are replaced only when the
        // text is not valid UTF-8.
        if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
            out += '?';
        } else if (c1) {
            out += '?';
            // The two bytes of a C1 control become one '?'. Skipping the second byte keeps it from
            // being copied on its own; for example, C2 85 prints as "?".
            i++;
        } else {
            out += char(c);
        }
    }
    return out;
}
