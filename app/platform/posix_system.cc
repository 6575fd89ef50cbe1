// The POSIX platform layer's table, and its system operations: version,
// thread locale, last error and system texts, the dynamic lookup of the
// user's language, the (absent) registry, signals.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <unistd.h>

#include "common/codepage.h"
#include "app/platform/frontend.h"
#include "overlay/overlay.h"
#include "app/platform/posix_internal.h"

// HMODULE handles point at these; only their addresses are compared, and the name is never read
// here.
struct PlatformModule {
    const char *name;
};

namespace {

// The program's own module, and the one library the layer knows by name.
PlatformModule g_selfModule = {"self"};
// The only handle PosixLoadLibraryA returns, and the only one PosixGetProcAddress resolves names
// in.
PlatformModule g_kernelModule = {"kernel32.dll"};

// Each thread keeps its own code. Most are errno values; ERROR_* codes from the Windows set are
// stored here too.
thread_local DWORD t_lastError = 0;
thread_local LANGID t_threadLanguage = 0;   // 0: never set, the user's language

// Answers the NT family, major version 10: bit 31 clear, low byte 10.
DWORD PosixGetVersion(void) { return 10; }

// Keeps the low 16 bits, the language ID, and drops the sort ID above them: 0x00010407 becomes
// 0x0407. Always succeeds.
BOOL PosixSetThreadLocale(LCID locale) {
    t_threadLanguage = static_cast<LANGID>(locale & 0xFFFF);
    return TRUE;
}

// The table's SetLastError entry.
void PosixSetLastErrorEntry(DWORD code) { t_lastError = code; }

// The system's text for an error number in the language asked for, where
// the system has that language's messages; else the system's default text.
DWORD PosixFormatMessageA(DWORD flags, const void *, DWORD messageId, DWORD languageId, LPSTR buffer,
                          DWORD size, void *) {
    // Only FORMAT_MESSAGE_FROM_SYSTEM with ids 1 to 4095 is served; the id is taken as an errno
    // value.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || messageId == 0 || messageId > 4095) {
        t_lastError = EINVAL;
        return 0;
    }
    const char *text = nullptr;
    locale_t messages = static_cast<locale_t>(0);
    // A language with a known locale name gets a "<name>.UTF-8" locale for its messages; if
    // newlocale fails, messages stays 0 and the default strerror text is used.
    if (const char *name = PosixLocaleNameForLanguage(static_cast<LANGID>(languageId))) {
        char full[32];
        std::snprintf(full, sizeof full, "%s.UTF-8", name);
        messages = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, full, static_cast<locale_t>(0));
    }
    text = messages ? strerror_l(static_cast<int>(messageId), messages) : std::strerror(static_cast<int>(messageId));
    // System text is UTF-8; callers get it in code page 1252. An empty result counts as failure.
    std::string converted = Utf8ToCp1252(text ? text : "");
    // Freed only after the text has been converted into `converted`.
    if (messages) freelocale(messages);
    if (converted.empty()) {
        t_lastError = EINVAL;
        return 0;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a char ** that receives a malloc'd
    // copy, to be released with PosixLocalFree; size is not used.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char *copy = static_cast<char *>(std::malloc(converted.size() + 1));
        if (!copy) {
            t_lastError = ENOMEM;
            return 0;
        }
        std::memcpy(copy, converted.c_str(), converted.size() + 1);
        *reinterpret_cast<char **>(buffer) = copy;
        return static_cast<DWORD>(converted.size());
    }
    if (size == 0) {
        t_lastError = ENOBUFS;
        return 0;
    }
    // Cut to size - 1 bytes: a 40-byte text with size 16 copies 15 bytes plus the terminator, and
    // returns 15.
    size_t n = converted.size() < size - 1 ? converted.size() : size - 1;
    std::memcpy(buffer, converted.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// Frees memory from malloc, as FormatMessageA's allocated buffer is; always returns null.
HLOCAL PosixLocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

LANGID PosixGetUserDefaultUILanguage(void) { return PosixUserUiLanguage(); }

HMODULE PosixLoadLibraryA(LPCSTR name) {
    // Only "kernel32.dll" loads, in any letter case; it returns the same static handle every time.
    if (name && !stricmp(name, "kernel32.dll")) return &g_kernelModule;
    t_lastError = ENOENT;
    return nullptr;
}

FARPROC PosixGetProcAddress(HMODULE module, LPCSTR name) {
    // Only GetUserDefaultUILanguage resolves, by exact name; ordinals always fail.
    if (module == &g_kernelModule && name && !IS_INTRESOURCE(name) &&
        !std::strcmp(name, "GetUserDefaultUILanguage"))
        return reinterpret_cast<FARPROC>(&PosixGetUserDefaultUILanguage);
    t_lastError = ENOENT;
    return nullptr;
}

// Nothing is ever loaded, so there is nothing to release; any non-null handle succeeds.
BOOL PosixFreeLibrary(HMODULE module) { return module ? TRUE : FALSE; }

// There is no registry on this platform: every key is missing.
LONG PosixRegOpenKeyExA(HKEY, LPCSTR, DWORD, DWORD, HKEY *result) {
    // The output key is nulled, so a caller that closes it anyway passes null to PosixRegCloseKey.
    if (result) *result = nullptr;
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}
LONG PosixRegQueryValueExA(HKEY, LPCSTR, DWORD *, DWORD *, BYTE *, DWORD *) {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}
// Closing always succeeds, since no key was ever opened.
LONG PosixRegCloseKey(HKEY) { return static_cast<LONG>(ERROR_SUCCESS); }

// Aggregate initialization is positional, so this order must match the member order of
// PlatformApi.
const PlatformApi kPosixApi = {
    PosixGetVersion,
    PosixSetThreadLocale,
    PosixGetTempPathA,
    PosixGetTempFileNameA,
    PosixCreateDirectoryA,
    PosixRemoveDirectoryA,
    PosixDeleteFileA,
    PosixGetCurrentDirectoryA,
    PosixSetCurrentDirectoryA,
    PosixGetModuleFileNameA,
    PosixSetEnvironmentVariableA,
    PosixCloseHandle,
    PosixCreateThread,
    PosixWaitForSingleObject,
    PosixGetExitCodeProcess,
    PosixGetLastError,
    PosixSetLastErrorEntry,
    PosixFormatMessageA,
    PosixLocalFree,
    PosixLoadLibraryA,
    PosixGetProcAddress,
    PosixFreeLibrary,
    PosixGetModuleHandleA,
    PosixFindResourceA,
    PosixSizeofResource,
    PosixLoadResource,
    PosixLockResource,
    PosixEnumResourceLanguagesA,
    PosixRegOpenKeyExA,
    PosixRegQueryValueExA,
    PosixRegCloseKey,
    PosixInitCommonControls,
    PosixDialogBoxParamA,
    PosixEndDialog,
    PosixLoadStringA,
    PosixMessageBoxA,
    PosixGetDesktopWindow,
    PosixGetDlgItem,
    PosixGetDlgItemTextA,
    PosixSetDlgItemTextA,
    PosixSendDlgItemMessageA,
    PosixSendMessageA,
    PosixPostMessageA,
    PosixSetTimer,
    PosixKillTimer,
    PosixUpdateWindow,
    PosixGetSystemMetrics,
    PosixSetWindowPos,
    PosixSHGetMalloc,
    PosixSHBrowseForFolderA,
    PosixSHGetPathFromIDListA,
    PosixShellExecuteExA,
    PosixSHFileOperationA,
    PosixCrtWrite,
    PosixCrtClose,
};

// The table in effect: it starts at the POSIX one, and PlatformSetApi can replace it.
std::atomic<const PlatformApi *> g_api{&kPosixApi};

// Signals: a pending request and a pipe that wakes the modal loop.
volatile sig_atomic_t g_pendingSignal = PLATFORM_SIGNAL_NONE;
// The read end is what the front end waits on; the signal handler and PosixWake write to the other
// end. Both are -1 when the pipe could not be made.
int g_wakePipe[2] = {-1, -1};
// Makes PosixInstallSignalHandlers act only once, however many callers there are.
std::atomic<bool> g_handlersInstalled{false};

// Process that signals sent by kill are passed on to; 0 or less forwards nothing.
volatile sig_atomic_t g_forwardTo = 0;

void OnSignal(int number, siginfo_t *info, void *) {
    // errno is saved and restored because kill and write may change it under the interrupted code.
    int saved = errno;
    // Sent by a process (kill), not by the terminal to the whole group.
    if (g_forwardTo > 0 && info && info->si_code <= 0) kill(g_forwardTo, number);
    // SIGINT is an interrupt; SIGTERM and SIGHUP are both termination requests.
    int kind = number == SIGINT ? PLATFORM_SIGNAL_INTERRUPT : PLATFORM_SIGNAL_TERMINATE;
    // A termination request outranks an interrupt that is still pending.
    if (g_pendingSignal != PLATFORM_SIGNAL_TERMINATE) g_pendingSignal = kind;
    // The pipe is non-blocking, so a full pipe drops the byte rather than stalling the handler; a
    // full pipe already wakes the loop.
    if (g_wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_wakePipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

}  // namespace

HMODULE PosixGetModuleHandleA(LPCSTR name) {
    // Only a null name resolves, to the program's own module.
    if (!name) return &g_selfModule;
    t_lastError = ENOENT;
    return nullptr;
}

// A thread language of 0 means none was set, and the user's UI language applies.
LANGID PosixThreadLanguage(void) { return t_threadLanguage ? t_threadLanguage : PosixUserUiLanguage(); }

void PosixSetLastError(DWORD code) { t_lastError = code; }
DWORD PosixGetLastError(void) { return t_lastError; }
// Must be called before anything else that may change errno.
void PosixSetLastErrorFromErrno(void) { t_lastError = static_cast<DWORD>(errno); }

// Copies path with every backslash turned into a slash, terminator included: "a\\b" becomes "a/b".
// When it needs more than capacity bytes, out is left untouched and the error is ENAMETOOLONG.
bool PosixPath(const char *path, char *out, size_t capacity) {
    size_t n = std::strlen(path);
    if (n + 1 > capacity) {
        t_lastError = ENAMETOOLONG;
        return false;
    }
    for (size_t i = 0; i <= n; i++) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

const PlatformApi *PlatformPosixApi(void) { return &kPosixApi; }
const PlatformApi *PlatformCurrentApi(void) { return g_api.load(std::memory_order_relaxed); }
// A null argument restores the POSIX table.
void PlatformSetApi(const PlatformApi *api) { g_api.store(api ? api : &kPosixApi); }

// Folds ASCII letters only; bytes from 0x80 up compare as they are. Returns the difference of the
// first differing folded bytes, signed like strcmp.
int stricmp(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb || !ca) return ca - cb;
    }
}

void PosixInstallSignalHandlers(void) {
    bool expected = false;
    // Only the first caller gets past here; PlatformInit, dialogs and the license page all call
    // it.
    if (!g_handlersInstalled.compare_exchange_strong(expected, true)) return;
    // Without a pipe, signals are still recorded but no longer wake a waiting loop.
    if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSignal;
    // SA_RESTART resumes interrupted system calls; SA_SIGINFO supplies si_code, which decides
    // whether a signal is forwarded.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

int PosixTakePendingSignal(void) {
    // Returns the pending request and clears it, so each request is acted on once.
    int kind = g_pendingSignal;
    g_pendingSignal = PLATFORM_SIGNAL_NONE;
    return kind;
}

// Reads the pending request without clearing it.
int PosixPeekPendingSignal(void) { return g_pendingSignal; }

// -1 when the pipe could not be made.
int PosixSignalFd(void) { return g_wakePipe[0]; }

void PosixForwardSignalsTo(int pid) { g_forwardTo = pid; }

// Writes a wake-up byte for the modal loop; shared with the signal handler.
void PosixWake(void) {
    if (g_wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(g_wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

// Reads until the non-blocking pipe is empty, so one wait ending does not leave bytes that end the
// next wait at once.
void PosixDrainWake(void) {
    if (g_wakePipe[0] < 0) return;
    char bytes[64];
    while (read(g_wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

void PlatformInit(void) {
    // Takes the character type from the environment, for the locale-dependent conversions.
    std::setlocale(LC_CTYPE, "");
    // A closed output must not end the process; writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    PosixInstallSignalHandlers();
    // A missing or bad overlay is not an error: only the compiled-in table is used then.
    PlatformLoadOverlayFromSelf();
}
