// The libsodium table filled at run time from the shared library, for the
// self-extractor, which must start on machines without it: each entry is
// looked up by its name, and a library lacking one is not used.
#include <dlfcn.h>

#include "sign/sign.h"

namespace {

// The soname of the libsodium whose calls the table describes (1.0.x).
constexpr const char *kLibrary = "libsodium.so.23";

struct Entry {
    const char *name;
    void **slot;
};

}  // namespace

bool SignLoadSodium(SignCrypto *crypto, const char **why) {
    void *library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *why = "libsodium (libsodium.so.23) is not installed";
        return false;
    }
    SignCrypto table{};
#define SIGN_ENTRY(function) {#function, reinterpret_cast<void **>(&table.function)}
    const Entry entries[] = {
        SIGN_ENTRY(sodium_init),
        SIGN_ENTRY(crypto_sign_detached),
        SIGN_ENTRY(crypto_sign_verify_detached),
        SIGN_ENTRY(crypto_sign_seed_keypair),
        SIGN_ENTRY(crypto_generichash_statebytes),
        SIGN_ENTRY(crypto_generichash_init),
        SIGN_ENTRY(crypto_generichash_update),
        SIGN_ENTRY(crypto_generichash_final),
        SIGN_ENTRY(crypto_pwhash_scryptsalsa208sha256),
        SIGN_ENTRY(sodium_memzero),
    };
#undef SIGN_ENTRY
    for (const Entry &entry : entries) {
        *entry.slot = dlsym(library, entry.name);
        if (!*entry.slot) {
            dlclose(library);
            *why = "libsodium lacks a function this program needs";
            return false;
        }
    }
    if (table.sodium_init() < 0) {
        dlclose(library);
        *why = "libsodium failed to start";
        return false;
    }
    *crypto = table;   // the library stays loaded for the table's sake
    return true;
}
