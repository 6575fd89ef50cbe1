// Signed self-extractors, checked against minisign itself: keys made by
// `minisign -G`, an installer signed by `cabin sfx --sign`, its detached
// signature checked by `minisign -V` and its embedded one by `cabin
// verify` and by the self-extractor's --verify-key; both refuse a flipped
// byte anywhere and another key. Then the parsers' refusals, and signatures
// made by minisign read by the sign module.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "overlay/overlay.h"
#include "sign/sign.h"
#include "sign/sign_internal.h"
#include "tests/support/sfx_files.h"

namespace {

// Both tools run from the build tree named by CABIN_BINARY_DIR. The stub path reaches `cabin sfx`
// through CABIN_SFX_STUB in Sfx, and AnUnsignedFileHasNoSignature also uses it as a file that
// carries no overlay.
const std::string kCabin = std::string(CABIN_BINARY_DIR) + "/tools/cabin";
const std::string kStub = std::string(CABIN_BINARY_DIR) + "/app/cabin-sfx";
// Key c is made with this password, and the password file holds it followed by a newline; the
// wrong-password file differs only in its first word.
constexpr char kPassword[] = "correct horse";

// Result of one Shell call: status is the exit code, or -1 when popen failed or the child did not
// exit normally.
struct Ran {
    int status;
    std::string output;   // standard output and error
};

// Runs the command through popen with " 2>&1" appended, so output holds both streams in the order
// the child wrote them. It reads 4096-byte chunks until fread returns 0, then takes the status
// from pclose; a child killed by a signal gives -1, like a failed popen.
Ran Shell(const std::string &command) {
    Ran run{-1, ""};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Wraps an argument in single quotes so the shell keeps spaces and special characters in paths
// literal; every path passed here starts with a mkdtemp directory.
std::string Q(const std::string &s) { return "'" + s + "'"; }
bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Where the parts of a self-extractor lie.
struct Layout {
    // Byte offsets into the image: payload start, payload length, the records that directly follow
    // the payload, the text of the signature record, and the trailer in the last
    // OVERLAY_TRAILER_SIZE bytes.
    size_t payload, payloadSize, records, signature, trailer;
};

// Reads the trailer first, because it holds the payload's start and size and the records' size;
// records begin at start + payloadSize. The signature offset is found by subtracting the image's
// base from the last string record's text pointer, so it relies on the parsed text pointing into
// `image`. Failures are EXPECTs, because a function that returns a value cannot ASSERT.
Layout LayoutOf(const std::string &image) {
    Layout l{};
    uint64_t start = 0, payloadSize = 0;
    uint32_t recordsSize = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
    EXPECT_TRUE(OverlayParseTrailer(bytes + image.size() - OVERLAY_TRAILER_SIZE, image.size(), &start, &payloadSize,
                                    &recordsSize));
    SfxOverlay overlay{};
    l.payload = size_t(start);
    l.payloadSize = size_t(payloadSize);
    l.records = size_t(start + payloadSize);
    l.trailer = image.size() - OVERLAY_TRAILER_SIZE;
    EXPECT_TRUE(OverlayParseRecords(bytes + l.records, recordsSize, &overlay));
    const OverlayString &last = overlay.strings[overlay.stringCount - 1];
    EXPECT_EQ(last.id, OVERLAY_SIGNATURE_ID);
    l.signature = size_t(reinterpret_cast<const uint8_t *>(last.text) - bytes);
    return l;
}

// One temporary directory and one signed installer are shared by every test of the suite. An empty
// `dir` means minisign was missing, and SetUp then skips each test.
class SignedInstaller : public ::testing::Test {
protected:
    static std::string dir, installer;

    // Keys a and b are made with -W, which means no password and no prompt. The tree gets a text
    // file of 20000 lines and an executable script. The installer is signed with key a only after
    // both keys exist.
    static void SetUpTestSuite() {
        // Leaves `dir` empty when minisign is not on PATH; that is the only signal SetUp checks.
        if (Shell("command -v minisign").status != 0) return;
        char pattern[] = "/tmp/test-sign-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        ASSERT_EQ(Shell("minisign -G -W -p " + Q(dir + "/a.pub") + " -s " + Q(dir + "/a.key")).status, 0);
        ASSERT_EQ(Shell("minisign -G -W -p " + Q(dir + "/b.pub") + " -s " + Q(dir + "/b.key")).status, 0);
        mkdir((dir + "/tree").c_str(), 0755);
        std::string data;
        for (int i = 0; i < 20000; i++) data += "line " + std::to_string(i) + " of the product\n";
        WriteAll(dir + "/tree/data.txt", data);
        WriteAll(dir + "/tree/setup.sh", "#!/bin/sh\necho installed\n", 0755);
        installer = dir + "/setup.run";
        Ran made = Shell(Sfx(installer, "--sign=" + Q(dir + "/a.key")));
        ASSERT_EQ(made.status, 0) << made.output;
    }

    // Removes the whole directory, including every file the tests wrote into it.
    static void TearDownTestSuite() {
        if (!dir.empty()) Shell("rm -rf " + Q(dir));
    }

    void SetUp() override {
        if (dir.empty()) GTEST_SKIP() << "minisign is not installed (Debian package minisign)";
    }

    // The options go between -o and the tree, which must stay the last argument. The environment
    // variable points cabin at the stub built next to it.
    static std::string Sfx(const std::string &out, const std::string &options) {
        return "env CABIN_SFX_STUB=" + Q(kStub) + " " + Q(kCabin) + " sfx -o " + Q(out) + " " + options + " " +
               Q(dir + "/tree");
    }
    static Ran Minisign(const std::string &file, const std::string &key, const std::string &signature = "") {
        return Shell("minisign -V -m " + Q(file) + " -x " + Q(signature.empty() ? file + ".minisig" : signature) +
                     " -p " + Q(dir + "/" + key + ".pub"));
    }
    // Checks the signature embedded in the file against a public key file given with -p.
    static Ran Verify(const std::string &file, const std::string &key) {
        return Shell(Q(kCabin) + " verify -p " + Q(dir + "/" + key + ".pub") + " " + Q(file));
    }
};

// Out-of-class definitions of the static members shared by SetUpTestSuite and the tests.
std::string SignedInstaller::dir;
std::string SignedInstaller::installer;

TEST_F(SignedInstaller, BothChecksAcceptTheSignedFile) {
    Ran detached = Minisign(installer, "a");
    EXPECT_EQ(detached.status, 0) << detached.output;
    Ran embedded = Verify(installer, "a");
    EXPECT_EQ(embedded.status, 0) << embedded.output;
    // The same trusted comment, naming the title, the version and the
    // payload's digest.
    const std::string digest = Shell(Q(kCabin) + " sfx --show " + Q(installer) + " | sed -n 's/^payload sha256: //p'")
                                   .output.substr(0, OVERLAY_DIGEST_DIGITS);
    // The version is a string literal, so it concatenates at compile time. The digest was cut to
    // OVERLAY_DIGEST_DIGITS characters, which also drops the newline that sed prints.
    const std::string comment = "cabin " CABIN_VERSION " self-extractor \"setup.run\", payload sha256 " + digest;
    EXPECT_TRUE(Contains(detached.output, "Trusted comment: " + comment)) << detached.output;
    EXPECT_TRUE(Contains(embedded.output, "trusted comment: " + comment)) << embedded.output;
    // The key's base64 is the second line of the .pub file. Its trailing newline is removed before
    // it goes on the command line to -P, which takes the key text itself.
    const std::string keyLine = Shell("sed -n 2p " + Q(dir + "/a.pub")).output;
    EXPECT_EQ(Shell(Q(kCabin) + " verify -P " + keyLine.substr(0, keyLine.size() - 1) + " " + Q(installer)).status, 0);
    // minisign's comment leaves out the key id's leading zeros; ours shows
    // all 16 digits.
    std::string keyId = Shell("sed -n 's/.*public key //p' " + Q(dir + "/a.pub")).output;
    // Keeps only the first line, so a CR or LF cannot end up inside the expected text.
    keyId = keyId.substr(0, keyId.find_first_of("\r\n"));
    // Pads to 16 digits, for example 14 digits gain two zeros. std::min keeps the count from
    // wrapping when the id already has 16 or more digits.
    keyId.insert(0, 16 - std::min<size_t>(16, keyId.size()), '0');
    EXPECT_TRUE(Contains(embedded.output, "minisign key " + keyId)) << embedded.output;
}

// With a title the trusted comment names the product; its license and
// title records are signed like every other byte.
TEST_F(SignedInstaller, TitleNamesTheInstallerAndTheLicenseIsSigned) {
    // The license lies outside the tree, so it enters the installer only through --license, as a
    // record.
    WriteAll(dir + "/license.txt", "LICENSE TERMS\n");
    const std::string titled = dir + "/titled.run";
    // The title's space survives because the option string keeps it in single quotes for the
    // shell.
    Ran made = Shell(Sfx(titled, "--sign=" + Q(dir + "/a.key") + " --title 'Product 7' --license " +
                                     Q(dir + "/license.txt")));
    ASSERT_EQ(made.status, 0) << made.output;
    Ran embedded = Verify(titled, "a");
    EXPECT_EQ(embedded.status, 0) << embedded.output;
    EXPECT_TRUE(Contains(embedded.output, " self-extractor \"Product 7\", payload sha256 ")) << embedded.output;
    // minisign checks the whole file, so the title and license records are covered by the detached
    // signature as well.
    EXPECT_EQ(Minisign(titled, "a").status, 0);
}

// One byte changed in each part of the file: minisign refuses the detached
// signature, `cabin verify` the embedded one, naming what is wrong.
TEST_F(SignedInstaller, AFlippedByteAnywhereIsRefused) {
    const std::string image = ReadAll(installer);
    const Layout l = LayoutOf(image);
    // Start of the line after the signature's first line: the first newline at or after
    // l.signature, plus one.
    const size_t signatureLine = image.find('\n', l.signature) + 1;
    // Adds 20 to the position of the newline: 18 characters cover the newline and the prefix, so
    // the offset lands on the third character of the comment text.
    const size_t commentText = image.find("\ntrusted comment: ", l.signature) + 20;
    struct Case {
        const char *part;
        size_t offset;
        const char *refusal;
        bool base64;   // a character of a base64 line: changed into another one
    } cases[] = {
        {"stub", 4096, "bad signature", false},
        {"payload", l.payload + l.payloadSize / 2, "bad signature", false},
        {"records", l.records + OVERLAY_RECORD_HEADER + 3, "bad signature", false},
        {"signature", signatureLine + 40, "bad signature", true},
        {"signature's key id", signatureLine + 4, "wrong key", true},
        {"trusted comment", commentText, "bad signature: the trusted comment", false},
        {"signature's first line", l.signature, "malformed signature", false},
        {"trailer's payload size", l.trailer + 16, "malformed overlay", false},
        {"trailer's records size", l.trailer + 12, "malformed overlay", false},
        {"trailer's magic", l.trailer, "malformed overlay", false},
    };
    // The 64 base64 letters in value order. Taking the next letter modulo 64 wraps '/' to 'A', and
    // 'z' becomes '0'.
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each case starts from a fresh copy of the original image, so only one byte differs at a
    // time.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.part);
        std::string changed = image;
        char &byte = changed[c.offset];
        // A base64 character becomes the next one of the alphabet, so that
        // the line still parses and its bytes differ.
        if (c.base64) byte = kBase64[(std::strchr(kBase64, byte) - kBase64 + 1) % 64];
        else byte ^= 0x01;
        // One path is overwritten by each case and kept executable, so the expected refusal must
        // name this path.
        const std::string copy = dir + "/changed.run";
        WriteAll(copy, changed, 0755);
        // The original file's detached signature is checked against the changed copy.
        Ran detached = Minisign(copy, "a", installer + ".minisig");
        EXPECT_NE(detached.status, 0) << detached.output;
        Ran embedded = Verify(copy, "a");
        // Exit status 1 is the refusal. Each case also expects its own refusal text and the file's
        // name in the output.
        EXPECT_EQ(embedded.status, 1) << embedded.output;
        EXPECT_TRUE(Contains(embedded.output, c.refusal)) << embedded.output;
        EXPECT_TRUE(Contains(embedded.output, copy)) << embedded.output;
    }
}

// Key b never signed anything, so both checks must refuse the file signed with key a.
TEST_F(SignedInstaller, AnotherKeyIsRefused) {
    Ran detached = Minisign(installer, "b");
    EXPECT_NE(detached.status, 0) << detached.output;
    Ran embedded = Verify(installer, "b");
    EXPECT_EQ(embedded.status, 1);
    EXPECT_TRUE(Contains(embedded.output, "wrong key")) << embedded.output;
}

// Without --sign no .minisig file appears, and the embedded check reports that no signature is
// present. The bare stub has no trailer at all, so it fails earlier, as a malformed overlay.
TEST_F(SignedInstaller, AnUnsignedFileHasNoSignature) {
    const std::string plain = dir + "/plain.run";
    ASSERT_EQ(Shell(Sfx(plain, "")).status, 0);
    EXPECT_NE(access((plain + ".minisig").c_str(), F_OK), 0);
    Ran embedded = Verify(plain, "a");
    EXPECT_EQ(embedded.status, 1);
    EXPECT_TRUE(Contains(embedded.output, "no signature")) << embedded.output;
    Ran notOurs = Verify(kStub, "a");
    EXPECT_EQ(notOurs.status, 1);
    EXPECT_TRUE(Contains(notOurs.output, "malformed overlay")) << notOurs.output;
}

// Key c is the only key with a password; the first two lines of the printf answer minisign's
// prompt and its confirmation.
TEST_F(SignedInstaller, PasswordProtectedKeyWithItsPasswordFromAFile) {
    // minisign reads the password from standard input when that is no
    // terminal: once, and once more to confirm it. (Made here alone: its
    // password hashing takes seconds.)
    ASSERT_EQ(Shell(std::string("printf '%s\\n%s\\n' '") + kPassword + "' '" + kPassword + "' | minisign -G -p " +
                    Q(dir + "/c.pub") + " -s " + Q(dir + "/c.key"))
                  .status,
              0);
    WriteAll(dir + "/password", std::string(kPassword) + "\n");
    WriteAll(dir + "/wrong-password", "incorrect horse\n");
    const std::string out = dir + "/protected.run";
    // The password comes from a file, because no terminal is attached under popen.
    Ran made = Shell(Sfx(out, "--sign=" + Q(dir + "/c.key") + " --password-file=" + Q(dir + "/password")));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(Minisign(out, "c").status, 0);
    EXPECT_EQ(Verify(out, "c").status, 0);

    // A failed signing must leave no output file behind, which the access check below confirms.
    const std::string refused = dir + "/refused.run";
    Ran wrong = Shell(Sfx(refused, "--sign=" + Q(dir + "/c.key") + " --password-file=" + Q(dir + "/wrong-password")));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(Contains(wrong.output, "wrong password")) << wrong.output;
    EXPECT_NE(access(refused.c_str(), F_OK), 0);
    // No terminal and no file: the message says what to do.
    Ran asked = Shell("setsid " + Sfx(refused, "--sign=" + Q(dir + "/c.key")) + " </dev/null");
    EXPECT_EQ(asked.status, 1);
    EXPECT_TRUE(Contains(asked.output, "--password-file")) << asked.output;
}

// Both the installer's own --info and `cabin sfx --show` report the signature without checking it.
TEST_F(SignedInstaller, InfoAndShowSayTheSignatureIsNotVerified) {
    for (const std::string &command : {Q(installer) + " --info", Q(kCabin) + " sfx --show " + Q(installer)}) {
        Ran shown = Shell(command);
        EXPECT_EQ(shown.status, 0) << shown.output;
        EXPECT_TRUE(Contains(shown.output, "signature: minisign key ")) << shown.output;
        EXPECT_TRUE(Contains(shown.output, "not verified")) << shown.output;
        EXPECT_TRUE(Contains(shown.output, "self-extractor \"setup.run\"")) << shown.output;
    }
}

// --list runs only after the key check. Finding the payload's file name in the output shows that
// the check passed, and its absence shows that the installer stopped first.
TEST_F(SignedInstaller, VerifyKeyChecksBeforeDoingAnything) {
    Ran good = Shell(Q(installer) + " --verify-key=" + Q(dir + "/a.pub") + " --list");
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_TRUE(Contains(good.output, "good signature")) << good.output;
    EXPECT_TRUE(Contains(good.output, "data.txt")) << good.output;

    Ran other = Shell(Q(installer) + " --verify-key=" + Q(dir + "/b.pub") + " --list");
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(Contains(other.output, "wrong key")) << other.output;
    EXPECT_FALSE(Contains(other.output, "data.txt")) << other.output;

    std::string changed = ReadAll(installer);
    const Layout l = LayoutOf(changed);
    // Flips the low bit of a byte in the middle of the payload, which leaves the trailer and
    // signature untouched.
    changed[l.payload + l.payloadSize / 2] ^= 1;
    const std::string copy = dir + "/changed-payload.run";
    WriteAll(copy, changed, 0755);
    Ran bad = Shell(Q(copy) + " --verify-key=" + Q(dir + "/a.pub") + " --list");
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Contains(bad.output, "bad signature")) << bad.output;
    EXPECT_FALSE(Contains(bad.output, "data.txt")) << bad.output;

