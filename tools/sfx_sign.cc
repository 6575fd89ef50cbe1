// Signing a self-extractor for `cabin sfx --sign`: the secret key and its
// password, the embedded signature record and the detached signature.
#include "tools/sfx_sign.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fd_io.h"
#include "overlay/overlay.h"
#include "overlay/signature_check.h"
#include "tools/cli.h"
#include "writer/cab_writer.h"

namespace {

// Cap on the password bytes kept from the terminal; characters past it are still read and dropped,
// so the whole line is consumed up to its end.
constexpr size_t kMaxPassword = 1024;

// The first line of the password file, without its line end.
bool PasswordFromFile(const std::string &path, std::string &password) {
    std::string error;
    if (!SignReadSmallFile(path.c_str(), &password, &error)) {
        Fail(path, error);
        return false;
    }
    // Only the first line of the file counts: cut at the first newline, then drop one trailing
    // carriage return, so a file saved with CRLF line ends gives the same password. An empty file
    // gives an empty password, which is still passed on.
    const size_t end = password.find('\n');
    if (end != std::string::npos) password.resize(end);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Asks on the controlling terminal, echo off, as minisign does.
bool PasswordFromTerminal(const std::string &keyPath, std::string &password) {
    // O_NOCTTY keeps this open from making /dev/tty a controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of child processes; the open fails when the process has no controlling
    // terminal.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        Fail(keyPath, "the secret key is protected by a password and there is no terminal to ask for it; "
                      "give it with --password-file=FILE");
        return false;
    }
    struct termios saved;
    // When tcgetattr fails, the device is read as it is, with no mode change and nothing to
    // restore afterwards.
    const bool isTerminal = tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        struct termios quiet = saved;
        // Echo is turned off but ECHONL still echoes the newline, so the cursor leaves the prompt
        // line when Enter is pressed; TCSAFLUSH also discards input typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const std::string prompt = "Password for " + keyPath + ": ";
    FdWriteFull(tty, prompt.data(), uint32_t(prompt.size()));
    password.clear();
    bool ended = false;
    // One byte per read, so nothing past the newline is taken; EINTR retries, while an error or
    // end of input ends the password as typed so far instead of failing.
    for (char c; !ended;) {
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') ended = true;
        else if (password.size() < kMaxPassword) password += c;
    }
    // The saved modes are put back before closing, on every path through the loop.
    if (isTerminal) tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

}  // namespace

bool SfxSignerOpen(const std::string &keyPath, const std::string &passwordFile, SfxSigner &signer) {
    std::string text, error, password;
    const char *why = nullptr;
    if (!SignReadSmallFile(keyPath.c_str(), &text, &error)) {
        Fail(keyPath, error);
        return false;
    }
    SignSecretKeyFile file{};
    // The key text is wiped right after parsing and before the result is checked, so it does not
    // outlive this call on either path; signer.crypto is set even when parsing fails.
    const bool parsed = SignParseSecretKey(text.data(), text.size(), &file, &why);
    signer.crypto = SignLinkedSodium();
    signer.crypto->sodium_memzero(text.data(), text.size());
    if (!parsed) {
        Fail(keyPath, std::string("not a minisign secret key: ") + why);
        return false;
    }
    // A password is asked for only when the key is encrypted; an unencrypted key goes on with an
    // empty password. A non-empty passwordFile takes precedence over the terminal.
    if (file.encrypted && !(passwordFile.empty() ? PasswordFromTerminal(keyPath, password)
                                                 : PasswordFromFile(passwordFile, password)))
        return false;
    const SignStatus status = SignOpenSecretKey(signer.crypto, &file, password.data(), password.size(), &signer.key);
    // The password and the parsed key file are wiped whether or not opening succeeded.
    signer.crypto->sodium_memzero(password.data(), password.size());
    signer.crypto->sodium_memzero(&file, sizeof file);
    if (status != SIGN_OK) {
        Fail(keyPath, SignStatusText(status));
        return false;
    }
    // Marks that signer.key holds secret material, so SfxSignerClose knows there is something to
    // wipe.
    signer.active = true;
    return true;
}

// On a signer that was never opened, or one already closed, this does nothing because active is
// false.
void SfxSignerClose(SfxSigner &signer) {
    if (signer.active) SignForgetSecretKey(signer.crypto, &signer.key);
    signer.active = false;
}

std::string SfxSignatureTitle(const std::string &output, const std::string &title) {
    if (!title.empty()) return title;
    std::string dir, name;
    SplitPath(output, dir, name);
    return name;
}

