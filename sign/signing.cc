// Signing and verifying in minisign's way, through the libsodium table:
// opening a secret key with its password, the BLAKE2b-512 hash of the
// signed bytes, the two Ed25519 signatures of a document.
#include <cstring>
#include <vector>

#include "sign/sign.h"
#include "sign/sign_internal.h"

namespace {

// Leads the checksum's input and key files.
constexpr char kKeyAlgorithm[2] = {'E', 'd'};
// Marks a signature made over the file's BLAKE2b-512 hash rather than over the file itself.
constexpr char kHashedAlgorithm[2] = {'E', 'D'};
constexpr size_t kSealedSize = sizeof(SignSecretKeyFile::sealed);

// Called before each use; sodium_init returns 1 when already started and -1 on failure, so only a
// negative result counts as not ready.
bool Ready(const SignCrypto *crypto) { return crypto && crypto->sodium_init() >= 0; }

// Looks at every byte with no early exit, so the time taken does not depend on which byte is
// nonzero.
bool AllZero(const uint8_t *p, size_t size) {
    uint8_t any = 0;
    for (size_t i = 0; i < size; i++) any |= p[i];
    return any == 0;
}

// Same idea as AllZero: the time does not depend on where the first difference lies.
bool Same(const uint8_t *a, const uint8_t *b, size_t size) {
    uint8_t diff = 0;
    for (size_t i = 0; i < size; i++) diff |= a[i] ^ b[i];
    return diff == 0;
}

// BLAKE2b-256 over the algorithm, key id and secret key: the checksum a
// secret key file carries.
bool KeyChecksum(const SignCrypto *crypto, const uint8_t *keyId, const uint8_t *secret,
                 uint8_t out[SIGN_CHECKSUM_SIZE]) {
    // The size check comes first because init would write past `opaque` if libsodium's state were
    // larger.
    SignHashState state;
    if (crypto->crypto_generichash_statebytes() > sizeof state.opaque ||
        crypto->crypto_generichash_init(state.opaque, nullptr, 0, SIGN_CHECKSUM_SIZE) != 0)
        return false;
    crypto->crypto_generichash_update(state.opaque, reinterpret_cast<const unsigned char *>(kKeyAlgorithm),
                                      sizeof kKeyAlgorithm);
    crypto->crypto_generichash_update(state.opaque, keyId, SIGN_KEY_ID_SIZE);
    crypto->crypto_generichash_update(state.opaque, secret, SIGN_SECRET_KEY_SIZE);
    const bool ok = crypto->crypto_generichash_final(state.opaque, out, SIGN_CHECKSUM_SIZE) == 0;
    crypto->sodium_memzero(&state, sizeof state);
    return ok;
}

}  // namespace

SignStatus SignOpenSecretKey(const SignCrypto *crypto, const SignSecretKeyFile *file, const char *password,
                             size_t passwordLength, SignSecretKey *key) {
    if (!Ready(crypto)) return SIGN_CRYPTO_FAILED;
    uint8_t sealed[kSealedSize];
    // Works on a copy so that the caller's file is never changed, and the copy is wiped on every
    // path out.
    std::memcpy(sealed, file->sealed, kSealedSize);
    if (file->encrypted) {
        uint8_t stream[kSealedSize];
        // A u64 memlimit may not fit size_t on a 32-bit build, so it is refused rather than cut
        // short by the cast.
        if (file->memlimit > SIZE_MAX ||
            crypto->crypto_pwhash_scryptsalsa208sha256(stream, kSealedSize, password, passwordLength, file->salt,
                                                       file->opslimit, size_t(file->memlimit)) != 0) {
            crypto->sodium_memzero(sealed, sizeof sealed);
            return SIGN_CRYPTO_FAILED;
        }
        // kSealedSize is 8 + 64 + 32 = 104, the same as the header's "last 104 bytes".
        for (size_t i = 0; i < kSealedSize; i++) sealed[i] ^= stream[i];
        crypto->sodium_memzero(stream, sizeof stream);
    }
    // The opened bytes are the key id at 0..7, the secret key at 8..71 and the checksum at
    // 72..103.
    const uint8_t *keyId = sealed, *secret = sealed + SIGN_KEY_ID_SIZE;
    const uint8_t *checksum = secret + SIGN_SECRET_KEY_SIZE;
    uint8_t expected[SIGN_CHECKSUM_SIZE], publicKey[SIGN_PUBLIC_KEY_SIZE], derived[SIGN_SECRET_KEY_SIZE];
    SignStatus status = SIGN_OK;
    // The checks are ordered. The checksum comes first, so that a wrong password is reported
    // before any key is derived. Then the keypair is rebuilt from the seed, which also catches a
    // key whose checksum was left zero.
    if (!KeyChecksum(crypto, keyId, secret, expected)) {
        status = SIGN_CRYPTO_FAILED;
    } else if (!Same(expected, checksum, SIGN_CHECKSUM_SIZE) &&
               (file->encrypted || !AllZero(checksum, SIGN_CHECKSUM_SIZE))) {
        // minisign leaves the checksum of an unprotected key zero; one
        // present must match.
        status = file->encrypted ? SIGN_WRONG_PASSWORD : SIGN_DAMAGED_KEY;
    } else if (crypto->crypto_sign_seed_keypair(publicKey, derived, secret) != 0) {
        status = SIGN_CRYPTO_FAILED;
    } else if (!Same(derived, secret, SIGN_SECRET_KEY_SIZE)) {
        // The public half stored in the key is not the seed's.
        status = file->encrypted ? SIGN_WRONG_PASSWORD : SIGN_DAMAGED_KEY;
    } else {
        // `key` is written only on SIGN_OK and is left as it was on every failure.
        std::memcpy(key->keyId, keyId, SIGN_KEY_ID_SIZE);
        std::memcpy(key->key, secret, SIGN_SECRET_KEY_SIZE);
    }
    crypto->sodium_memzero(sealed, sizeof sealed);
    crypto->sodium_memzero(derived, sizeof derived);
    return status;
}

