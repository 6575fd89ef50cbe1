// `cabin sfx --sign`: the secret key, opened before anything is built so
// that a wrong password costs nothing, and the signatures of the finished
// self-extractor: the embedded one (the overlay's last record, over every
// byte before it) and the detached OUT.minisig (over the whole file), both
// from one pass of BLAKE2b-512 over the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sign/sign.h"

struct SfxSigner {
    bool active = false;
    const SignCrypto *crypto = nullptr;
    SignSecretKey key{};
    std::string detached;   // the OUT.minisig document, once made
};

// Reads the minisign secret key at `keyPath`, with the password from the
// first line of `passwordFile` or, when that is empty, from the terminal.
// False after a message.
bool SfxSignerOpen(const std::string &keyPath, const std::string &passwordFile, SfxSigner &signer);
// Wipes the key.
void SfxSignerClose(SfxSigner &signer);
// `fd` holds the stub and the payload in its first `bodySize` bytes, and
// `tail` the records that follow them. Appends the signature record and
// the trailer to `tail`, and keeps the detached document in the signer.
// `title` names the self-extractor in the trusted comment.
bool SfxSignTail(SfxSigner &signer, int fd, uint64_t bodySize, uint64_t payloadSize, const std::string &title,
                 const char *payloadDigest, std::vector<uint8_t> &tail, std::string &error);
// Writes the detached signature beside the self-extractor now in place at
// `output`; on failure removes an earlier one, which no longer matches.
bool SfxWriteDetachedSignature(const SfxSigner &signer, const std::string &output);
// The name the trusted comment gives the self-extractor: its title (the
// product's, --title), or without one its file name.
std::string SfxSignatureTitle(const std::string &output, const std::string &title);
