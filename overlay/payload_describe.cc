// Describing, listing and checking a self-extractor's payload in place: the
// reader reads it straight from memory, and decoded files go to a sink.
#include "overlay/payload_describe.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "common/codepage.h"
#include "extract/free_space.h"
#include "extract/listing.h"
#include "overlay/signature_check.h"
#include "cabin/cab_io.h"
#include "cabin/cab_reader.h"
#include "resources/resources.h"

namespace {

constexpr int kQuantumProcessorType = 1;
// The handle every decoded file goes to when checking: writes vanish.
constexpr int kSinkHandle = 0x5E000001;
constexpr char kPayloadName[] = "payload";

const char *StringName(uint16_t id) {
    switch (id) {
    case IDS_RUN_COMMAND: return "run command (4000)";
    case IDS_OPTION_LETTERS: return "option letters (4001)";
    case IDS_OS_REQUIREMENT: return "requirement (4002)";
    default: return "string";
    }
}

int Fail(const char *name, const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", name, what.c_str());
    return 1;
}

// Output of the check and the listing: every byte the check decodes is
// accepted and dropped; a listed link's target goes to the descriptor that
// collects it. Nothing is opened, read or sought: the payload is the one
// cabinet there is.
int SinkOpen(void *, const char *, int, int) { return -1; }
int32_t SinkRead(void *, int, void *, uint32_t) { return -1; }
int32_t SinkWrite(void *, int handle, const void *buffer, uint32_t count) {
    return handle == kSinkHandle ? int32_t(count) : CabPosixIo()->write(nullptr, handle, buffer, count);
}
int SinkClose(void *, int handle) { return handle == kSinkHandle ? 0 : CabPosixIo()->close(nullptr, handle); }
int32_t SinkSeek(void *, int, int32_t, int) { return -1; }
const CabIo kSinkIo = {nullptr, nullptr, SinkOpen, SinkRead, SinkWrite, SinkClose, SinkSeek};

int ListNotify(int kind, CabNotification *n) {
    return kind == CAB_NOTIFY_NEXT_CABINET ? -1 : ListingNotify(kind, n);   // the payload is the one cabinet
}

int CheckNotify(int kind, CabNotification *) {
    switch (kind) {
    case CAB_NOTIFY_COPY_FILE: return kSinkHandle;
    case CAB_NOTIFY_CLOSE_FILE: return 1;
    case CAB_NOTIFY_NEXT_CABINET: return -1;   // the payload is the one cabinet there is
    default: return 0;
    }
}

// What the reader met when it ran over the payload.
enum PayloadRun { PAYLOAD_READ, PAYLOAD_NO_MEMORY, PAYLOAD_NOT_CABINET, PAYLOAD_DAMAGED };

// Runs the reader over the payload in place with `notify` and `user`;
// `info` gets the header, `error` the reader's error.
PayloadRun RunReader(const SfxOverlay *overlay, CabNotifyFn notify, void *user, CabInfo *info, CabError &error,
                     void (*onHeader)(const CabInfo &) = nullptr) {
    const CabMemoryFile payload{kPayloadName, overlay->payload, size_t(overlay->payloadSize)};
    CabMemoryFiles memory{};
    memory.files = &payload;
    memory.count = 1;
    memory.other = &kSinkIo;
    CabReader *reader = CabReaderCreateEx(CabMemoryIo(), &memory, kQuantumProcessorType, &error);
    if (!reader) return PAYLOAD_NO_MEMORY;
    int probe = CabMemoryIo()->open(&memory, kPayloadName, CAB_OPEN_FLAGS, CAB_OPEN_MODE);
    bool isCabinet = CabReaderIsCabinet(reader, probe, info);
    CabMemoryIo()->close(&memory, probe);
    if (!isCabinet) {
        CabReaderDestroy(reader);
        return PAYLOAD_NOT_CABINET;
    }
    if (onHeader) onHeader(*info);
    bool ok = CabReaderCopy(reader, kPayloadName, "", 0, notify, nullptr, user);
    CabReaderDestroy(reader);
    return ok ? PAYLOAD_READ : PAYLOAD_DAMAGED;
}

void PrintCounts(const CabInfo &info) { std::printf("files: %u in %u folder(s)\n", info.cFiles, info.cFolders); }

// Runs the reader over the payload in place with `notify`; `info` gets the
// header. 0, or 1 after a message.
int ReadPayload(const char *name, const SfxOverlay *overlay, CabNotifyFn notify, CabInfo *info, bool printCounts) {
    if (!overlay || !overlay->payload) return Fail(name, "carries no payload");
    if (overlay->payloadSize > 0x7FFFFFFFu) return Fail(name, "payload too large to read");
    CabError error{};
    ListedLink link;
    switch (RunReader(overlay, notify, &link, info, error, printCounts ? PrintCounts : nullptr)) {
    case PAYLOAD_NO_MEMORY: return Fail(name, "out of memory");
    case PAYLOAD_NOT_CABINET: return Fail(name, "the payload is not a cabinet: " + ReaderErrorText(error));
    case PAYLOAD_DAMAGED: return Fail(name, "the payload is damaged: " + ReaderErrorText(error));
    default: return 0;
    }
}

// What the payload's file table asks of a file system: every file's blocks
// and one entry for each file and each directory, those the stored names
// imply and those stored as entries alike.
struct NeedsScan {
    uint64_t blockSize;
    PayloadNeeds needs;
    std::set<std::string> directories;
};

void AddDirectory(NeedsScan &scan, const std::string &path) {
    if (!path.empty()) scan.directories.insert(path);
}

int NeedsNotify(int kind, CabNotification *n) {
    if (kind == CAB_NOTIFY_NEXT_CABINET) return -1;   // the payload is the one cabinet there is
    if (kind != CAB_NOTIFY_COPY_FILE) return 0;
    NeedsScan &scan = *static_cast<NeedsScan *>(n->userData);
    const std::string name = n->string1;
    // Every level above the name; a name ending in a separator is a
    // directory itself.
    for (size_t at = name.find_first_of("\\/"); at != std::string::npos; at = name.find_first_of("\\/", at + 1))
        AddDirectory(scan, name.substr(0, at));
    if (name.empty() || (name.back() != '\\' && name.back() != '/')) {
        scan.needs.inodes++;
        scan.needs.blocks += BlocksFor(uint64_t(n->value), scan.blockSize);
    }
    return 0;   // skipped: only the table is read
}

// The embedded signature as it claims to be: nothing here checks it, and
// whoever could change the file could have written it.
void DescribeSignature(const SfxOverlay *overlay) {
    SignDocument document;
    const char *why = nullptr;
    switch (OverlayFindSignature(overlay, &document, &why)) {
    case 0: std::printf("signature: none\n"); return;
    case -1: std::printf("signature: malformed (%s)\n", why); return;
    default: break;
    }
    char keyId[SIGN_KEY_ID_DIGITS + 1];
    SignKeyIdText(document.keyId, keyId);
    std::printf("signature: minisign key %s, not verified (check it with 'cabin verify' or 'minisign -V')\n", keyId);
    std::printf("trusted comment, not verified: %s\n",
                OverlayPrintableText(document.trustedComment, document.trustedCommentLength).c_str());
}

}  // namespace

