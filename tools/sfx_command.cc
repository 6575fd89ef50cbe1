// `cabin sfx`: builds a self-extractor from the stub `cabin-sfx` and a
// payload cabinet (made from files and directories, or given), with the
// configuration strings in the overlay; `cabin sfx --show` prints an existing
// self-extractor's configuration and payload listing.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/fd_io.h"
#include "overlay/overlay.h"
#include "common/sha256.h"
#include "overlay/payload_describe.h"
#include "resources/resources.h"
#include "cab/format.h"
#include "tools/build_options.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/file_entries.h"
#include "tools/sfx_sign.h"
#include "writer/cab_writer.h"
#include "writer/source_files.h"

namespace {

// Builds a self-extractor or shows one. CabinSfx parses and cross-checks options, builds the
// configuration strings, collects and describes the payload files or checks a given cabinet, opens
// the signing key, reads the stub and calls WriteSelfExtractor. That writes the stub's own bytes,
// puts the payload right behind them, built through the Payload* sink callbacks or copied by
// CopyCabinet, hashes the payload as read back, and appends the overlay records followed by a
// signature or a plain trailer. With --show, Show parses that trailer and those records in an
// existing file.
const char kSfxHelp[] =
    "Usage: cabin sfx [OPTION]... -o OUT PATH...\n"
    "       cabin sfx [OPTION]... -o OUT --cabinet CAB\n"
    "       cabin sfx --show OUT\n"
    "Build the self-extractor OUT: a copy of the stub cabin-sfx carrying a\n"
    "cabinet of PATH... (the contents of a directory go to the cabinet's root, a\n"
    "file under its own name) or the cabinet CAB, and its configuration. Run on\n"
    "a terminal it shows its dialogs there, elsewhere it works without them.\n"
    "\n"
    "  -o, --output=OUT            the self-extractor to write (required)\n"
    "      --run=CMD               after extracting into a new temporary directory,\n"
    "                              run CMD there (program, a blank, parameters),\n"
    "                              wait for it and delete the directory\n"
    "      --keep                  with --run: keep the files after the program ran\n"
    "      --ask-target            ask the user for the target directory and keep\n"
    "                              the files there\n"
    "      --require=WinNT|Win95   the operating-system requirement (this platform\n"
    "                              counts as WinNT)\n"
    "      --string=ID[@LANG]=TEXT set string ID (4000 to 4002) for one language\n"
    "                              (hexadecimal identifier, e.g. @0x0407) or all\n"
    "  -m, --method=METHOD         none, mszip (default), quantum[:W], lzx[:W]\n"
    "      --level=N               compression level: mszip 0-9 (default 6),\n"
    "                              quantum and lzx 1-9 (default 3)\n"
    "      --cabinet=CAB           use this cabinet as the payload (one cabinet,\n"
    "                              not a member of a set)\n"
    "      --stub=FILE             the stub to use (default: the installed cabin-sfx)\n"
    "      --sign=SECKEY           sign OUT with this minisign secret key: inside\n"
    "                              (checked by 'cabin verify') and in OUT.minisig\n"
    "                              (checked by 'minisign -V')\n"
    "      --password-file=FILE    with --sign: the key's password is this file's\n"
    "                              first line (default: asked on the terminal)\n"
    "      --title=TEXT            the product's name, shown as the title of every\n"
    "                              window and screen (characters of the Western\n"
    "                              code page, at most 255 bytes)\n"
    "      --license=FILE          a license (UTF-8 text, at most 1 MiB) the user\n"
    "                              must accept before anything is written\n"
    "  -L, --dereference           store what symbolic links point to instead of\n"
    "                              the links (stored by default when extraction\n"
    "                              would create them; others are left out, exit 1)\n"
    "      --skip-links            leave symbolic links out, with a note each\n"
    "  -j, --jobs=N                encode folders on N threads (default: one per\n"
    "                              core)\n"
    "      --show                  print the configuration and files of OUT\n"
    "      --help                  display this help and exit\n"
    "\n"
    "The self-extractor always waits for the program it runs, and passes on\n"
    "SIGINT, SIGTERM and SIGHUP sent to it meanwhile. Its exit status:\n"
    "  0    everything was extracted and the program (if any) exited 0\n"
    "  N    the program's own status when it failed (128+N: ended by signal N)\n"
    "  1    extraction failed, the program could not start, or the system\n"
    "       requirement refused this system\n"
    "  2    bad usage of the self-extractor's own options\n"
    "  3    the user cancelled (Cancel, Escape, Ctrl-C, closing, SIGTERM, SIGHUP)\n"
    "       or declined the license\n"
    "\n"
    "The output depends only on the files (bytes, names, times, modes), the\n"
    "stub and the options. With SOURCE_DATE_EPOCH set (seconds since 1970), a\n"
    "file or directory modified later is stored with that time instead. Times are\n"
    "stored as local time of the time zone TZ names.\n";

// Limits in bytes of the Western code page, as ToConfigText measures them; the run command may be
// longer than the other strings.
constexpr size_t kMaxRunCommand = 259;
constexpr size_t kMaxConfigString = 255;

// One string record of the configuration; `language` stays 0 when --string gives no @LANG.
struct ConfigString {
    uint16_t id;
    uint16_t language;
    std::string text;   // Western code page
};

// Reads a whole regular file into `data`, sized from fstat; false after a message when it cannot
// be opened, is not regular, or yields fewer bytes than its size.
bool ReadFile(const std::string &path, std::vector<uint8_t> &data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(path, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(path, "not a regular file");
        close(fd);
        return false;
    }
    data.resize(size_t(st.st_size));
    const int64_t done = FdPreadFull(fd, data.data(), data.size(), 0);
    close(fd);
    if (done != int64_t(data.size())) {
        Fail(path, "cannot read the whole file");
        return false;
    }
    return true;
}

// The files of the payload cabinet: the given paths (the contents of a
// directory at the cabinet's root), read when the cabinet is written.
bool CollectPayloadFiles(char **paths, int count, const std::string &output, time_t latest, TreeWalk &walk,
                         std::vector<CabWriterFile> &files, uint64_t &total) {
    // Contents go to the cabinet's root, and no output status is given, so the output is not
    // looked for among the inputs.
    SourceArguments arguments;
    arguments.directoryUnderItsName = false;
    arguments.latest = latest;
    std::vector<SourceFile> sources;
    if (!CollectSources(paths, count, arguments, walk, sources)) return false;
    if (sources.empty()) {
        Fail(output, "no files to store");
        return false;
    }
    // One cabinet holds at most cabfmt::MAX_COUNT entries, directory and link entries included.
    if (sources.size() > cabfmt::MAX_COUNT) {
        Fail(output, "more than " + std::to_string(cabfmt::MAX_COUNT) + " files do not fit in one cabinet");
        return false;
    }
    return DescribeSources(sources, arguments, files, total);
}

// The stub: --stub, $CABIN_SFX_STUB, cabin-sfx next to this program, the
// installed one (CABIN_SFX_STUB_INSTALLED, relative to this program's
// directory, so that an installed tree works wherever it is unpacked), or
// the one of the build tree.
std::string FindStub(const std::string &given) {
    // An explicit --stub wins, then a non-empty environment variable.
    if (!given.empty()) return given;
    if (const char *env = std::getenv("CABIN_SFX_STUB"); env && *env) return env;
    char self[PATH_MAX];
    // One byte is kept for the NUL, which readlink does not add; when the link cannot be read the
    // candidates are skipped and the built-in default is returned.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        // Keeps the trailing slash, so each candidate is appended as it is.
        dir = dir.substr(0, dir.find_last_of('/') + 1);
        for (const char *candidate : {"cabin-sfx", CABIN_SFX_STUB_INSTALLED, "../app/cabin-sfx"}) {
            std::string path = dir + candidate;
            // The first readable candidate is taken; readability is all that is checked.
            if (access(path.c_str(), R_OK) == 0) return path;
        }
    }
#ifdef CABIN_SFX_STUB_PATH
    return CABIN_SFX_STUB_PATH;
#else
    return "cabin-sfx";
#endif
}

