// --verify-key: the self-extractor verifies its own file against a public
// key given from outside, with the check `cabin verify` makes, through
// libsodium opened at run time. Without libsodium it says so and claims
// nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/sfx_app.h"
#include "overlay/signature_check.h"
#include "sign/sign.h"

namespace {

constexpr char kSelf[] = "/proc/self/exe";

int Refuse(const char *programName, const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", programName, what.c_str());
    return SFX_EXIT_FAILED;
}

}  // namespace

int SfxVerifySelf(const char *keyPath, const char *programName) {
    SignPublicKey key;
    std::string error;
    if (!SignLoadPublicKey(keyPath, &key, &error)) return Refuse(programName, std::string(keyPath) + ": " + error);
    SignCrypto crypto;
    const char *why = nullptr;
    if (!SignLoadSodium(&crypto, &why))
        return Refuse(programName, std::string("cannot verify the signature: ") + why +
                                       "; nothing was checked. Check this file with 'cabin verify' or 'minisign -V'");
    const int fd = open(kSelf, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Refuse(programName, std::string("cannot read its own file: ") + std::strerror(errno));
    OverlaySignatureCheck check;
    const OverlaySignatureResult result = OverlayVerifySignature(fd, &crypto, &key, &check);
    close(fd);
    if (result != OVERLAY_SIGNATURE_VERIFIED)
        return Refuse(programName, std::string(OverlaySignatureResultText(result)) + ": " + check.problem);
    OverlayPrintVerified(programName, &check);
    return -1;
}