    // Without libsodium the installer claims nothing and stops. Hidden here
    // in a private mount namespace, where one can be made (root).
    if (Shell("unshare -m true").status == 0) {
        // In a new mount namespace, /dev/null is bind-mounted over each libsodium.so.23 path that
        // ldconfig lists, and the shell exits 99 if a mount fails. It then execs the installer
        // with its options, which the shell receives as $0 and $@.
        Ran missing = Shell("unshare -m sh -c 'for f in $(ldconfig -p | sed -n \"s/.*libsodium.so.23 .* => //p\"); "
                            "do mount --bind /dev/null \"$f\" || exit 99; done; exec \"$0\" \"$@\"' " +
                            Q(installer) + " --verify-key=" + Q(dir + "/a.pub") + " --list");
        EXPECT_EQ(missing.status, 1) << missing.output;
        EXPECT_TRUE(Contains(missing.output, "nothing was checked")) << missing.output;
        EXPECT_FALSE(Contains(missing.output, "good signature")) << missing.output;
        EXPECT_FALSE(Contains(missing.output, "data.txt")) << missing.output;
    }
}

// minisign's own signature over a file, read and checked by the sign
// module; and the module's own signature opened by minisign (above) and by
// itself here, with the key minisign made.
TEST_F(SignedInstaller, TheModuleAndMinisignAgree) {
    // The copy lies outside the tree, so the .minisig that minisign writes beside it touches
    // nothing the installers contain.
    const std::string file = dir + "/data.txt";
    WriteAll(file, ReadAll(dir + "/tree/data.txt"));
    ASSERT_EQ(Shell("minisign -S -s " + Q(dir + "/a.key") + " -t 'from minisign' -m " + Q(file)).status, 0);
    const std::string text = ReadAll(file + ".minisig"), pub = ReadAll(dir + "/a.pub");
    SignDocument document;
    SignPublicKey key;
    const char *why = nullptr;
    // `why` is set only on failure and is printed with the failed assertion.
    ASSERT_TRUE(SignParseDocument(text.data(), text.size(), &document, &why)) << why;
    ASSERT_TRUE(SignParsePublicKey(pub.data(), pub.size(), &key, &why)) << why;
    EXPECT_EQ(std::string(document.trustedComment, document.trustedCommentLength), "from minisign");
    // Hashes the file in Begin, Add and End steps with the linked libsodium, then checks
    // minisign's document against that hash.
    const SignCrypto *crypto = SignLinkedSodium();
    const std::string data = ReadAll(file);
    SignHashState state;
    uint8_t hash[SIGN_HASH_SIZE];
    ASSERT_TRUE(SignHashBegin(crypto, &state));
    SignHashAdd(crypto, &state, data.data(), data.size());
    SignHashEnd(crypto, &state, hash);
    EXPECT_EQ(SignVerifyDocument(crypto, &key, &document, hash), SIGN_OK);

    // The module's own document, with the key minisign made: checked here
    // against that key, another one and another hash (minisign checks the
    // installers' above).
    const std::string secret = ReadAll(dir + "/a.key"), otherPub = ReadAll(dir + "/b.pub");
    // Key a was made without a password, so it opens with an empty password of length 0.
    SignSecretKeyFile keyFile;
    ASSERT_TRUE(SignParseSecretKey(secret.data(), secret.size(), &keyFile, &why)) << why;
    SignSecretKey opened;
    ASSERT_EQ(SignOpenSecretKey(crypto, &keyFile, "", 0, &opened), SIGN_OK);
    std::string made;
    // Signs the same hash, then erases the opened secret key. The parse below overwrites
    // `document`, which held minisign's document.
    ASSERT_EQ(SignMakeDocument(crypto, &opened, hash, "untrusted", "trusted", &made), SIGN_OK);
    SignForgetSecretKey(crypto, &opened);
    ASSERT_TRUE(SignParseDocument(made.data(), made.size(), &document, &why)) << why;
    EXPECT_EQ(SignVerifyDocument(crypto, &key, &document, hash), SIGN_OK);
    SignPublicKey other;
    ASSERT_TRUE(SignParsePublicKey(otherPub.data(), otherPub.size(), &other, &why)) << why;
    // Key b's public key must be reported as the wrong key rather than as a bad signature.
    EXPECT_EQ(SignVerifyDocument(crypto, &other, &document, hash), SIGN_WRONG_KEY);
    hash[0] ^= 1;
    // One changed bit of the hash gives a bad signature under the right key.
    EXPECT_EQ(SignVerifyDocument(crypto, &key, &document, hash), SIGN_BAD_SIGNATURE);
}