// The stub's own bytes: a self-extractor given as stub loses its overlay.
size_t StubLength(const std::vector<uint8_t> &stub) {
    uint64_t start, payload;
    uint32_t records;
    // A valid trailer at the end marks where an overlay starts, and everything from there is
    // dropped, so a self-extractor used as stub gets a fresh overlay; without one the whole file
    // is the stub.
    if (stub.size() >= OVERLAY_TRAILER_SIZE &&
        OverlayParseTrailer(stub.data() + stub.size() - OVERLAY_TRAILER_SIZE, stub.size(), &start, &payload, &records))
        return size_t(start);
    return stub.size();
}

// Converts `utf8` to the Western code page into `out`; false after a message on invalid UTF-8, a
// character the code page lacks, or more than `limit` bytes after conversion. `out` is set even
// when it fails.
bool ToConfigText(const std::string &utf8, size_t limit, const char *what, std::string &out) {
    bool lossless = true;
    out = Utf8ToCp1252(utf8, &lossless);
    if (!IsValidUtf8(utf8.data(), utf8.size()) || !lossless) {
        std::fprintf(stderr, "cabin sfx: %s: only characters of the Western code page (windows-1252)\n", what);
        return false;
    }
    if (out.size() > limit) {
        std::fprintf(stderr, "cabin sfx: %s: longer than %zu characters\n", what, limit);
        return false;
    }
    return true;
}

