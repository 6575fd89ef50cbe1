// The self-extractor's platform layer: the desktop-platform operations the
// application calls, by their platform names, with our own types, constants
// and records. Every operation goes through one table of function pointers
// (PlatformApi); the POSIX table is the default, and tests install a scripted
// copy with some entries replaced. Dialogs and message boxes are drawn by a
// front-end chosen at start (app/platform/frontend.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "overlay/overlay.h"

// ---------------------------------------------------------------------------
// Basic types.

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t LANGID;
typedef uint32_t LCID;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HANDLE;
typedef void *HGLOBAL;
typedef void *HLOCAL;
typedef void (*FARPROC)(void);

// Handles are pointers to the layer's own records (declared in
// frontend.h for windows; the others stay private to the implementation).
struct PlatformWindow;
struct PlatformModule;
struct PlatformResource;
struct PlatformKey;
typedef PlatformWindow *HWND;
typedef PlatformModule *HINSTANCE;
typedef PlatformModule *HMODULE;
typedef PlatformResource *HRSRC;
typedef PlatformKey *HKEY;

// Toolkits a windowed front-end may include define these as macros.
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

// Paths hold 259 characters and the NUL.
constexpr unsigned MAX_PATH = 260;

typedef INT_PTR (*DLGPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef DWORD (*LPTHREAD_START_ROUTINE)(void *parameter);
typedef BOOL (*ENUMRESLANGPROCA)(HMODULE module, LPCSTR type, LPCSTR name, WORD language,
                                 LONG_PTR parameter);

// Integer resource identifiers travel in name pointers.
inline LPCSTR MAKEINTRESOURCEA(unsigned id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

constexpr WORD LOWORD(uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
// Locale identifier of a language with the default sort order.
constexpr LCID MAKELCID(LANGID language, WORD sort) { return static_cast<LCID>(language) | (static_cast<LCID>(sort) << 16); }
constexpr WORD SORT_DEFAULT = 0;
constexpr WORD PRIMARYLANGID(LANGID language) { return language & 0x3FF; }

// Path levels are separated by '\' and by '/', so scans written for one work
// on POSIX paths too.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// ---------------------------------------------------------------------------
// Records.

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void *lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// Shell allocator: a record of operations instead of an interface object.
struct IMalloc {
    void (*Free)(IMalloc *self, void *block);
    ULONG (*Release)(IMalloc *self);
};

// An item of the shell's namespace: here always a file-system path.
struct ITEMIDLIST {
    char path[MAX_PATH];
};
typedef ITEMIDLIST *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;

typedef int (*BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};

struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
    // This layer's own addition: arguments passed to the program after
    // those split from lpParameters, each as it stands (null: none).
    char *const *lpArguments;
    int nArguments;
};

struct SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;   // list of paths, each NUL-terminated, ended by an empty one
    LPCSTR pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    void *hNameMappings;
    LPCSTR lpszProgressTitle;
};

// ---------------------------------------------------------------------------
// Constants.

// Window messages.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;   // wParam: the timer's identifier
constexpr UINT WM_USER = 0x0400;
constexpr UINT DM_REPOSITION = 0x0402;
// Progress bar.
constexpr UINT PBM_SETRANGE = 0x0401;
constexpr UINT PBM_SETPOS = 0x0402;
constexpr UINT PBM_SETSTEP = 0x0404;
constexpr UINT PBM_STEPIT = 0x0405;
// Animation.
constexpr UINT ACM_OPENA = 0x0464;
constexpr UINT ACM_PLAY = 0x0465;
constexpr UINT ACM_STOP = 0x0466;

// Dialog and message-box results and styles.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONERROR = 0x0010;

// Placement.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOZORDER = 0x0004;

// Error codes (GetLastError). The layer reports the system's own error
// numbers (errno values); these are the few the application names itself.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;   // ENOENT
constexpr DWORD ERROR_ACCESS_DENIED = 13;   // EACCES
constexpr DWORD ERROR_INVALID_PARAMETER = 22;   // EINVAL
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 36;   // ENAMETOOLONG
// A dialog that needs the user's input, with no terminal or display to show
// it on.
constexpr DWORD ERROR_NO_USER_INTERFACE = 25;   // ENOTTY

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// Registry.
HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD REG_SZ = 1;

// Resource types.
inline LPCSTR RT_ICON() { return MAKEINTRESOURCEA(3); }
inline LPCSTR RT_DIALOG() { return MAKEINTRESOURCEA(5); }
inline LPCSTR RT_STRING() { return MAKEINTRESOURCEA(6); }
inline LPCSTR RT_RCDATA() { return MAKEINTRESOURCEA(10); }
inline LPCSTR RT_GROUP_ICON() { return MAKEINTRESOURCEA(14); }

// Handles.
HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Waiting.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Shell.
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr int SW_SHOWNORMAL = 1;
constexpr UINT FO_DELETE = 3;
constexpr WORD FOF_NOCONFIRMATION = 0x0010;
constexpr WORD FOF_SIMPLEPROGRESS = 0x0100;
constexpr WORD FOF_SILENT = 0x0004;
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;

// Version query: bit 31 set means the 9x family; low byte the major version.
constexpr DWORD PLATFORM_VERSION_9X_BIT = 0x80000000u;

// ---------------------------------------------------------------------------
// The operation table. Member names are the operations' platform names.

struct PlatformApi {
    // Kernel.
    DWORD (*GetVersion)(void);
    BOOL (*SetThreadLocale)(LCID locale);
    DWORD (*GetTempPathA)(DWORD capacity, LPSTR buffer);
    UINT (*GetTempFileNameA)(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR buffer);
    BOOL (*CreateDirectoryA)(LPCSTR path, SECURITY_ATTRIBUTES *security);
    BOOL (*RemoveDirectoryA)(LPCSTR path);
    BOOL (*DeleteFileA)(LPCSTR path);
    DWORD (*GetCurrentDirectoryA)(DWORD capacity, LPSTR buffer);
    BOOL (*SetCurrentDirectoryA)(LPCSTR path);
    // The running program's own file, as an absolute path (module null).
    DWORD (*GetModuleFileNameA)(HMODULE module, LPSTR buffer, DWORD capacity);
    // Sets (value null: removes) a variable of the environment that the
    // programs started from now on inherit.
    BOOL (*SetEnvironmentVariableA)(LPCSTR name, LPCSTR value);
    BOOL (*CloseHandle)(HANDLE handle);
    HANDLE (*CreateThread)(SECURITY_ATTRIBUTES *security, size_t stackSize,
                           LPTHREAD_START_ROUTINE start, void *parameter, DWORD flags,
                           DWORD *threadId);
    DWORD (*WaitForSingleObject)(HANDLE handle, DWORD milliseconds);
    // The exit code of a process that has ended and been waited for: its
    // own status, or 128 + N when signal N ended it.
    BOOL (*GetExitCodeProcess)(HANDLE process, DWORD *code);
    DWORD (*GetLastError)(void);
    void (*SetLastError)(DWORD code);
    DWORD (*FormatMessageA)(DWORD flags, const void *source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, void *arguments);
    HLOCAL (*LocalFree)(HLOCAL memory);
    HMODULE (*LoadLibraryA)(LPCSTR name);
    FARPROC (*GetProcAddress)(HMODULE module, LPCSTR name);
    BOOL (*FreeLibrary)(HMODULE module);
    HMODULE (*GetModuleHandleA)(LPCSTR name);
    HRSRC (*FindResourceA)(HMODULE module, LPCSTR name, LPCSTR type);
    DWORD (*SizeofResource)(HMODULE module, HRSRC resource);
    HGLOBAL (*LoadResource)(HMODULE module, HRSRC resource);
    void *(*LockResource)(HGLOBAL resource);
    BOOL (*EnumResourceLanguagesA)(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc,
                                   LONG_PTR parameter);
    // Registry.
    LONG (*RegOpenKeyExA)(HKEY root, LPCSTR subKey, DWORD options, DWORD access, HKEY *result);
    LONG (*RegQueryValueExA)(HKEY key, LPCSTR valueName, DWORD *reserved, DWORD *type, BYTE *data,
                             DWORD *size);
    LONG (*RegCloseKey)(HKEY key);
    // User interface.
    void (*InitCommonControls)(void);
    INT_PTR (*DialogBoxParamA)(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                               LPARAM initParam);
    BOOL (*EndDialog)(HWND dialog, INT_PTR result);
    int (*LoadStringA)(HINSTANCE instance, UINT id, LPSTR buffer, int capacity);
    int (*MessageBoxA)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
    HWND (*GetDesktopWindow)(void);
    HWND (*GetDlgItem)(HWND dialog, int id);
    UINT (*GetDlgItemTextA)(HWND dialog, int id, LPSTR buffer, int capacity);
    BOOL (*SetDlgItemTextA)(HWND dialog, int id, LPCSTR text);
    LRESULT (*SendDlgItemMessageA)(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT (*SendMessageA)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL (*PostMessageA)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // A timer of a dialog, set and killed on the dialog's own thread: the
    // modal loop dispatches WM_TIMER with `id` every `elapse` milliseconds
    // (no timer procedure: `timerProc` must be null). The identifier, or 0.
    UINT_PTR (*SetTimer)(HWND window, UINT_PTR id, UINT elapse, void *timerProc);
    BOOL (*KillTimer)(HWND window, UINT_PTR id);
    // Shows what the dialog's controls hold now, rather than after the
    // message being handled (which may end the dialog).
    BOOL (*UpdateWindow)(HWND window);
    int (*GetSystemMetrics)(int index);
    BOOL (*SetWindowPos)(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
    // Shell.
    long (*SHGetMalloc)(IMalloc **allocator);
    LPITEMIDLIST (*SHBrowseForFolderA)(BROWSEINFOA *info);
    BOOL (*SHGetPathFromIDListA)(LPCITEMIDLIST items, LPSTR path);
    BOOL (*ShellExecuteExA)(SHELLEXECUTEINFOA *info);
    int (*SHFileOperationA)(SHFILEOPSTRUCTA *operation);
    // The C runtime's descriptor-based writes and closes, for the files the
    // file sink writes (opened by the safe output tree).
    int32_t (*CrtWrite)(int handle, const void *buffer, uint32_t count);
    int (*CrtClose)(int handle);
};

// The POSIX implementation.
const PlatformApi *PlatformPosixApi(void);
// The table in use; PlatformPosixApi() until replaced.
const PlatformApi *PlatformCurrentApi(void);
// Replaces the table (tests install scripted ones); null restores POSIX.
void PlatformSetApi(const PlatformApi *api);

// Sets up the layer for this process: locale for the terminal, the overlay
// found at the end of the program's own file, signal handling. Call once
// from main before anything else.
void PlatformInit(void);
// The user's interface language from now on, instead of the locale's (0:
// the locale's again).
void PlatformSetUserLanguage(LANGID language);

// The overlay the platform layer's resource lookup uses.
// Maps the overlay of the running program's own file, if it has one.
bool PlatformLoadOverlayFromSelf(void);
// Maps the overlay of the given file; false when it has none.
bool PlatformLoadOverlayFromFile(const char *path);
// Installs an overlay record (copied; the bytes it points to must stay);
// null removes the overlay.
void PlatformSetOverlay(const SfxOverlay *overlay);
const SfxOverlay *PlatformOverlay(void);

// Whole-string compare ignoring ASCII case.
int stricmp(const char *a, const char *b);

// ---------------------------------------------------------------------------
// The operations by their platform names.

inline DWORD GetVersion(void) { return PlatformCurrentApi()->GetVersion(); }
inline BOOL SetThreadLocale(LCID locale) { return PlatformCurrentApi()->SetThreadLocale(locale); }
inline DWORD GetTempPathA(DWORD capacity, LPSTR buffer) { return PlatformCurrentApi()->GetTempPathA(capacity, buffer); }
inline UINT GetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR buffer) {
    return PlatformCurrentApi()->GetTempFileNameA(directory, prefix, unique, buffer);
}
inline BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES *security) {
    return PlatformCurrentApi()->CreateDirectoryA(path, security);
}
inline BOOL RemoveDirectoryA(LPCSTR path) { return PlatformCurrentApi()->RemoveDirectoryA(path); }
inline BOOL DeleteFileA(LPCSTR path) { return PlatformCurrentApi()->DeleteFileA(path); }
inline DWORD GetCurrentDirectoryA(DWORD capacity, LPSTR buffer) {
    return PlatformCurrentApi()->GetCurrentDirectoryA(capacity, buffer);
}
inline BOOL SetCurrentDirectoryA(LPCSTR path) { return PlatformCurrentApi()->SetCurrentDirectoryA(path); }
inline DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD capacity) {
    return PlatformCurrentApi()->GetModuleFileNameA(module, buffer, capacity);
}
inline BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    return PlatformCurrentApi()->SetEnvironmentVariableA(name, value);
}
inline BOOL CloseHandle(HANDLE handle) { return PlatformCurrentApi()->CloseHandle(handle); }
inline HANDLE CreateThread(SECURITY_ATTRIBUTES *security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                           void *parameter, DWORD flags, DWORD *threadId) {
    return PlatformCurrentApi()->CreateThread(security, stackSize, start, parameter, flags, threadId);
}
inline DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return PlatformCurrentApi()->WaitForSingleObject(handle, milliseconds);
}
inline BOOL GetExitCodeProcess(HANDLE process, DWORD *code) {
    return PlatformCurrentApi()->GetExitCodeProcess(process, code);
}
inline DWORD GetLastError(void) { return PlatformCurrentApi()->GetLastError(); }
inline void SetLastError(DWORD code) { PlatformCurrentApi()->SetLastError(code); }
inline DWORD FormatMessageA(DWORD flags, const void *source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, void *arguments) {
    return PlatformCurrentApi()->FormatMessageA(flags, source, messageId, languageId, buffer, size,
                                                arguments);
}
inline HLOCAL LocalFree(HLOCAL memory) { return PlatformCurrentApi()->LocalFree(memory); }
inline HMODULE LoadLibraryA(LPCSTR name) { return PlatformCurrentApi()->LoadLibraryA(name); }
inline FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    return PlatformCurrentApi()->GetProcAddress(module, name);
}
inline BOOL FreeLibrary(HMODULE module) { return PlatformCurrentApi()->FreeLibrary(module); }
inline HMODULE GetModuleHandleA(LPCSTR name) { return PlatformCurrentApi()->GetModuleHandleA(name); }
inline HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    return PlatformCurrentApi()->FindResourceA(module, name, type);
}
inline DWORD SizeofResource(HMODULE module, HRSRC resource) {
    return PlatformCurrentApi()->SizeofResource(module, resource);
}
inline HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    return PlatformCurrentApi()->LoadResource(module, resource);
}
inline void *LockResource(HGLOBAL resource) { return PlatformCurrentApi()->LockResource(resource); }
inline BOOL EnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc,
                                   LONG_PTR parameter) {
    return PlatformCurrentApi()->EnumResourceLanguagesA(module, type, name, proc, parameter);
}
inline LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, DWORD access, HKEY *result) {
    return PlatformCurrentApi()->RegOpenKeyExA(root, subKey, options, access, result);
}
inline LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD *reserved, DWORD *type, BYTE *data,
                             DWORD *size) {
    return PlatformCurrentApi()->RegQueryValueExA(key, valueName, reserved, type, data, size);
}
inline LONG RegCloseKey(HKEY key) { return PlatformCurrentApi()->RegCloseKey(key); }
inline void InitCommonControls(void) { PlatformCurrentApi()->InitCommonControls(); }
inline INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                               LPARAM initParam) {
    return PlatformCurrentApi()->DialogBoxParamA(instance, templateName, owner, proc, initParam);
}
inline BOOL EndDialog(HWND dialog, INT_PTR result) { return PlatformCurrentApi()->EndDialog(dialog, result); }
inline int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int capacity) {
    return PlatformCurrentApi()->LoadStringA(instance, id, buffer, capacity);
}
inline int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return PlatformCurrentApi()->MessageBoxA(owner, text, caption, type);
}
inline HWND GetDesktopWindow(void) { return PlatformCurrentApi()->GetDesktopWindow(); }
inline HWND GetDlgItem(HWND dialog, int id) { return PlatformCurrentApi()->GetDlgItem(dialog, id); }
inline UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int capacity) {
    return PlatformCurrentApi()->GetDlgItemTextA(dialog, id, buffer, capacity);
}
inline BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    return PlatformCurrentApi()->SetDlgItemTextA(dialog, id, text);
}
inline LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return PlatformCurrentApi()->SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}
inline LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PlatformCurrentApi()->SendMessageA(window, message, wParam, lParam);
}
inline BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PlatformCurrentApi()->PostMessageA(window, message, wParam, lParam);
}
inline UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, void *timerProc) {
    return PlatformCurrentApi()->SetTimer(window, id, elapse, timerProc);
}
inline BOOL KillTimer(HWND window, UINT_PTR id) { return PlatformCurrentApi()->KillTimer(window, id); }
inline BOOL UpdateWindow(HWND window) { return PlatformCurrentApi()->UpdateWindow(window); }
inline int GetSystemMetrics(int index) { return PlatformCurrentApi()->GetSystemMetrics(index); }
inline BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
    return PlatformCurrentApi()->SetWindowPos(window, after, x, y, cx, cy, flags);
}
inline long SHGetMalloc(IMalloc **allocator) { return PlatformCurrentApi()->SHGetMalloc(allocator); }
inline LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA *info) { return PlatformCurrentApi()->SHBrowseForFolderA(info); }
inline BOOL SHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path) {
    return PlatformCurrentApi()->SHGetPathFromIDListA(items, path);
}
inline BOOL ShellExecuteExA(SHELLEXECUTEINFOA *info) { return PlatformCurrentApi()->ShellExecuteExA(info); }
inline int SHFileOperationA(SHFILEOPSTRUCTA *operation) { return PlatformCurrentApi()->SHFileOperationA(operation); }
inline int32_t CrtWrite(int handle, const void *buffer, uint32_t count) {
    return PlatformCurrentApi()->CrtWrite(handle, buffer, count);
}
inline int CrtClose(int handle) { return PlatformCurrentApi()->CrtClose(handle); }

