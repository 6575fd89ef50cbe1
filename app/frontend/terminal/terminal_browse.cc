// The folder picker on a terminal: starts at the root of the file system,
// lists only directories ("." for the one shown, ".." for its parent, then
// the sub-directories sorted by name), and yields the chosen path or
// nothing. Up, Down, Page Up, Page Down, Home and End move; Enter or Right
// opens the highlighted directory (Enter on "." chooses it); Left or
// Backspace goes up; Space or 's' chooses the highlighted directory;
// Escape, 'q' or Ctrl-C cancel.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "app/frontend/terminal/terminal_internal.h"

namespace {

// Listing stops after this many sub-directories and leaves out the rest without a note; the key
// read times out every kResizeCheckMs so the picker is redrawn after a resize.
constexpr int kMaxEntries = 65536;
constexpr int kMaxBoxWidth = 76;
constexpr int kResizeCheckMs = 250;

// Comparator for qsort over an array of char pointers; strcmp gives byte order, so "Zeta" sorts
// before "alpha".
int CompareNames(const void *a, const void *b) {
    return std::strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

// Entries typed as directories pass at once and other known types fail. Links, and entries whose
// file system leaves d_type unknown, are checked with stat, which follows links. A name too long
// to join to the directory counts as no directory.
bool IsDirectory(const char *directory, const struct dirent *entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    // Links to directories are directories to the user.
    char path[MAX_PATH];
    if (!TerminalJoinPath(directory, entry->d_name, path)) return false;
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The list belongs to the picker: Open frees it when it replaces it, and TerminalBrowseFolder
// frees it at the end. `selected` indexes the list, and Draw moves `first` to keep it on screen.
struct Picker {
    char directory[MAX_PATH];
    TerminalDirectoryList list;
    int selected;
    int first;   // first entry shown
    char note[PLATFORM_TEXT_CAPACITY];   // why a directory could not be opened
    TerminalCanvas canvas;
    TerminalCanvas shown;
};

// `offsets` holds byte positions into the single `names` block.
const char *Name(const TerminalDirectoryList &list, int index) { return list.names + list.offsets[index]; }

// Opens `directory` and highlights `highlight` in it (or the first
// sub-directory). False, with the picker unchanged, when it cannot be read.
bool Open(Picker *picker, const char *directory, const char *highlight) {
    // The new list is read before the old one is freed, so a failure keeps the old listing, and
    // only the note changes, to the errno text.
    TerminalDirectoryList list;
    if (TerminalListDirectories(directory, &list) < 0) {
        std::snprintf(picker->note, sizeof picker->note, "%s", std::strerror(errno));
        return false;
    }
    TerminalFreeDirectories(&picker->list);
    picker->list = list;
    std::snprintf(picker->directory, sizeof picker->directory, "%s", directory);
    picker->selected = 0;
    for (int i = 0; i < list.count; i++) {
        const char *name = Name(list, i);
        // With no highlight, the first entry that is neither "." nor ".." is chosen; in /usr
        // holding bin and lib that is index 2 ("bin"). An empty directory keeps index 0, ".".
        if (highlight ? !std::strcmp(name, highlight) : std::strcmp(name, ".") && std::strcmp(name, "..")) {
            picker->selected = i;
            break;
        }
    }
    picker->first = 0;
    picker->note[0] = 0;
    return true;
}

// The last path level of a directory, for highlighting it after going up.
const char *LastLevel(const char *path) {
    // "/usr/lib" gives "lib"; "/" and paths ending in '/' give the whole path.
    const char *slash = std::strrchr(path, '/');
    return slash && slash[1] ? slash + 1 : path;
}

// At the root this does nothing. From /usr/lib it opens /usr with "lib" highlighted.
void GoUp(Picker *picker) {
    if (!std::strcmp(picker->directory, "/")) return;
    char came[MAX_PATH], parent[MAX_PATH];
    std::snprintf(came, sizeof came, "%s", LastLevel(picker->directory));
    if (TerminalJoinPath(picker->directory, "..", parent)) Open(picker, parent, came);
}

void Draw(Picker *picker, const char *title) {
    const auto [left, width, inner] = TerminalPlaceBox(8, kMaxBoxWidth);
    TerminalSession *session = TerminalGet();
    int rows = session->rows < TERMINAL_MAX_ROWS ? session->rows : TERMINAL_MAX_ROWS;
    // Title, path, blank, list..., blank, keys, bottom, and a margin.
    int visible = rows - 8;
    if (visible < 1) visible = 1;
    // Scrolls so that first <= selected < first + visible; with 10 visible rows, selected 15 and
    // first 0, first becomes 6.
    if (picker->selected < picker->first) picker->first = picker->selected;
    if (picker->selected >= picker->first + visible) picker->first = picker->selected - visible + 1;

    TerminalCanvas *canvas = &picker->canvas;
    // The canvas is rebuilt from nothing on every draw.
    CanvasClear(canvas, TERMINAL_MAX_ROWS);
    int top = 1;
    CanvasBoxTop(canvas, top, left, width, title);
    int row = top + 1;
    // The directory shown; a long one keeps its end in view.
    char path[MAX_PATH * 2];
    TerminalSanitize(picker->directory, path, sizeof path);
    const char *shownPath = path;
    while (TerminalCells(shownPath) > inner - 2 && *shownPath) shownPath += TerminalCharLength(shownPath, std::strlen(shownPath));
    CanvasBoxText(canvas, row++, left, inner, shownPath, "\x1b[1m");
    // An empty row unless the last open or join failed, since Open clears the note.
    CanvasBoxText(canvas, row++, left, inner, picker->note, nullptr);
    for (int i = 0; i < visible; i++) {
        int index = picker->first + i;
        char line[PLATFORM_TEXT_CAPACITY + 2];
        line[0] = 0;
        // Rows past the list's end stay blank, so the box keeps its height; each name is shown
        // with a trailing '/'.
        if (index < picker->list.count) {
            char name[PLATFORM_TEXT_CAPACITY];
            TerminalSanitize(Name(picker->list, index), name, sizeof name - 2);
            std::snprintf(line, sizeof line, "%s/", name);
        }
        // The selected entry is drawn in reverse video.
        CanvasBoxText(canvas, row++, left, inner, line, index == picker->selected ? "\x1b[7m" : nullptr);
    }
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);
    CanvasBoxText(canvas, row++, left, inner, "Enter: open   Space: choose   Esc: cancel", "\x1b[2m");
    CanvasBoxBottom(canvas, row, left, width);
    // The bottom border is the last row used.
    canvas->rows = row + 1;
    TerminalWriteText("\x1b[?25l");
    CanvasPresent(canvas, &picker->shown);
}

// Runs the picker: 1 with the path, 0 when cancelled.
int Run(Picker *picker, const char *title, char *path) {
    for (;;) {
        Draw(picker, title);
        TerminalKey key;
        // Now and then without a key, to follow a resized window.
        int got = TerminalReadKey(-1, kResizeCheckMs, &key);
        // A timeout only redraws; Draw reads the size again through TerminalPlaceBox and the
        // session.
        if (got == TERMINAL_READ_NOTHING) continue;
        // End of input, or a signal for the program: nothing chosen.
        if (got != TERMINAL_READ_KEY) return 0;
        int count = picker->list.count;
        // The page step uses the uncapped row count and is at least 1.
        int page = TerminalGet()->rows - 9;
        if (page < 1) page = 1;
        // A listing always holds ".", so the fallback is only for an empty list.
        const char *name = count ? Name(picker->list, picker->selected) : ".";
        switch (key.code) {
        case TERMINAL_KEY_UP: if (picker->selected > 0) picker->selected--; break;
        case TERMINAL_KEY_DOWN: if (picker->selected + 1 < count) picker->selected++; break;
        case TERMINAL_KEY_PAGE_UP: picker->selected = picker->selected > page ? picker->selected - page : 0; break;
        case TERMINAL_KEY_PAGE_DOWN:
            picker->selected = picker->selected + page < count ? picker->selected + page : (count ? count - 1 : 0);
            break;
        case TERMINAL_KEY_HOME: picker->selected = 0; break;
        case TERMINAL_KEY_END: picker->selected = count ? count - 1 : 0; break;
        case TERMINAL_KEY_LEFT:
        case TERMINAL_KEY_BACKSPACE: GoUp(picker); break;
        case TERMINAL_KEY_ENTER:
        case TERMINAL_KEY_RIGHT: {
            // Enter on "." returns the directory shown, through the "." case of TerminalJoinPath;
            // Right on it does nothing.
            if (!std::strcmp(name, ".")) {
                if (key.code == TERMINAL_KEY_ENTER) return TerminalJoinPath(picker->directory, ".", path) ? 1 : 0;
                break;
            }
            if (!std::strcmp(name, "..")) {
                GoUp(picker);
                break;
            }
            char next[MAX_PATH];
            // If the sub-directory cannot be read, Open leaves the listing as it was and shows the
            // reason.
            if (TerminalJoinPath(picker->directory, name, next)) Open(picker, next, nullptr);
            else std::snprintf(picker->note, sizeof picker->note, "%s", std::strerror(ENAMETOOLONG));
            break;
        }
        case TERMINAL_KEY_TEXT:
            if (key.text[0] == ' ' || key.text[0] == 's' || key.text[0] == 'S') {
                // Space on "." chooses the directory shown, on ".." its parent, on a name that
                // sub-directory.
                if (TerminalJoinPath(picker->directory, name, path)) return 1;
                std::snprintf(picker->note, sizeof picker->note, "%s", std::strerror(ENAMETOOLONG));
            } else if (key.text[0] == 'q' || key.text[0] == 'Q') {
                return 0;
            }
            break;
        case TERMINAL_KEY_ESCAPE: return 0;
        case TERMINAL_KEY_CONTROL:
            // Raw mode turns ISIG off, so Ctrl-C arrives here as a key, not as a signal.
            if (key.text[0] == 'c') return 0;
            break;
        default: break;
        }
    }
}

}  // namespace

// The result is built in a buffer twice MAX_PATH long, so a path that is too long is refused
// (false, `out` untouched), not cut short.
bool TerminalJoinPath(const char *directory, const char *name, char *out) {
    char result[MAX_PATH * 2];
    if (!std::strcmp(name, ".")) {
        std::snprintf(result, sizeof result, "%s", directory);
    } else if (!std::strcmp(name, "..")) {
        std::snprintf(result, sizeof result, "%s", directory);
        size_t length = std::strlen(result);
        while (length > 1 && result[length - 1] == '/') result[--length] = 0;
        char *slash = std::strrchr(result, '/');
        if (!slash) std::snprintf(result, sizeof result, "/");
        else if (slash == result) result[1] = 0;
        else *slash = 0;
    } else {
        size_t length = std::strlen(directory);
        // A separator is added only when missing: "/" and "usr" give "/usr".
        bool separator = length && directory[length - 1] == '/';
        std::snprintf(result, sizeof result, "%s%s%s", directory, separator ? "" : "/", name);
    }
    if (std::strlen(result) >= MAX_PATH) return false;
    std::memcpy(out, result, std::strlen(result) + 1);
    return true;
}

// The list is emptied first, so the caller may free it after any failure. A failed opendir returns
// -1 with errno as opendir left it.
int TerminalListDirectories(const char *directory, TerminalDirectoryList *list) {
    list->names = nullptr;
    list->offsets = nullptr;
    list->count = 0;
    DIR *dir = opendir(directory);
    if (!dir) return -1;
    char **names = nullptr;
    int count = 0, capacity = 0;
    size_t bytes = 0;
    bool failed = false;
    while (struct dirent *entry = readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        if (!IsDirectory(directory, entry)) continue;
        if (count == kMaxEntries) break;
        if (count == capacity) {
            // The name array grows 64, 128, 256 and so on, up to kMaxEntries.
            int grown = capacity ? capacity * 2 : 64;
            char **bigger = static_cast<char **>(std::realloc(names, sizeof(char *) * static_cast<size_t>(grown)));
            if (!bigger) {
                failed = true;
                break;
            }
            names = bigger;
            capacity = grown;
        }
        names[count] = strdup(entry->d_name);
        if (!names[count]) {
            failed = true;
            break;
        }
        // `bytes` counts each name with its terminating NUL, for the single block built below.
        bytes += std::strlen(names[count]) + 1;
        count++;
    }
    closedir(dir);
    if (!failed && count) std::qsort(names, static_cast<size_t>(count), sizeof(char *), CompareNames);
    // ".", "..", then the sorted names, in one block.
    bool root = !std::strcmp(directory, "/");
    // The root gets no ".." entry.
    int total = count + (root ? 1 : 2);
    // Room for "." (2 bytes) and ".." (3 bytes); at the root 3 of them go unused.
    bytes += 5;
    if (!failed) {
        list->names = static_cast<char *>(std::malloc(bytes));
        list->offsets = static_cast<size_t *>(std::malloc(sizeof(size_t) * static_cast<size_t>(total)));
        failed = !list->names || !list->offsets;
    }
    if (!failed) {
        size_t at = 0;
        int index = 0;
        auto add = [&](const char *name) {
            size_t length = std::strlen(name) + 1;
            std::memcpy(list->names + at, name, length);
            list->offsets[index++] = at;
            at += length;
        };
        add(".");
        if (!root) add("..");
        for (int i = 0; i < count; i++) add(names[i]);
        list->count = total;
    }
    // The strdup copies are freed on success and on failure alike; the block holds its own copies.
    for (int i = 0; i < count; i++) std::free(names[i]);
    std::free(names);
    if (failed) {
        TerminalFreeDirectories(list);
        // Every failure after opendir is reported as ENOMEM. On success the count includes "." and
        // "..".
        errno = ENOMEM;
        return -1;
    }
    return list->count;
}

// Pointers are reset to null, so calling this again, or on a list that was never filled, frees
// nothing more.
void TerminalFreeDirectories(TerminalDirectoryList *list) {
    std::free(list->names);
    std::free(list->offsets);
    list->names = nullptr;
    list->offsets = nullptr;
    list->count = 0;
}

// The owner is not used. TerminalEnter only adds a level when a dialog's session is already open;
// calloc leaves the list empty, so freeing it before any Open does nothing.
int TerminalBrowseFolder(HWND, const char *title, char *path) {
    if (!path || !TerminalEnter(true)) return 0;
    Picker *picker = static_cast<Picker *>(std::calloc(1, sizeof(Picker)));
    int result = 0;
    if (picker) {
        char converted[PLATFORM_TEXT_CAPACITY * 2];
        TerminalConvert(title ? title : "", converted, sizeof converted);
        TerminalGet()->repaint = 1;
        // If the root cannot be listed, nothing is shown and 0 is returned.
        if (Open(picker, "/", nullptr)) {
            char chosen[MAX_PATH] = "";
            result = Run(picker, converted, chosen);
            // `path` must hold MAX_PATH bytes: the whole `chosen` buffer is copied, and only when
            // something was chosen.
            if (result) std::memcpy(path, chosen, MAX_PATH);
        }
        TerminalFreeDirectories(&picker->list);
        std::free(picker);
    }
    // Whatever was under the picker is drawn again.
    TerminalGet()->repaint = 1;
    TerminalLeave();
    return result;
}
