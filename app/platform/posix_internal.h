// Inside the POSIX platform layer: the pieces its files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/platform/platform.h"

// Last error of the calling thread (an errno value).
void PosixSetLastError(DWORD code);
DWORD PosixGetLastError(void);
void PosixSetLastErrorFromErrno(void);

// Copies a path, turning '\' into '/'; false (ENAMETOOLONG set) when it
// does not fit in `capacity` bytes with its NUL.
bool PosixPath(const char *path, char *out, size_t capacity);

// The user's interface language from the locale environment (LC_ALL,
// LC_MESSAGES, LANG, the first one set and not empty): 0x409 for C, POSIX,
// nothing or a language not in the table.
LANGID PosixUserUiLanguage(void);
// Language identifier of a locale name such as "de_CH.UTF-8".
LANGID PosixLanguageFromLocaleName(const char *name);
// A locale name (language_TERRITORY) for a language identifier, or null.
const char *PosixLocaleNameForLanguage(LANGID language);

// The thread's resource language (SetThreadLocale), initially the user's.
LANGID PosixThreadLanguage(void);

// Directory and file operations of the table.
DWORD PosixGetTempPathA(DWORD capacity, LPSTR buffer);
UINT PosixGetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR buffer);
BOOL PosixCreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES *security);
BOOL PosixRemoveDirectoryA(LPCSTR path);
BOOL PosixDeleteFileA(LPCSTR path);
DWORD PosixGetCurrentDirectoryA(DWORD capacity, LPSTR buffer);
BOOL PosixSetCurrentDirectoryA(LPCSTR path);
DWORD PosixGetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD capacity);
BOOL PosixSetEnvironmentVariableA(LPCSTR name, LPCSTR value);
BOOL PosixCloseHandle(HANDLE handle);
int32_t PosixCrtWrite(int handle, const void *buffer, uint32_t count);
int PosixCrtClose(int handle);

// Threads, processes and the shell.
HANDLE PosixCreateThread(SECURITY_ATTRIBUTES *security, size_t stackSize,
                         LPTHREAD_START_ROUTINE start, void *parameter, DWORD flags,
                         DWORD *threadId);
DWORD PosixWaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL PosixGetExitCodeProcess(HANDLE process, DWORD *code);
// While a process is waited for, SIGINT, SIGTERM and SIGHUP sent to this
// process by another one are passed on to it (0: none). Signals from the
// terminal reach it by themselves, as it shares the foreground group.
void PosixForwardSignalsTo(int pid);
BOOL PosixShellExecuteExA(SHELLEXECUTEINFOA *info);
int PosixSHFileOperationA(SHFILEOPSTRUCTA *operation);
// Removes the file or directory tree at `path`, never following a link:
// 0, or the first error met (the rest is still removed).
int PosixRemoveTree(const char *path);
long PosixSHGetMalloc(IMalloc **allocator);
LPITEMIDLIST PosixSHBrowseForFolderA(BROWSEINFOA *info);
BOOL PosixSHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path);

// Resources.
HMODULE PosixGetModuleHandleA(LPCSTR name);
HRSRC PosixFindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD PosixSizeofResource(HMODULE module, HRSRC resource);
HGLOBAL PosixLoadResource(HMODULE module, HRSRC resource);
void *PosixLockResource(HGLOBAL resource);
BOOL PosixEnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc,
                                 LONG_PTR parameter);
int PosixLoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int capacity);
// The dialog template of this identifier in the thread's language (with
// the fallbacks of the string lookup), and the language it has.
const struct ResDialogTemplate *PosixFindDialogTemplate(unsigned id, LANGID *language);
// The raw bytes of a resource of a named type ("AVI") and identifier.
const uint8_t *PosixFindNamedResource(const char *typeName, unsigned id, uint32_t *size);

// Windows and dialogs.
void PosixInitCommonControls(void);
INT_PTR PosixDialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                             LPARAM initParam);
BOOL PosixEndDialog(HWND dialog, INT_PTR result);
int PosixMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWND PosixGetDesktopWindow(void);
HWND PosixGetDlgItem(HWND dialog, int id);
UINT PosixGetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int capacity);
BOOL PosixSetDlgItemTextA(HWND dialog, int id, LPCSTR text);
LRESULT PosixSendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT PosixSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PosixPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
UINT_PTR PosixSetTimer(HWND window, UINT_PTR id, UINT elapse, void *timerProc);
BOOL PosixKillTimer(HWND window, UINT_PTR id);
BOOL PosixUpdateWindow(HWND window);
int PosixGetSystemMetrics(int index);
BOOL PosixSetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);

// Signals: installs the handlers (once) and takes the pending request.
void PosixInstallSignalHandlers(void);
int PosixTakePendingSignal(void);
// The pending request without taking it (for windows that must give way
// to it while the modal loop is not running).
int PosixPeekPendingSignal(void);
// Descriptor that becomes readable when a signal arrives (never drained by
// front-ends).
int PosixSignalFd(void);

// Wakes the modal loop (the signal descriptor becomes readable), and
// empties that descriptor; only the modal loop drains it.
void PosixWake(void);
void PosixDrainWake(void);

// What a HANDLE points to.
enum : int {
    POSIX_HANDLE_THREAD = 2,
    POSIX_HANDLE_PROCESS = 3,
};
struct PosixHandle {
    int kind;
    int pid;         // processes
    int exited;      // processes: reaped already
    int status;      // processes: wait status once exited
    unsigned long thread;   // threads: the pthread_t
};
