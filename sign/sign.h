// minisign's public key, secret key and signature documents, and signing
// and verifying with them, so that a self-extractor made by Cabin can be
// checked with `minisign -V` as well as with `cabin verify`.
//
// The cryptography is libsodium's, reached only through SignCrypto, a table
// of the few calls needed: `cabin` fills it from the linked library, the
// self-extractor (which needs nothing but the C library) from libsodium's
// shared library opened at run time. The parsers need no table at all, so
// that a signature can be described where libsodium is missing.
//
// Formats (binary parts in standard base64 with padding):
//   public key: "untrusted comment: ..." line, then
//               base64("Ed" | key id[8] | Ed25519 public key[32])
//   secret key: "untrusted comment: ..." line, then
//               base64("Ed" | kdf "Sc" or 0 0 | "B2" | salt[32] | opslimit u64 |
//                      memlimit u64 | key id[8] | secret key[64] | checksum[32])
//               where "Sc" XORs the last 104 bytes with scrypt(password), and
//               the checksum is BLAKE2b-256("Ed" | key id | secret key)
//   signature:  "untrusted comment: ..." line,
//               base64("ED" | key id[8] | Ed25519(BLAKE2b-512(file))[64]) line,
//               "trusted comment: TEXT" line,
//               base64(Ed25519(signature[64] | TEXT)[64]) line
// The key id is shown as 16 upper-case hexadecimal digits of its 8 bytes
// read as a little-endian number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t SIGN_KEY_ID_SIZE = 8;
constexpr size_t SIGN_KEY_ID_DIGITS = 16;
constexpr size_t SIGN_PUBLIC_KEY_SIZE = 32;
constexpr size_t SIGN_SECRET_KEY_SIZE = 64;   // seed, then the public key
constexpr size_t SIGN_SIGNATURE_SIZE = 64;
constexpr size_t SIGN_HASH_SIZE = 64;         // BLAKE2b-512 of the signed file
constexpr size_t SIGN_SALT_SIZE = 32;
constexpr size_t SIGN_CHECKSUM_SIZE = 32;

// libsodium's calls, under their own names and with their own types, but
// for the hash state, which is passed as an untyped pointer to a
// SignHashState. A filled table has every entry set.
struct SignCrypto {
    int (*sodium_init)(void);
    int (*crypto_sign_detached)(unsigned char *sig, unsigned long long *siglen, const unsigned char *m,
                                unsigned long long mlen, const unsigned char *sk);
    int (*crypto_sign_verify_detached)(const unsigned char *sig, const unsigned char *m, unsigned long long mlen,
                                       const unsigned char *pk);
    int (*crypto_sign_seed_keypair)(unsigned char *pk, unsigned char *sk, const unsigned char *seed);
    size_t (*crypto_generichash_statebytes)(void);
    int (*crypto_generichash_init)(void *state, const unsigned char *key, size_t keylen, size_t outlen);
    int (*crypto_generichash_update)(void *state, const unsigned char *in, unsigned long long inlen);
    int (*crypto_generichash_final)(void *state, unsigned char *out, size_t outlen);
    int (*crypto_pwhash_scryptsalsa208sha256)(unsigned char *out, unsigned long long outlen, const char *passwd,
                                              unsigned long long passwdlen, const unsigned char *salt,
                                              unsigned long long opslimit, size_t memlimit);
    void (*sodium_memzero)(void *pnt, size_t len);
};

// Room for libsodium's BLAKE2b state (384 bytes, 64-aligned, in the
// versions known); SignHashBegin refuses a library that needs more. A
// plain copy of it forks the hash.
struct alignas(64) SignHashState {
    unsigned char opaque[512];
};

// The table over the libsodium linked into this program (cabin, tests).
const SignCrypto *SignLinkedSodium(void);
// Fills `crypto` from libsodium's shared library (libsodium.so.23) opened
// at run time: true, or false with `why` set when the library or one of
// its calls is missing or it does not start.
bool SignLoadSodium(SignCrypto *crypto, const char **why);

struct SignPublicKey {
    uint8_t keyId[SIGN_KEY_ID_SIZE];
    uint8_t key[SIGN_PUBLIC_KEY_SIZE];
};

// A secret key file as stored: `sealed` is key id, secret key and checksum,
// XORed with the password's key stream when `encrypted`.
struct SignSecretKeyFile {
    bool encrypted;
    uint8_t salt[SIGN_SALT_SIZE];
    uint64_t opslimit;
    uint64_t memlimit;
    uint8_t sealed[SIGN_KEY_ID_SIZE + SIGN_SECRET_KEY_SIZE + SIGN_CHECKSUM_SIZE];
};

