// `cabin list CABINET`: the cabinet's header line (file and folder counts,
// each folder's method, its place in a set) and one line per file.
// The reader offers no folder enumeration, so the folder table is read here
// from the header bytes, every offset and length checked against the file;
// the files come from the reader's notifications, answered with "skip".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cabin/cab_reader.h"
#include "cab/methods.h"
#include "common/fd_io.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

// Prints a cabinet's summary line and then its file list. ReadHeader parses the fixed header, the
// optional reserve sizes, the previous and next cabinet strings and the folder table from raw
// bytes, checking each length against the file size before reading. CabinList prints the counts,
// each folder's method from MethodName and, for a set member, its position and neighbours. The
// file lines come from a reader opened on the cabinet's directory, which is set before the copy
// and reset to the working directory after it.
const char kListHelp[] =
    "Usage: cabin list [OPTION]... CABINET\n"
    "List the files of CABINET: a header line with the file and folder counts and\n"
    "each folder's compression method, then one line per file with its size, its\n"
    "stored date and time, its attributes (r read-only, h hidden, s system,\n"
    "a archive, x executable) and its name. Directory entries end in '/', and a\n"
    "symbolic link is shown as NAME -> TARGET.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

// Upper bound on a header string including its NUL; a string with no NUL within this many bytes is
// corrupt.
constexpr uint32_t kMaxStringWithNul = 256;

struct CabinetHeader {
    uint16_t cFolders = 0, cFiles = 0, flags = 0, setID = 0, iCabinet = 0;
    std::string prev, next;
    std::vector<uint16_t> folderTypes;
};

// Little-endian reads from a byte pointer, whatever the host byte order.
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t *p) { return Le16(p) | (uint32_t(Le16(p + 2)) << 16); }

// True only when all `count` bytes were read; a short read at end of file counts as failure.
bool ReadAt(int fd, uint64_t offset, void *buffer, size_t count) {
    return FdPreadFull(fd, buffer, count, offset) == int64_t(count);
}

// Reads the header, its strings and the folder table; `code` gets the
// reader's code for the same fault.
bool ReadHeader(int fd, CabinetHeader &h, std::string &why, long &code) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    uint8_t b[CAB_HEADER_SIZE];
    // The file must hold the whole fixed header before any field in it is used.
    if (size < CAB_HEADER_SIZE || !ReadAt(fd, 0, b, sizeof b) || Le32(b) != 0x4643534D) {
        why = "not a cabinet file";
        code = CAB_ERR_NOT_CABINET;
        return false;
    }
    uint16_t version = Le16(b + 24);
    if (version != 0x0103) {
        why = ReaderErrorText({CAB_ERR_VERSION, version, 1});
        code = CAB_ERR_VERSION;
        return false;
    }
    h.cFolders = Le16(b + 26);
    h.cFiles = Le16(b + 28);
    h.flags = Le16(b + 30);
    h.setID = Le16(b + 32);
    h.iCabinet = Le16(b + 34);
    // Reading goes on at `pos`, which each optional part advances.
    uint64_t pos = CAB_HEADER_SIZE;
    uint32_t folderReserve = 0;
    if (h.flags & CAB_FLAG_RESERVE_PRESENT) {
        uint8_t r[4];
        if (size < pos + 4 || !ReadAt(fd, pos, r, 4)) {
            why = "not a cabinet file (truncated reserve sizes)";
            code = CAB_ERR_NOT_CABINET;
            return false;
        }
        // The four bytes hold the header reserve size as 16 bits, then the folder and data reserve
        // sizes as a byte each; the header reserve is skipped whole and the data reserve is not
        // needed here.
        folderReserve = r[2];
        pos += 4 + Le16(r);
        if (pos > size) {
            why = "not a cabinet file (truncated reserve area)";
            code = CAB_ERR_NOT_CABINET;
            return false;
        }
    }
    auto readString = [&](std::string *out) {
        char s[kMaxStringWithNul];
        // Reads at most 256 bytes, fewer near the end of the file, and the string must end with a
        // NUL inside them; `pos` then moves past the NUL, so "A\0" advances it by 2.
        size_t n = size_t(std::min<uint64_t>(kMaxStringWithNul, size - pos));
        if (n == 0 || !ReadAt(fd, pos, s, n)) return false;
        const void *nul = std::memchr(s, 0, n);
        if (!nul) return false;
        size_t len = size_t(static_cast<const char *>(nul) - s);
        if (out) out->assign(s, len);
        pos += len + 1;
        return true;
    };
    bool ok = true;
    // Each neighbour has two strings, its cabinet name and its disk name; only the name is kept.
    if (h.flags & CAB_FLAG_PREV_CABINET) ok = readString(&h.prev) && readString(nullptr);
    if (ok && (h.flags & CAB_FLAG_NEXT_CABINET)) ok = readString(&h.next) && readString(nullptr);
    // Each folder entry is 8 bytes plus the folder reserve: with a reserve of 4 and 3 folders, 36
    // bytes must remain. `pos` never passes `size` here, so the subtraction cannot wrap.
    const uint64_t entry = 8 + folderReserve;
    if (!ok || size - pos < entry * h.cFolders) {
        why = "corrupt cabinet (header strings or folder table cut short)";
        code = CAB_ERR_CORRUPT;
        return false;
    }
    for (uint32_t i = 0; i < h.cFolders; i++, pos += entry) {
        uint8_t f[8];
        if (!ReadAt(fd, pos, f, 8)) {
            why = "corrupt cabinet (folder table cut short)";
            code = CAB_ERR_CORRUPT;
            return false;
        }
        // The compression type sits at offset 6 of each folder entry.
        h.folderTypes.push_back(Le16(f + 6));
    }
    return true;
}