void SignForgetSecretKey(const SignCrypto *crypto, SignSecretKey *key) {
    if (crypto) crypto->sodium_memzero(key, sizeof *key);
    else explicit_bzero(key, sizeof *key);
}

// Each call to SignHashAdd or SignHashEnd needs a Begin that returned true, since neither checks
// anything itself.
bool SignHashBegin(const SignCrypto *crypto, SignHashState *state) {
    return Ready(crypto) && crypto->crypto_generichash_statebytes() <= sizeof state->opaque &&
           crypto->crypto_generichash_init(state->opaque, nullptr, 0, SIGN_HASH_SIZE) == 0;
}

void SignHashAdd(const SignCrypto *crypto, SignHashState *state, const void *bytes, size_t size) {
    crypto->crypto_generichash_update(state->opaque, static_cast<const unsigned char *>(bytes), size);
}

void SignHashEnd(const SignCrypto *crypto, SignHashState *state, uint8_t hash[SIGN_HASH_SIZE]) {
    crypto->crypto_generichash_final(state->opaque, hash, SIGN_HASH_SIZE);
}

SignStatus SignMakeDocument(const SignCrypto *crypto, const SignSecretKey *key, const uint8_t hash[SIGN_HASH_SIZE],
                            const std::string &untrustedComment, const std::string &trustedComment,
                            std::string *document) {
    if (!Ready(crypto)) return SIGN_CRYPTO_FAILED;
    // 2 + 8 + 64 = 74 bytes, which base64 writes as 100 characters: 25 groups of 4, the last group
    // holding two bytes and one '='.
    uint8_t signature[sizeof kHashedAlgorithm + SIGN_KEY_ID_SIZE + SIGN_SIGNATURE_SIZE];
    std::memcpy(signature, kHashedAlgorithm, sizeof kHashedAlgorithm);
    std::memcpy(signature + sizeof kHashedAlgorithm, key->keyId, SIGN_KEY_ID_SIZE);
    uint8_t *ed25519 = signature + sizeof kHashedAlgorithm + SIGN_KEY_ID_SIZE;
    // Signs the 64-byte hash, so the file's size has no effect on this step.
    if (crypto->crypto_sign_detached(ed25519, nullptr, hash, SIGN_HASH_SIZE, key->key) != 0)
        return SIGN_CRYPTO_FAILED;
    // The global signature binds the trusted comment to the signature.
    std::vector<uint8_t> bound(ed25519, ed25519 + SIGN_SIGNATURE_SIZE);
    // For example, a trusted comment of "x" makes 65 bound bytes.
    bound.insert(bound.end(), trustedComment.begin(), trustedComment.end());
    uint8_t global[SIGN_SIGNATURE_SIZE];
    if (crypto->crypto_sign_detached(global, nullptr, bound.data(), bound.size(), key->key) != 0)
        return SIGN_CRYPTO_FAILED;
    *document = "untrusted comment: " + untrustedComment + "\n" + SignBase64Encode(signature, sizeof signature) +
                "\ntrusted comment: " + trustedComment + "\n" + SignBase64Encode(global, sizeof global) + "\n";
    return SIGN_OK;
}

SignStatus SignVerifyDocument(const SignCrypto *crypto, const SignPublicKey *key, const SignDocument *document,
                              const uint8_t hash[SIGN_HASH_SIZE]) {
    // The key ids are compared before libsodium is started, so a wrong key is reported even where
    // libsodium cannot start.
    if (!Same(key->keyId, document->keyId, SIGN_KEY_ID_SIZE)) return SIGN_WRONG_KEY;
    if (!Ready(crypto)) return SIGN_CRYPTO_FAILED;
    // A changed signature fails here, before the comment is checked, because the bound bytes below
    // include it.
    if (crypto->crypto_sign_verify_detached(document->signature, hash, SIGN_HASH_SIZE, key->key) != 0)
        return SIGN_BAD_SIGNATURE;
    std::vector<uint8_t> bound(document->signature, document->signature + SIGN_SIGNATURE_SIZE);
    bound.insert(bound.end(), document->trustedComment, document->trustedComment + document->trustedCommentLength);
    if (crypto->crypto_sign_verify_detached(document->globalSignature, bound.data(), bound.size(), key->key) != 0)
        return SIGN_BAD_COMMENT;
    return SIGN_OK;
}

// Each enumerator has a case.
const char *SignStatusText(SignStatus status) {
    switch (status) {
    case SIGN_OK: return "good signature";
    case SIGN_WRONG_KEY: return "wrong key: signed with another key";
    case SIGN_BAD_SIGNATURE: return "bad signature: the signed bytes or the signature were changed";
    case SIGN_BAD_COMMENT: return "bad signature: the trusted comment was changed";
    case SIGN_WRONG_PASSWORD: return "wrong password for the secret key";
    case SIGN_DAMAGED_KEY: return "damaged secret key: its parts do not belong together";
    case SIGN_CRYPTO_FAILED: return "libsodium failed (out of memory?)";
    }
    // Reached only for a value outside the enum.
    return "unknown status";
}