int DescribeSelfExtractor(const char *name, const SfxOverlay *overlay) {
    std::printf("self-extractor: %s\n", name);
    std::printf("stub: %llu bytes\n", (unsigned long long)overlay->payloadOffset);
    std::printf("payload: %llu bytes\n", (unsigned long long)overlay->payloadSize);
    std::printf("payload offset: %llu\n", (unsigned long long)overlay->payloadOffset);
    char digest[OVERLAY_DIGEST_DIGITS + 1];
    if (OverlayRecordedDigest(overlay, digest)) std::printf("payload sha256: %s\n", digest);
    else std::printf("payload sha256: none recorded\n");
    std::string runText, letters, version = "unknown";
    for (uint32_t i = 0; i < overlay->stringCount; i++) {
        const OverlayString &s = overlay->strings[i];
        if (s.id == OVERLAY_VERSION_ID) version.assign(s.text, s.length);
        if (s.id >= OVERLAY_DIGEST_ID) continue;
        std::string text = Cp1252ToUtf8(s.text, s.length);
        char language[32];
        if (s.language == OVERLAY_ALL_LANGUAGES) std::snprintf(language, sizeof language, "all languages");
        else std::snprintf(language, sizeof language, "language 0x%04X", s.language);
        if (s.length) std::printf("%s, %s: \"%s\"\n", StringName(s.id), language, text.c_str());
        else std::printf("%s, %s: none\n", StringName(s.id), language);
        if (s.language == OVERLAY_ALL_LANGUAGES && s.id == IDS_RUN_COMMAND) runText = text;
        if (s.language == OVERLAY_ALL_LANGUAGES && s.id == IDS_OPTION_LETTERS) letters = text;
    }
    std::printf("made by: Cabin %s\n", version.c_str());
    std::string title(OverlayJoinedText(overlay, OVERLAY_TITLE_ID, nullptr, 0), '\0');
    OverlayJoinedText(overlay, OVERLAY_TITLE_ID, title.data(), uint32_t(title.size() + 1));
    if (!title.empty()) std::printf("title: %s\n", OverlayPrintableText(title.data(), title.size()).c_str());
    const uint32_t license = OverlayJoinedText(overlay, OVERLAY_LICENSE_ID, nullptr, 0);
    if (license) std::printf("license: %u bytes, accepted before anything is written (shown by --license)\n", license);
    else std::printf("license: none\n");
    DescribeSignature(overlay);
    const char *behaviour;
    bool keep = letters.find_first_of("kK") != std::string::npos, ask = letters.find_first_of("qQ") != std::string::npos;
    if (runText.empty()) behaviour = "ask for a target directory, extract, run nothing, keep the files";
    else if (ask) behaviour = "ask for a target directory, extract, run the program and wait, keep the files";
    else if (keep) behaviour = "extract into a new temporary directory, run the program and wait, keep the files";
    else behaviour = "extract into a new temporary directory, run the program, wait, delete the directory";
    std::printf("behaviour: %s\n", behaviour);
    CabInfo info{};
    return ReadPayload(name, overlay, ListNotify, &info, true);
}