// An unknown method shows as "method N"; a known one with a window shows as NAME:W with W its
// window field.
std::string MethodName(uint16_t typeCompress) {
    const CabMethod *method = CabMethodOf(CabCompMethod(typeCompress));
    if (!method) return "method " + std::to_string(CabCompMethod(typeCompress));
    if (!method->windowHighest) return method->name;
    return method->name + (":" + std::to_string(CabCompWindow(typeCompress)));
}

}  // namespace

int CabinList(int argc, char **argv) {
    std::string path;
    if (int status = ParseOneOperandCommand(argc, argv, "list", kListHelp, "CABINET", path); status >= 0)
        return status;
    std::string dir, name;
    // The reader is given the directory and the bare name separately.
    SplitPath(path, dir, name);

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // open succeeds on a directory; it is refused here with EISDIR so the message has the same
    // form as other open failures.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        Fail(path, std::string("cannot open the cabinet: ") + std::strerror(errno), CAB_ERR_OPEN);
        return EXIT_FAILED;
    }
    CabinetHeader h;
    std::string why;
    long code = -1;
    bool ok = ReadHeader(fd, h, why, code);
    // The header's descriptor is closed before the reader opens the cabinet again by name.
    close(fd);
    if (!ok) {
        Fail(path, why, code);
        return EXIT_FAILED;
    }

    std::printf("%s: %u file%s, %u folder%s", path.c_str(), h.cFiles, h.cFiles == 1 ? "" : "s", h.cFolders,
                h.cFolders == 1 ? "" : "s");
    for (size_t i = 0; i < h.folderTypes.size(); i++)
        std::printf("%s%s", i ? ", " : " (", MethodName(h.folderTypes[i]).c_str());
    if (!h.folderTypes.empty()) std::printf(")");
    if (h.flags & (CAB_FLAG_PREV_CABINET | CAB_FLAG_NEXT_CABINET)) {
        // iCabinet counts from 0; it is shown counting from 1.
        std::printf("; cabinet %u of set %u", h.iCabinet + 1u, h.setID);
        if (h.flags & CAB_FLAG_PREV_CABINET)
            std::printf(", after %s", DisplayName(HeaderStringToUtf8(h.prev)).c_str());
        if (h.flags & CAB_FLAG_NEXT_CABINET)
            std::printf(", before %s", DisplayName(HeaderStringToUtf8(h.next)).c_str());
    }
    std::printf("\n");

    int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        Fail(path, std::strerror(errno));
        return EXIT_FAILED;
    }
    // The reader finds the cabinet relative to this directory; it is reset to AT_FDCWD on every
    // path after this point.
    SetCabinetDirectory(dirFd);
    CabError error{};
    CabReader *reader = CreatePosixReader(&error);
    ListedLink link;
    ok = reader && CabReaderCopy(reader, name.c_str(), "", 0, ListingNotify, nullptr, &link);
    // Flushed so the listing reaches stdout before any error message goes to stderr.
    std::fflush(stdout);
    if (!ok) {
        std::string what = ReaderErrorText(error);
        // For an open failure, the errno the reader met is appended.
        if (error.code == CAB_ERR_OPEN) what += std::string(": ") + std::strerror(LastOpenErrno());
        Fail(path, what, error.code);
    }
    if (reader) CabReaderDestroy(reader);
    SetCabinetDirectory(AT_FDCWD);
    close(dirFd);
    return ok ? EXIT_OK : EXIT_FAILED;
}