// The license of --license: UTF-8 text without NUL bytes, a byte-order
// mark left out.
bool ReadLicense(const std::string &path, std::string &text) {
    std::vector<uint8_t> data;
    if (!ReadFile(path, data)) return false;
    text.assign(data.begin(), data.end());
    // A leading UTF-8 byte-order mark is dropped before the checks, so a file holding only the
    // mark counts as empty and the size limit applies to the text without it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (text.empty()) {
        Fail(path, "the license is empty");
        return false;
    }
    if (text.size() > OVERLAY_MAX_LICENSE) {
        Fail(path, "the license is larger than " + std::to_string(OVERLAY_MAX_LICENSE) + " bytes");
        return false;
    }
    // NUL bytes are refused as well, since valid UTF-8 may contain them.
    if (!IsValidUtf8(text.data(), text.size()) || text.find('\0') != std::string::npos) {
        Fail(path, "the license is not UTF-8 text");
        return false;
    }
    return true;
}

// The title of --title: shown by the dialogs, which speak the Western code
// page; stored as UTF-8.
bool CheckTitle(const std::string &title) {
    std::string western;
    // The Western form must fit OVERLAY_MAX_TITLE and so must the UTF-8 form checked below, which
    // is what is stored: "é" is one byte in the code page but two in UTF-8.
    if (!ToConfigText(title, OVERLAY_MAX_TITLE, "--title", western)) return false;
    // Control bytes are those below 0x20 and 0x7F; UTF-8 multibyte sequences use bytes from 0x80
    // up, so they pass.
    if (title.empty() || std::any_of(title.begin(), title.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; })) {
        std::fprintf(stderr, "cabin sfx: --title: an empty title or one with control characters\n");
        return false;
    }
    if (title.size() > OVERLAY_MAX_TITLE) {
        std::fprintf(stderr, "cabin sfx: --title: longer than %u bytes\n", OVERLAY_MAX_TITLE);
        return false;
    }
    return true;
}

// The self-extractor being written: the payload cabinet goes straight
// into it behind the stub.
struct SfxOutput {
    int fd;
    std::string path;      // the temporary name, for messages
    uint64_t payloadAt;    // the stub's size
    // Set by PayloadFinish or CopyCabinet; the overlay starts at payloadAt + payloadSize.
    uint64_t payloadSize;
};