// A signature document of the given algorithm and key id, with a
// signature that parses (it verifies nothing).
std::string Document(const char *algorithm, const std::string &trusted = "trusted comment: t") {
    // 74 bytes: two algorithm characters, 8 key-id bytes of 0x11 and 64 signature bytes of 0x22.
    // 74 bytes leave two in the last group of three, so the line ends in a single '='. The global
    // signature line that follows holds 64 bytes of 0x33.
    std::string bytes = std::string(algorithm, 2) + std::string(8, '\x11') + std::string(64, '\x22');
    auto encode = [](const std::string &in) {
        return SignBase64Encode(reinterpret_cast<const uint8_t *>(in.data()), in.size());
    };
    return "untrusted comment: u\n" + encode(bytes) + "\n" + trusted + "\n" + encode(std::string(64, '\x33')) + "\n";
}

TEST(SignParsers, DocumentsRefused) {
    const std::string good = Document("ED");
    SignDocument document;
    const char *why = nullptr;
    ASSERT_TRUE(SignParseDocument(good.data(), good.size(), &document, &why)) << why;
    std::string crlf = good;
    // Inserts a CR before each LF; stepping by 2 moves past both, so each newline is doubled once.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    EXPECT_TRUE(SignParseDocument(crlf.data(), crlf.size(), &document, &why)) << why;

    std::string badBase64 = good;
    // '*' is not in the base64 alphabet; it replaces the fifth character of the signature line.
    badBase64[good.find('\n') + 5] = '*';
    std::string nonCanonical = good;   // the padding's unused bits set
    char &beforePadding = nonCanonical[good.find("=\n") - 1];
    beforePadding = beforePadding == 'z' ? 'y' : char(beforePadding + 1);
    struct Case {
        const char *name;
        std::string text;
        const char *why;
    } cases[] = {
        {"empty", "", "cut short"},
        {"truncated", good.substr(0, good.size() / 2), "cut short"},
        {"three lines", good.substr(0, good.find("\ntrusted comment") + 1) + "trusted comment: t\n", "cut short"},
        {"bad base64", badBase64, "not base64"},
        {"non-canonical base64", nonCanonical, "not base64"},
        {"legacy algorithm", Document("Ed"), "unsupported signature algorithm"},
        {"unknown algorithm", Document("XY"), "unsupported signature algorithm"},
        {"no trusted comment prefix", Document("ED", "trusted: t"), "not a trusted comment"},
        {"no untrusted comment", good.substr(good.find('\n') + 1) + "x\n", "untrusted comment"},
        {"text after", good + "more\n", "text after"},
    };
    // `why` is reset before each case, so a message from an earlier case cannot satisfy this one.
    // ASSERT_NE requires every refusal to give a reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        why = nullptr;
        EXPECT_FALSE(SignParseDocument(c.text.data(), c.text.size(), &document, &why));
        ASSERT_NE(why, nullptr);
        EXPECT_TRUE(Contains(why, c.why)) << why;
    }
}

