// The embedded signature of a self-extractor: verifying it against a
// public key (for `cabin verify` and the self-extractor's --verify-key,
// one implementation for both), and finding it to describe it unverified
// (for --info and `cabin sfx --show`).
//
// The signature covers every byte before its record's header, and the
// trailer lies after it: so the check also requires that the trailer says
// what the signed bytes imply. The signature record ends the records, and
// the payload the trailer places must be the one whose SHA-256 digest the
// signed records hold; a changed byte anywhere is refused.
#pragma once

#include <cstdint>
#include <string>

#include "overlay/overlay.h"
#include "sign/sign.h"

enum OverlaySignatureResult {
    OVERLAY_SIGNATURE_VERIFIED = 0,
    OVERLAY_SIGNATURE_MISSING,      // no signature record
    OVERLAY_SIGNATURE_MALFORMED,    // a signature record that is no signature
    OVERLAY_SIGNATURE_BAD_OVERLAY,  // trailer or records malformed, or not what was signed
    OVERLAY_SIGNATURE_WRONG_KEY,    // signed with another key
    OVERLAY_SIGNATURE_BAD,          // the signed bytes, the signature or its comment changed
    OVERLAY_SIGNATURE_UNREADABLE,   // the file could not be read
    OVERLAY_SIGNATURE_NO_CRYPTO,    // libsodium failed
};

struct OverlaySignatureCheck {
    OverlaySignatureResult result;
    std::string problem;            // what is wrong, a phrase for messages
    char keyId[SIGN_KEY_ID_DIGITS + 1];   // the signature's key id, once parsed (else empty)
    std::string trustedComment;     // once verified
};

// Verifies the self-extractor open for reading at `fd` (read from its
// start through a buffer, whatever its size) against `key`.
OverlaySignatureResult OverlayVerifySignature(int fd, const SignCrypto *crypto, const SignPublicKey *key,
                                              OverlaySignatureCheck *check);
// The lines a good signature prints on standard output: who signed `name`
// (the key id) and what (the trusted comment, made safe to print).
void OverlayPrintVerified(const char *name, const OverlaySignatureCheck *check);
// The result's kind as the start of a message: "bad signature", ...
const char *OverlaySignatureResultText(OverlaySignatureResult result);

// The signature record of a parsed overlay, parsed but not verified: 1 with
// `document` set, 0 when there is none, -1 with `why` set when it is not a
// signature.
int OverlayFindSignature(const SfxOverlay *overlay, SignDocument *document, const char **why);
// A comment from an untrusted file made safe to print on a terminal:
// control characters (and bytes of invalid UTF-8) become '?'.
std::string OverlayPrintableText(const char *text, size_t size);