// Writes all bytes at an absolute offset of the output; on failure the errno text goes into
// `error` for the caller to print.
bool SfxWrite(SfxOutput &out, uint64_t offset, const uint8_t *bytes, size_t size, std::string &error) {
    if (FdPwriteFull(out.fd, bytes, size, offset) >= 0) return true;
    error = "cannot write: " + std::string(std::strerror(errno));
    return false;
}

// Sink callbacks for BuildCabinetsTo, with `context` the SfxOutput: payload offsets are relative
// to the payload, so each write is moved past the stub, and the finished size is recorded for the
// digest and the overlay.
bool PayloadBegin(void *, uint32_t, const std::string &, std::string &) { return true; }
bool PayloadWrite(void *context, uint64_t offset, const uint8_t *bytes, size_t size, std::string &error) {
    auto *out = static_cast<SfxOutput *>(context);
    return SfxWrite(*out, out->payloadAt + offset, bytes, size, error);
}
bool PayloadFinish(void *context, uint64_t size, std::string &) {
    static_cast<SfxOutput *>(context)->payloadSize = size;
    return true;
}
// The spool callbacks fail each time they are called, so a build that needs them stops with this
// message.
bool PayloadNoSpool(void *, uint64_t, const uint8_t *, size_t, std::string &error) {
    error = "the payload does not fit in one cabinet";
    return false;
}
bool PayloadNoSpoolRead(void *, uint64_t, uint8_t *, size_t, std::string &error) {
    error = "the payload does not fit in one cabinet";
    return false;
}

// Checks the header of the cabinet given with --cabinet: a cabinet, and
// not a member of a set. A self-extractor reads no cabinet but its own
// payload: a member of a set would need the others, from wherever they may
// lie.
bool CheckPayloadCabinet(const std::string &path) {
    std::string cause;
    // Opened the way sources are opened, so the same rules and messages apply as for files to be
    // stored.
    const int fd = SourceOpenCause(path, cause);
    if (fd < 0) {
        Fail(path, cause);
        return false;
    }
    uint8_t header[CAB_HEADER_SIZE];
    const int64_t n = FdPreadFull(fd, header, sizeof header, 0);
    close(fd);
    // A file shorter than the header, or with another signature, is refused.
    if (n != int64_t(sizeof header) || cabfmt::Get32(header + cabfmt::HDR_SIGNATURE) != cabfmt::SIGNATURE) {
        Fail(path, "not a cabinet");
        return false;
    }
    if (cabfmt::Get16(header + cabfmt::HDR_FLAGS) & (CAB_FLAG_PREV_CABINET | CAB_FLAG_NEXT_CABINET)) {
        Fail(path, "a cabinet of a set cannot be a self-extractor's payload; make one cabinet");
        return false;
    }
    return true;
}

// Copies the cabinet given with --cabinet into the self-extractor.
bool CopyCabinet(SfxOutput &out, const std::string &cabinetPath) {
    std::string cause, error;
    const int in = SourceOpenCause(cabinetPath, cause);
    if (in < 0) {
        Fail(cabinetPath, cause);
        return false;
    }
    // Copies in 1 MiB chunks; the source offset and the output offset both follow payloadSize, so
    // each chunk lands right after the one before.
    std::vector<uint8_t> buffer(1 << 20);
    bool ok = true;
    out.payloadSize = 0;
    for (;;) {
        const int64_t n = FdPreadFull(in, buffer.data(), buffer.size(), out.payloadSize);
        if (n < 0) {
            Fail(cabinetPath, std::string("cannot read: ") + std::strerror(errno));
            ok = false;
            break;
        }
        // A read of zero bytes marks the end of the cabinet.
        if (n == 0) break;
        if (!SfxWrite(out, out.payloadAt + out.payloadSize, buffer.data(), size_t(n), error)) {
            Fail(out.path, error);
            ok = false;
            break;
        }
        out.payloadSize += uint64_t(n);
    }
    close(in);
    return ok;
}