bool SfxSignTail(SfxSigner &signer, int fd, uint64_t bodySize, uint64_t payloadSize, const std::string &title,
                 const char *payloadDigest, std::vector<uint8_t> &tail, std::string &error) {
    const SignCrypto *crypto = signer.crypto;
    SignHashState state;
    if (!SignHashBegin(crypto, &state)) {
        error = "libsodium failed to start";
        return false;
    }
    int readError = 0;
    // Hashes the first bodySize bytes of fd from offset 0. A readError of 0 means the failure set
    // no error code, and it is reported as EIO.
    if (!SignHashFile(crypto, &state, fd, 0, bodySize, nullptr, nullptr, &readError)) {
        error = "cannot read back to sign: " + std::string(std::strerror(readError ? readError : EIO));
        return false;
    }
    // The records already in tail join the hash, so the embedded signature covers the stub, the
    // payload and every record before its own.
    SignHashAdd(crypto, &state, tail.data(), tail.size());
    // The embedded signature covers what is hashed so far; the whole file's
    // hash goes on from the same state.
    SignHashState embedded = state;
    uint8_t hash[SIGN_HASH_SIZE];
    SignHashEnd(crypto, &embedded, hash);
    char keyId[SIGN_KEY_ID_DIGITS + 1];
    SignKeyIdText(signer.key.keyId, keyId);
    const std::string untrusted = std::string("signature from cabin, minisign key ") + keyId;
    // Nothing in the title may break the one-line comment, or a terminal
    // that shows it.
    const std::string trusted = "cabin " CABIN_VERSION " self-extractor \"" +
                                OverlayPrintableText(title.data(), title.size()) +
                                "\", payload sha256 " + payloadDigest;
    std::string document;
    SignStatus status = SignMakeDocument(crypto, &signer.key, hash, untrusted, trusted, &document);
    // The record's length field is a uint16_t, so a document longer than 0xFFFF bytes cannot be
    // stored; a long title is what makes it grow.
    if (status == SIGN_OK && document.size() > 0xFFFF) {
        error = "the signature does not fit in an overlay record (title too long)";
        return false;
    }
    const size_t recordsBefore = tail.size();
    if (status == SIGN_OK) {
        const OverlayString record{OVERLAY_SIGNATURE_ID, OVERLAY_ALL_LANGUAGES, uint16_t(document.size()),
                                   document.data()};
        // The first encode, with nullptr, only measures; tail grows by that size plus the trailer,
        // and the second encode writes the record in place.
        tail.resize(recordsBefore + OverlayEncodeRecords(&record, 1, nullptr) + OVERLAY_TRAILER_SIZE);
        const size_t recordsSize = recordsBefore + OverlayEncodeRecords(&record, 1, tail.data() + recordsBefore);
        // The trailer gets the size of all the records, the earlier ones included, and the payload
        // size.
        OverlayEncodeTrailer(uint32_t(recordsSize), payloadSize, tail.data() + recordsSize);
        // The new record and the trailer finish the whole-file hash, so the detached signature
        // covers every byte of the output, with both documents carrying the same two comments.
        SignHashAdd(crypto, &state, tail.data() + recordsBefore, tail.size() - recordsBefore);
        SignHashEnd(crypto, &state, hash);
        status = SignMakeDocument(crypto, &signer.key, hash, untrusted, trusted, &signer.detached);
    }
    // Catches a failure of either SignMakeDocument call.
    if (status != SIGN_OK) {
        error = std::string("cannot sign: ") + SignStatusText(status);
        return false;
    }
    return true;
}

bool SfxWriteDetachedSignature(const SfxSigner &signer, const std::string &output) {
    const std::string path = output + ".minisig";
    SingleOutput file;
    std::string error;
    if (SingleOutputBegin(path, file, error)) {
        bool written = FdWriteFull(file.fd, signer.detached.data(), uint32_t(signer.detached.size())) ==
                       int32_t(signer.detached.size());
        if (!written) error = std::string("cannot write: ") + std::strerror(errno);
        // Success needs both the full write and SingleOutputEnd; anything else, including
        // SingleOutputBegin failing, falls through to the removal below.
        if (SingleOutputEnd(file, written, error) && written) return true;
    }
    // An earlier signature belongs to the file just replaced.
    unlink(path.c_str());
    Fail(path, error + " (" + output + " is signed inside, but has no detached signature)");
    return false;
}