TEST(SignParsers, KeysRefused) {
    // Made by `minisign -G -W`.
    const std::string pub = "untrusted comment: minisign public key 5F042D4F569BE7C3\n"
                            "RWTD55tWTy0EX32e9jlUqdTV/+Gd2zWp/dE4mL/+uVxPwf+RmCLRAUnz\n";
    const std::string line = "RWTD55tWTy0EX32e9jlUqdTV/+Gd2zWp/dE4mL/+uVxPwf+RmCLRAUnz";
    SignPublicKey key;
    const char *why = nullptr;
    ASSERT_TRUE(SignParsePublicKey(pub.data(), pub.size(), &key, &why)) << why;
    // One extra character for the terminating NUL written after the SIGN_KEY_ID_DIGITS digits.
    char id[SIGN_KEY_ID_DIGITS + 1];
    SignKeyIdText(key.keyId, id);
    // The id is printed in upper-case hex, the same way as in the key's comment line.
    EXPECT_STREQ(id, "5F042D4F569BE7C3");
    // The base64 line alone, without its comment line, is accepted too.
    ASSERT_TRUE(SignParsePublicKey(line.data(), line.size(), &key, &why)) << why;

    std::string wrongAlgorithm = line;
    wrongAlgorithm[1] = 'X';   // "RW" decodes to "Ed"
    struct Case {
        const char *name;
        std::string text;
    } publicCases[] = {
        {"empty", ""},
        {"comment alone", pub.substr(0, pub.find('\n') + 1)},
        {"truncated", line.substr(0, 40)},
        {"bad base64", "RWTD55tWTy0EX32e9jlUqdTV/+Gd2zWp/dE4mL/+uVxPwf+RmCLRAU!z"},
        {"wrong algorithm", wrongAlgorithm},
        {"text after", pub + "x\n"},
    };
    // Only the refusal is checked here, not the reason given.
    for (const Case &c : publicCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SignParsePublicKey(c.text.data(), c.text.size(), &key, &why));
    }

    // A secret key without password, made by `minisign -G -W`.
    const std::string secret =
        "untrusted comment: minisign encrypted secret key\n"
        "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAw+ebVk8tBF9i0J6WRcXOH8eDo0WrvLRXK6NZ"
        "Vgu7QYUi4Ro/e/sMc32e9jlUqdTV/+Gd2zWp/dE4mL/+uVxPwf+RmCLRAUnzAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
    SignSecretKeyFile file;
    ASSERT_TRUE(SignParseSecretKey(secret.data(), secret.size(), &file, &why)) << why;
    // A key made with -W is stored unencrypted, so opening it needs no password.
    EXPECT_FALSE(file.encrypted);
    SignSecretKey opened;
    ASSERT_EQ(SignOpenSecretKey(SignLinkedSodium(), &file, "", 0, &opened), SIGN_OK);
    // The secret key's id must equal the id of the public key parsed above.
    EXPECT_EQ(std::memcmp(opened.keyId, key.keyId, SIGN_KEY_ID_SIZE), 0);
    file.sealed[SIGN_KEY_ID_SIZE + 40] ^= 1;   // the public half no longer the seed's
    EXPECT_EQ(SignOpenSecretKey(SignLinkedSodium(), &file, "", 0, &opened), SIGN_DAMAGED_KEY);

    // Offset of the first character of the secret key's base64 line.
    const size_t base = secret.find('\n') + 1;
    std::string unknownKdf = secret;
    unknownKdf[base + 3] = 'B';   // "RWQA" -> kdf bytes no longer zero
    std::string badChecksum = secret;
    badChecksum[base + 6] = 'X';   // "AEIy": the checksum algorithm no longer "B2"
    const Case secretCases[] = {
        {"truncated", secret.substr(0, secret.size() - 10)},
        {"no comment", secret.substr(base)},
        {"public key", pub},
        {"unknown password hashing", unknownKdf},
        {"unknown checksum", badChecksum},
    };
    // Every changed or wrong input must be refused by the secret-key parser.
    for (const Case &c : secretCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SignParseSecretKey(c.text.data(), c.text.size(), &file, &why));
    }
}

}  // namespace