// The digest of the payload as written, read back from the output.
bool PayloadDigest(const SfxOutput &out, char digest[OVERLAY_DIGEST_DIGITS + 1], std::string &error) {
    // The digest covers the bytes read back from the output, so it matches what the self-extractor
    // will check rather than what was meant to be written.
    Sha256 hash;
    Sha256Init(&hash);
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = 0; at < out.payloadSize;) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), out.payloadSize - at));
        const int64_t n = FdPreadFull(out.fd, buffer.data(), want, out.payloadAt + at);
        if (n != int64_t(want)) {
            // A short read without an error is reported as EIO.
            error = "cannot read back: " + std::string(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        Sha256Update(&hash, buffer.data(), want);
        at += want;
    }
    uint8_t bytes[SHA256_DIGEST_SIZE];
    Sha256Final(&hash, bytes);
    Sha256Hex(bytes, digest);
    return true;
}

// Writes OUT under a temporary name created for this run (never an
// existing file, never through a link) and renames it into place once it
// is complete, so that a failure or a signal leaves an earlier OUT as it
// was.
bool WriteSelfExtractor(const std::string &output, const std::vector<uint8_t> &stub, size_t stubSize,
                        const std::string &cabinetPath, const std::vector<CabWriterFile> &files,
                        const CabWriterOptions &options, const std::vector<ConfigString> &strings,
                        const std::string &title, const std::string &license, SfxSigner &signer) {
    SingleOutput file;
    std::string error;
    if (!SingleOutputBegin(output, file, error)) {
        Fail(output, error);
        return false;
    }
    // The payload starts right after the stub's own bytes, stubSize, which can be less than
    // stub.size().
    SfxOutput out{file.fd, file.temporaryPath, stubSize, 0};
    bool ok = SfxWrite(out, 0, stub.data(), stubSize, error);
    if (ok && !cabinetPath.empty()) {
        ok = CopyCabinet(out, cabinetPath);
        // CopyCabinet prints its own messages; `error` is cleared so nothing is printed twice at
        // the end.
        error.clear();
    } else if (ok) {
        const CabWriterSink sink{PayloadBegin, PayloadWrite, PayloadFinish, PayloadNoSpool, PayloadNoSpoolRead, &out};
        ok = BuildCabinetsTo(files, options, "payload.cab", sink, error);
    }
    char digest[OVERLAY_DIGEST_DIGITS + 1];
    if (ok) ok = PayloadDigest(out, digest, error);
    if (ok) {
        // The records point into `strings`, `texts`, `digest` and the version text, all of which
        // outlive the encoding below.
        std::vector<OverlayString> records;
        for (const ConfigString &s : strings)
            records.push_back({s.id, s.language, uint16_t(s.text.size()), s.text.data()});
        // The title and the license, UTF-8; the license over as many records
        // as it takes.
        OverlayString texts[1 + OVERLAY_MAX_LICENSE / OVERLAY_MAX_RECORD_TEXT + 1];
        uint32_t textCount = 0;
        // The title takes at most one record; the license is split into as many as the array
        // allows, which holds the title's and enough for the largest license.
        OverlaySplitText(OVERLAY_TITLE_ID, title.data(), title.size(), texts, &textCount, 1);
        OverlaySplitText(OVERLAY_LICENSE_ID, license.data(), license.size(), texts, &textCount,
                         uint32_t(sizeof texts / sizeof texts[0]));
        records.insert(records.end(), texts, texts + textCount);
        // The payload's digest, checked by the self-extractor before it
        // writes anything, and the version of the Cabin that made it.
        records.push_back({OVERLAY_DIGEST_ID, OVERLAY_ALL_LANGUAGES, uint16_t(OVERLAY_DIGEST_DIGITS), digest});
        records.push_back({OVERLAY_VERSION_ID, OVERLAY_ALL_LANGUAGES, uint16_t(std::strlen(CABIN_VERSION)), CABIN_VERSION});
        // Two calls: the first, with no buffer, gives the encoded size, and the second fills the
        // buffer.
        std::vector<uint8_t> tail(OverlayEncodeRecords(records.data(), uint32_t(records.size()), nullptr));
        OverlayEncodeRecords(records.data(), uint32_t(records.size()), tail.data());
        const size_t recordsSize = tail.size();
        // With a key, the signing step completes the tail; without one, a trailer with the records
        // size and the payload size follows the records, which OverlayParseTrailer reads back in
        // Show and StubLength.
        if (signer.active) {
            ok = SfxSignTail(signer, out.fd, stubSize + out.payloadSize, out.payloadSize, SfxSignatureTitle(output, title),
                             digest, tail, error);
        } else {
            tail.resize(recordsSize + OVERLAY_TRAILER_SIZE);
            OverlayEncodeTrailer(uint32_t(recordsSize), out.payloadSize, tail.data() + recordsSize);
        }
        // The tail goes right after the payload, giving stub, payload, records, then trailer or
        // signature.
        if (ok) ok = SfxWrite(out, stubSize + out.payloadSize, tail.data(), tail.size(), error);
    }
    // Made executable before it is renamed into place.
    if (ok && fchmod(out.fd, 0755) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        ok = false;
    }
    if (ok) {
        std::string endError;
        // The detached signature is written only once OUT is in place; when it fails the result is
        // still false.
        if (SingleOutputEnd(file, true, endError)) return !signer.active || SfxWriteDetachedSignature(signer, output);
        Fail(output, endError);
        return false;
    }
    std::string ignored;
    // Discards the temporary file; its own error is ignored, so the first failure is the one
    // reported.
    SingleOutputEnd(file, false, ignored);
    // Empty when the failing step has already printed its message.
    if (!error.empty()) Fail(output, error);
    return false;
}

