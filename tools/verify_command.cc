// `cabin verify`: checks the signature `cabin sfx --sign` embedded in a
// self-extractor against a public key, reading the file and nothing else:
// the self-extractor is never run, and nothing is extracted.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "overlay/signature_check.h"
#include "sign/sign.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

// Implements `cabin verify`, which checks the signature embedded in a self-extractor against a
// minisign public key. The key comes from exactly one of `-p` (a key file) or `-P` (its base64
// line). The installer is opened read-only and its descriptor handed to `OverlayVerifySignature`,
// which fills an `OverlaySignatureCheck`. On success `OverlayPrintVerified` reports from that same
// check; on any failure its `problem` text is reported.
const char kVerifyHelp[] =
    "Usage: cabin verify -p KEY.pub INSTALLER\n"
    "       cabin verify -P BASE64KEY INSTALLER\n"
    "Check the signature that 'cabin sfx --sign' embedded in the self-extractor\n"
    "INSTALLER against a minisign public key, then print the key id and the\n"
    "signed (trusted) comment. INSTALLER is only read: nothing runs, nothing is\n"
    "extracted. Every byte counts: the stub, the payload, the records, the\n"
    "signature and the trailer.\n"
    "\n"
    "  -p, --public-key=FILE   the minisign public key file (minisign.pub)\n"
    "  -P, --public-key-base64=KEY\n"
    "                          the public key's base64 line, as 'minisign -P'\n"
    "                          takes it\n"
    "      --help              display this help and exit\n"
    "\n"
    "The detached signature INSTALLER.minisig is checked by minisign itself:\n"
    "  minisign -Vm INSTALLER -p KEY.pub\n"
    "\n"
    "Exit status: 0 good signature; 1 wrong key, a changed file, no signature, a\n"
    "malformed signature or overlay, or a file that cannot be read; 2 bad usage.\n";

}  // namespace

int CabinVerify(int argc, char **argv) {
    static const option kOptions[] = {{"public-key", required_argument, nullptr, 'p'},
                                      {"public-key-base64", required_argument, nullptr, 'P'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    std::string keyFile, keyText;
    bool keyTextGiven = false;
    // `opterr = 0` silences getopt's own messages, so `OptionUsageError` reports bad options
    // itself. Resetting `optind` restarts the scan from the start of argv.
    opterr = 0;
    optind = 0;
    // The leading ':' in the short-option string makes a missing argument come back as ':' rather
    // than '?'; the default case handles both.
    for (int c; (c = getopt_long(argc, argv, ":p:P:", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'p': keyFile = optarg; break;
        case 'P':
            keyText = optarg;
            keyTextGiven = true;
            break;
        case 'h': std::fputs(kVerifyHelp, stdout); return EXIT_OK;
        default: return OptionUsageError("verify", c, argv);
        }
    }
    // This rejects both "neither given" and "both given". `-P` is tracked by a flag, not by
    // emptiness, so `-P ''` still counts: with `-p k -P ''`, false == false gives an error.
    if (keyFile.empty() == !keyTextGiven) return UsageError("verify", "give the public key with either -p or -P");
    std::string installer;
    // A status of zero or more is the exit code to return; below zero means the operand was stored
    // in `installer`.
    if (int status = TakeOneOperand(argc, argv, "verify", "INSTALLER", installer); status >= 0) return status;

    SignPublicKey key;
    std::string error;
    const char *why = nullptr;
    if (keyTextGiven) {
        // A bad `-P` text is bad usage (exit 2), whereas an unreadable key file fails with exit 1.
        if (!SignParsePublicKey(keyText.data(), keyText.size(), &key, &why))
            return UsageError("verify", std::string("-P: not a minisign public key: ") + why);
    } else if (!SignLoadPublicKey(keyFile.c_str(), &key, &error)) {
        Fail(keyFile, error);
        return EXIT_FAILED;
    }
    const int fd = open(installer.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(installer, std::string("cannot open: ") + std::strerror(errno));
        return EXIT_FAILED;
    }
    OverlaySignatureCheck check;
    const OverlaySignatureResult result = OverlayVerifySignature(fd, SignLinkedSodium(), &key, &check);
    // The descriptor is closed before any outcome is reported, so every return path after the open
    // releases it.
    close(fd);
    if (result != OVERLAY_SIGNATURE_VERIFIED) {
        Fail(installer, std::string(OverlaySignatureResultText(result)) + ": " + check.problem);
        return EXIT_FAILED;
    }
    OverlayPrintVerified(installer.c_str(), &check);
    return EXIT_OK;
}
