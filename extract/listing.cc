// Names, dates and attributes as `cabin` and the self-extractor show them,
// and the listing both print.
#include "extract/listing.h"

#include <cstdio>
#include <cstring>

#include "common/codepage.h"
#include "common/dos_time.h"
#include "extract/output_tree.h"
#include "cabin/cab_reader.h"

namespace {

// The file attributes a listing shows, in letter order.
constexpr uint16_t kListedAttributes[] = {0x01, 0x02, 0x04, 0x20, 0x40};
// Letter i is shown when bit i of kListedAttributes is set; both tables keep the same order.
constexpr char kAttributeLetters[] = "rhsax";
constexpr uint16_t kNameIsUtf8 = 0x80;

void PrintFile(const CabNotification &n, const std::string &note) {
    std::fputs(ListingLine(uint32_t(n.value), n.date, n.time, n.attribs, n.string1, note.c_str()).c_str(), stdout);
}

}  // namespace

std::string StoredNameToUtf8(const char *name, uint16_t attribs) {
    size_t n = std::strlen(name);
    // A name flagged as UTF-8 whose bytes are not valid UTF-8 is still converted from the code
    // page, so invalid bytes never pass through raw.
    if ((attribs & kNameIsUtf8) && IsValidUtf8(name, n)) return std::string(name, n);
    return Cp1252ToUtf8(name, n);
}

std::string HeaderStringToUtf8(const std::string &text) {
    if (IsValidUtf8(text.data(), text.size())) return text;
    return Cp1252ToUtf8(text);
}

std::string DisplayName(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        const unsigned char c = uint8_t(utf8[i]);
        if (c == '\\') {
            out += '/';
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < utf8.size() && uint8_t(utf8[i + 1]) >= 0x80 &&
                   uint8_t(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, which some terminals obey
            // (0x81, 0x8D, 0x8F, 0x90 and 0x9D of the code page map to them).
            out += '?';
            i++;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string AttributeLetters(uint16_t attribs) {
    // Example: attribs 0x21 sets bits 0x01 and 0x20, giving "r--a-".
    std::string s = "-----";
    for (size_t i = 0; i < s.size(); i++)
        if (attribs & kListedAttributes[i]) s[i] = kAttributeLetters[i];
    return s;
}

std::string ListingLine(uint32_t size, uint16_t date, uint16_t time, uint16_t attribs, const char *storedName,
                        const char *note) {
    char number[16];
    // Right-aligned in ten columns, enough for any 32-bit size: 812 becomes seven spaces then
    // "812".
    std::snprintf(number, sizeof number, "%10u", size);
    return std::string(number) + "  " + FormatDosDateTime(date, time) + "  " + AttributeLetters(attribs) + "  " +
           DisplayName(StoredNameToUtf8(storedName, attribs)) + note + "\n";
}

std::string ReaderErrorText(const CabError &error) {
    switch (error.code) {
    case CAB_ERR_OPEN: return "cannot open the cabinet";
    case CAB_ERR_NOT_CABINET: return "not a cabinet file";
    case CAB_ERR_VERSION: {
        char text[64];
        // The high byte of detail is the major version and the low byte the minor, so 0x0103 reads
        // "1.3".
        std::snprintf(text, sizeof text, "unsupported cabinet version %u.%u", (error.detail >> 8) & 0xFF,
                      error.detail & 0xFF);
        return text;
    }
    case CAB_ERR_CORRUPT: return "corrupt cabinet (bad checksum, truncated or inconsistent data)";
    case CAB_ERR_NO_MEMORY: return "out of memory";
    case CAB_ERR_COMPRESSION_TYPE: return "unsupported compression method";
    case CAB_ERR_DECOMPRESS: return "decompression failed (damaged data)";
    case CAB_ERR_TARGET_FILE: return "cannot write the output file";
    case CAB_ERR_RESERVE_SIZE: return "reserve sizes differ between the cabinets of the set";
    case CAB_ERR_WRONG_CABINET: return "not the next cabinet of the set";
    case CAB_ERR_ABORTED: return "aborted";
    default: return "failed";
    }
}

int ListingNotify(int kind, CabNotification *n) {
    ListedLink &link = *static_cast<ListedLink *>(n->userData);
    // An entry whose name ends in a separator is a directory and is never treated as a link; a
    // null name counts as empty.
    const bool isLink = (n->attribs & CAB_ATTR_LINK) && !IsDirectoryEntryName(n->string1 ? n->string1 : "");
    // A link whose data goes on in the next cabinet is not collected; it gets the usual line with
    // its continuation note below.
    if (kind == CAB_NOTIFY_COPY_FILE && isLink && n->iFolder != CAB_FOLDER_CONTINUED_TO_NEXT) {
        std::string why;
        // The collector's descriptor becomes the output handle, so the reader writes the target
        // bytes into it.
        int fd = LinkTargetCollector(uint32_t(n->value), why);
        if (fd >= 0) {
            // Kept for the close notification, whose value means something else and is replaced by
            // this size before printing.
            link.size = uint32_t(n->value);
            return fd;
        }
        PrintFile(*n, "  (" + why + ")");
        return 0;
    }
    if (kind == CAB_NOTIFY_CLOSE_FILE) {
        std::string target, why;
        // LinkTargetTake closes the collector whether or not the target is usable.
        bool ok = LinkTargetTake(n->handle, n->attribs & CAB_ATTR_NAME_IS_UTF, target, why);
        CabNotification shown = *n;
        shown.value = int32_t(link.size);
        // A close value of 1 is shown as the run-after-extract attribute.
        shown.attribs = uint16_t(n->attribs | (n->value == 1 ? CAB_ATTR_RUN_AFTER_EXTRACT : 0));
        PrintFile(shown, ok ? " -> " + DisplayName(target) : "  (" + why + ")");
        // 1 reports the close as successful, so the reader goes on.
        return 1;
    }
    if (kind == CAB_NOTIFY_PARTIAL_FILE) {
        // A partial file began in an earlier cabinet; this note says whether it also continues
        // into the next one.
        PrintFile(*n, (n->iFolder == CAB_FOLDER_CONTINUED_BOTH)
                          ? "  (continued from the previous cabinet and in the next)"
                          : "  (continued from the previous cabinet)");
    } else if (kind == CAB_NOTIFY_COPY_FILE) {
        PrintFile(*n, n->iFolder == CAB_FOLDER_CONTINUED_TO_NEXT ? "  (continues in the next cabinet)" : "");
    }
    // 0 to a copy-file notification makes the reader skip the file's data.
    return 0;   // list only: skip every file
}
