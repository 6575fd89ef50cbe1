// The libsodium table over the library linked into the program. The hash
// calls take the state as an untyped pointer, so they pass through small
// wrappers; everything else is libsodium's own function.
#include <sodium.h>

#include "sign/sign.h"

namespace {

static_assert(sizeof(crypto_generichash_state) <= sizeof(SignHashState::opaque) &&
                  alignof(crypto_generichash_state) <= alignof(SignHashState),
              "libsodium's hash state does not fit SignHashState");

crypto_generichash_state *State(void *state) { return static_cast<crypto_generichash_state *>(state); }
int HashInit(void *state, const unsigned char *key, size_t keylen, size_t outlen) {
    return crypto_generichash_init(State(state), key, keylen, outlen);
}
int HashUpdate(void *state, const unsigned char *in, unsigned long long inlen) {
    return crypto_generichash_update(State(state), in, inlen);
}
int HashFinal(void *state, unsigned char *out, size_t outlen) {
    return crypto_generichash_final(State(state), out, outlen);
}

const SignCrypto kLinked = {
    sodium_init,
    crypto_sign_detached,
    crypto_sign_verify_detached,
    crypto_sign_seed_keypair,
    crypto_generichash_statebytes,
    HashInit,
    HashUpdate,
    HashFinal,
    crypto_pwhash_scryptsalsa208sha256,
    sodium_memzero,
};

}  // namespace

const SignCrypto *SignLinkedSodium(void) { return &kLinked; }