// Reads the whole file, finds the overlay from the trailer at its end, and passes the records and
// the payload's place to DescribeSelfExtractor; any of the three parse failures gives the same
// message.
int Show(const std::string &path) {
    std::vector<uint8_t> file;
    if (!ReadFile(path, file)) return EXIT_FAILED;
    uint64_t start, payloadSize;
    uint32_t recordsSize;
    SfxOverlay overlay{};
    if (file.size() < OVERLAY_TRAILER_SIZE ||
        !OverlayParseTrailer(file.data() + file.size() - OVERLAY_TRAILER_SIZE, file.size(), &start, &payloadSize,
                             &recordsSize) ||
        !OverlayParseRecords(file.data() + start + payloadSize, recordsSize, &overlay)) {
        Fail(path, "not a self-extractor made by cabin sfx (no overlay found)");
        return EXIT_FAILED;
    }
    // An empty payload is passed as null.
    overlay.payload = payloadSize ? file.data() + start : nullptr;
    overlay.payloadSize = payloadSize;
    overlay.payloadOffset = start;
    return DescribeSelfExtractor(path.c_str(), &overlay) == 0 ? EXIT_OK : EXIT_FAILED;
}

// Parses one --string value into `strings`; false on a syntax fault, with the message left to the
// caller, while ToConfigText prints its own for bad text.
bool ParseStringOption(const char *text, std::vector<ConfigString> &strings) {
    // ID[@LANG]=TEXT
    std::string s = text;
    size_t equals = s.find('=');
    if (equals == std::string::npos) return false;
    std::string key = s.substr(0, equals), value = s.substr(equals + 1);
    size_t at = key.find('@');
    char *end = nullptr;
    // Decimal id; an empty id parses as 0 with nothing left over and fails the range check, and an
    // id with trailing characters fails on `*end`.
    unsigned long id = std::strtoul(key.substr(0, at).c_str(), &end, 10);
    if (*end || id < IDS_RUN_COMMAND || id > IDS_OS_REQUIREMENT) return false;
    unsigned long language = 0;
    if (at != std::string::npos) {
        std::string lang = key.substr(at + 1);
        // Hexadecimal, so "@0x0407" and "@407" give the same language; 0, values above 0xFFFF and
        // an empty LANG are refused.
        language = std::strtoul(lang.c_str(), &end, 16);
        if (lang.empty() || *end || language == 0 || language > 0xFFFF) return false;
    }
    ConfigString c{uint16_t(id), uint16_t(language), ""};
    // The run command's string gets the longer limit.
    if (!ToConfigText(value, id == IDS_RUN_COMMAND ? kMaxRunCommand : kMaxConfigString, "--string", c.text)) return false;
    strings.push_back(c);
    return true;
}

}  // namespace