bool MeasurePayloadNeeds(const SfxOverlay *overlay, uint64_t blockSize, PayloadNeeds &needs) {
    if (!overlay || !overlay->payload || overlay->payloadSize > 0x7FFFFFFFu) return false;
    NeedsScan scan{blockSize, {}, {}};
    CabInfo info{};
    CabError error{};
    if (RunReader(overlay, NeedsNotify, &scan, &info, error) != PAYLOAD_READ) return false;
    needs = scan.needs;
    needs.inodes += scan.directories.size();
    return true;
}

int ListPayloadFiles(const char *name, const SfxOverlay *overlay) {
    CabInfo info{};
    return ReadPayload(name, overlay, ListNotify, &info, false);
}

int CheckPayloadDigest(const SfxOverlay *overlay) {
    char recorded[OVERLAY_DIGEST_DIGITS + 1], actual[OVERLAY_DIGEST_DIGITS + 1];
    if (!OverlayRecordedDigest(overlay, recorded)) return -1;
    OverlayPayloadDigest(overlay->payload, overlay->payloadSize, actual);
    return std::strcmp(recorded, actual) == 0 ? 1 : 0;
}

int CheckPayload(const char *name, const SfxOverlay *overlay) {
    if (!overlay || !overlay->payload) return Fail(name, "carries no payload");
    int digest = CheckPayloadDigest(overlay);
    if (digest == 0) return Fail(name, "the payload does not match its SHA-256 digest: damaged or cut short");
    CabInfo info{};
    if (ReadPayload(name, overlay, CheckNotify, &info, false) != 0) return 1;
    std::printf("%s: intact: %u files%s\n", name, info.cFiles,
                digest < 0 ? " (no digest recorded; every file decoded)" : ", SHA-256 digest verified");
    return 0;
}