struct SignSecretKey {
    uint8_t keyId[SIGN_KEY_ID_SIZE];
    uint8_t key[SIGN_SECRET_KEY_SIZE];
};

// A signature document; the comments point into the parsed text.
struct SignDocument {
    const char *untrustedComment;   // after "untrusted comment: "
    size_t untrustedCommentLength;
    uint8_t keyId[SIGN_KEY_ID_SIZE];
    uint8_t signature[SIGN_SIGNATURE_SIZE];
    const char *trustedComment;     // after "trusted comment: "
    size_t trustedCommentLength;
    uint8_t globalSignature[SIGN_SIGNATURE_SIZE];
};

enum SignStatus {
    SIGN_OK = 0,
    SIGN_WRONG_KEY,         // made with another key (key ids differ)
    SIGN_BAD_SIGNATURE,     // the signed bytes changed, or the signature did
    SIGN_BAD_COMMENT,       // the trusted comment changed
    SIGN_WRONG_PASSWORD,    // the secret key's checksum does not match
    SIGN_DAMAGED_KEY,       // an unprotected secret key that does not hold together
    SIGN_CRYPTO_FAILED,     // libsodium refused (out of memory, limits)
};

// Parsers of untrusted text: every length is checked, base64 must be
// canonical, lines end in LF or CR LF. False with `why` set (a phrase for
// messages) when the text is not the document it should be.
bool SignParseDocument(const char *text, size_t size, SignDocument *document, const char **why);
// A public key file, or its base64 line alone (as `minisign -P` takes it).
bool SignParsePublicKey(const char *text, size_t size, SignPublicKey *key, const char **why);
bool SignParseSecretKey(const char *text, size_t size, SignSecretKeyFile *file, const char **why);

// Reads a file of at most 64 KiB (a key, a password) whole; false with
// `error` set (a phrase naming the cause).
bool SignReadSmallFile(const char *path, std::string *text, std::string *error);
// Reads and parses a public key file.
bool SignLoadPublicKey(const char *path, SignPublicKey *key, std::string *error);

// Opens a secret key with its password (ignored when the key has none);
// the result is wiped with sodium_memzero by SignForgetSecretKey.
SignStatus SignOpenSecretKey(const SignCrypto *crypto, const SignSecretKeyFile *file, const char *password,
                             size_t passwordLength, SignSecretKey *key);
void SignForgetSecretKey(const SignCrypto *crypto, SignSecretKey *key);

// The key id as 16 upper-case hexadecimal digits and a NUL.
void SignKeyIdText(const uint8_t keyId[SIGN_KEY_ID_SIZE], char out[SIGN_KEY_ID_DIGITS + 1]);

// BLAKE2b-512 over a stream. Begin is false when libsodium does not start
// or its state does not fit.
bool SignHashBegin(const SignCrypto *crypto, SignHashState *state);
void SignHashAdd(const SignCrypto *crypto, SignHashState *state, const void *bytes, size_t size);
void SignHashEnd(const SignCrypto *crypto, SignHashState *state, uint8_t hash[SIGN_HASH_SIZE]);
// Adds the bytes of `fd` from `begin` to `end` to the hash, read through a
// buffer; each piece also goes to `also` (when set) with its offset. False
// with `error` set (an errno, or 0 when the file ends before `end`).
using SignChunkFn = void (*)(void *context, const uint8_t *bytes, size_t size, uint64_t offset);
bool SignHashFile(const SignCrypto *crypto, SignHashState *state, int fd, uint64_t begin, uint64_t end,
                  SignChunkFn also, void *context, int *error);

// The signature document over a file whose BLAKE2b-512 hash is `hash`:
// four lines, each ending in LF. The comments must hold no line end.
SignStatus SignMakeDocument(const SignCrypto *crypto, const SignSecretKey *key, const uint8_t hash[SIGN_HASH_SIZE],
                            const std::string &untrustedComment, const std::string &trustedComment,
                            std::string *document);
// Checks a parsed document against a public key and the signed file's
// hash: the key id, then the signature, then the trusted comment.
SignStatus SignVerifyDocument(const SignCrypto *crypto, const SignPublicKey *key, const SignDocument *document,
                              const uint8_t hash[SIGN_HASH_SIZE]);
// What a status means, as a phrase for messages.
const char *SignStatusText(SignStatus status);