int CabinSfx(int argc, char **argv) {
    // Long-only options get codes from 256 up, past any character a short option can return.
    enum { kRun = 256, kKeep, kAsk, kRequire, kCabinet, kStub, kShow, kString, kSign, kPasswordFile, kTitle, kLicense };
    static const std::vector<option> kOptions = WithBuildOptions({
        {"output", required_argument, nullptr, 'o'},
        {"run", required_argument, nullptr, kRun},
        {"keep", no_argument, nullptr, kKeep},
        {"ask-target", no_argument, nullptr, kAsk},
        {"require", required_argument, nullptr, kRequire},
        {"string", required_argument, nullptr, kString},
        {"cabinet", required_argument, nullptr, kCabinet},
        {"stub", required_argument, nullptr, kStub},
        {"show", no_argument, nullptr, kShow},
        {"sign", required_argument, nullptr, kSign},
        {"password-file", required_argument, nullptr, kPasswordFile},
        {"title", required_argument, nullptr, kTitle},
        {"license", required_argument, nullptr, kLicense},
        {"help", no_argument, nullptr, 'h'},
    });
    // The leading ':' makes getopt_long return ':' for a missing argument instead of printing;
    // with opterr 0, that and '?' reach the default case.
    static const std::string kShortOptions = std::string(":o:") + BUILD_SHORT_OPTIONS;
    std::string output, run, require, cabinetPath, stubPath, signKey, passwordFile, title, licensePath;
    bool keep = false, ask = false, show = false, runGiven = false, titleGiven = false;
    BuildOptions build;
    std::vector<ConfigString> extra;
    opterr = 0;
    // 0 rather than 1 makes GNU getopt reinitialise, so parsing starts afresh.
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, kShortOptions.c_str(), kOptions.data(), nullptr)) != -1;) {
        switch (c) {
        case 'o': output = optarg; break;
        case kRun: run = optarg; runGiven = true; break;
        case kKeep: keep = true; break;
        case kAsk: ask = true; break;
        case kRequire: require = optarg; break;
        case kString:
            if (!ParseStringOption(optarg, extra))
                return UsageError("sfx", std::string("invalid --string '") + optarg + "' (ID[@LANG]=TEXT, ID 4000 to 4002)");
            break;
        case kCabinet: cabinetPath = optarg; break;
        case kStub: stubPath = optarg; break;
        case kShow: show = true; break;
        case kSign: signKey = optarg; break;
        case kPasswordFile: passwordFile = optarg; break;
        case kTitle:
            title = optarg;
            titleGiven = true;
            break;
        case kLicense: licensePath = optarg; break;
        case 'h': std::fputs(kSfxHelp, stdout); return EXIT_OK;
        default:
            if (int status = TakeBuildOption("sfx", c, argv, build); status >= 0) return status;
            break;
        }
    }
    if (show) {
        // --show takes either one operand or -o, never both.
        if (optind + 1 == argc && output.empty()) return Show(argv[optind]);
        if (optind == argc && !output.empty()) return Show(output);
        return UsageError("sfx", "--show takes one self-extractor");
    }
    if (output.empty()) return UsageError("sfx", "missing -o OUT");
    // Exactly one payload source: either --cabinet or operands.
    if (cabinetPath.empty() == (optind >= argc))
        return UsageError("sfx", cabinetPath.empty() ? "no files or directories to store"
                                                     : "give either --cabinet or files, not both");
    if (runGiven && run.empty()) return UsageError("sfx", "--run needs a command");
    if (keep && !runGiven) return UsageError("sfx", "--keep only applies with --run");
    if (!passwordFile.empty() && signKey.empty()) return UsageError("sfx", "--password-file only applies with --sign");
    if (!require.empty() && strcasecmp(require.c_str(), "WinNT") && strcasecmp(require.c_str(), "Win95"))
        return UsageError("sfx", "--require takes WinNT or Win95");

    std::vector<ConfigString> strings;
    // The run command, the option letters and the requirement are always stored, empty when not
    // given; the letters are "k" for --keep and "q" for --ask-target.
    ConfigString runString{IDS_RUN_COMMAND, OVERLAY_ALL_LANGUAGES, ""};
    if (!ToConfigText(run, kMaxRunCommand, "--run", runString.text)) return EXIT_USAGE;
    strings.push_back(runString);
    std::string letters = std::string(keep ? "k" : "") + (ask ? "q" : "");
    strings.push_back({IDS_OPTION_LETTERS, OVERLAY_ALL_LANGUAGES, letters});
    strings.push_back({IDS_OS_REQUIREMENT, OVERLAY_ALL_LANGUAGES, require});
    strings.insert(strings.end(), extra.begin(), extra.end());
    if (titleGiven && !CheckTitle(title)) return EXIT_USAGE;
    std::string license;
    if (!licensePath.empty() && !ReadLicense(licensePath, license)) return EXIT_FAILED;
    // The self-extractor reads at most OVERLAY_MAX_STRINGS records: these,
    // the digest, the version, the title, the license's and the signature;
    // more would leave it without its configuration and payload.
    const size_t licenseRecords = (license.size() + OVERLAY_MAX_RECORD_TEXT - 1) / OVERLAY_MAX_RECORD_TEXT;
    // Two for the digest and the version, plus the title, license and signature records when they
    // are present.
    const size_t ownRecords = 2 + (titleGiven ? 1 : 0) + licenseRecords + (signKey.empty() ? 0 : 1);
    if (strings.size() + ownRecords > OVERLAY_MAX_STRINGS)
        return UsageError("sfx", "too many --string options: at most " +
                                     std::to_string(OVERLAY_MAX_STRINGS - ownRecords - (strings.size() - extra.size())) +
                                     (signKey.empty() ? "" : " with --sign") + (license.empty() ? "" : " and this license"));
    time_t latest = -1;
    if (int status = TakeSourceDateEpoch("sfx", latest); status >= 0) return status;

    CabWriterOptions options;
    std::vector<CabWriterFile> files;
    uint64_t total = 0;
    TreeWalk walk;
    walk.links = build.links;
    // With --cabinet no build options are applied and no files are collected; the cabinet is only
    // checked here and copied whole later.
    if (!cabinetPath.empty()) {
        if (!CheckPayloadCabinet(cabinetPath)) return EXIT_FAILED;
    } else {
        if (int status = ApplyBuildOptions("sfx", build, options); status >= 0) return status;
        if (!CollectPayloadFiles(argv + optind, argc - optind, output, latest, walk, files, total))
            return EXIT_FAILED;
        // The set identifier is derived from the files.
        options.setID = ContentSetId(files);
    }

    // The key first: a wrong password or key file stops before the build.
    SfxSigner signer;
    if (!signKey.empty() && !SfxSignerOpen(signKey, passwordFile, signer)) return EXIT_FAILED;
    std::string stubFile = FindStub(stubPath);
    std::vector<uint8_t> stub;
    if (!ReadFile(stubFile, stub)) {
        // The signer is closed on every path after it is opened.
        SfxSignerClose(signer);
        return EXIT_FAILED;
    }
    uint64_t fileCount = files.size();
    // Progress is sized from the total bytes and the file count, both zero with --cabinet.
    StartCompressing(output, total, &fileCount, options);
    RemoveOutputsOnSignals();
    const bool ok = WriteSelfExtractor(output, stub, StubLength(stub), cabinetPath, files, options, strings, title,
                                       license, signer);
    SfxSignerClose(signer);
    ProgressClear();
    // Anything left out with a message makes the status 1 even though OUT was written.
    return ok && !walk.leftOut ? EXIT_OK : EXIT_FAILED;
}
