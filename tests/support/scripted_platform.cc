// The scripted platform and front-end for tests (see scripted_platform.h).
#include "tests/support/scripted_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Returned by the scripted registry read when the caller's buffer is smaller than the value.
constexpr LONG kMoreData = 234;
// Dialogs and controls are recognised only by these ids; a dialog with another template id is
// recorded at creation but never acted on.
constexpr int kBrowseId = 2101;
constexpr int kTargetEditId = 2100;
constexpr int kStatusId = 2200;
constexpr int kProgressId = 2201;
constexpr int kAnimationId = 2202;
constexpr int kProgressDialogId = 2000;
constexpr int kTargetDialogId = 2001;

// One script, one user and one API table for the process; ScriptedPlatformInstall zeroes the first
// two and rebuilds the third.
ScriptedPlatform g_script;
ScriptedFrontEnd g_user;
PlatformApi g_table;
// Only the address is used: ShellExecuteExA hands it out as the process, and wait, exit-code and
// close recognise it by comparison.
int g_fakeProcess;   // the address is the scripted process handle
int g_registryKey;   // the address is every scripted registry key
// Values under the most recently opened subkey; each open replaces the list, and since every key
// handle is the same address only one key is open at a time.
const ScriptedRegistryValue *g_openKey[SCRIPTED_MAX_VALUES];
unsigned g_openKeyCount;

// Per-dialog memory of the scripted user; a single instance, zeroed whenever a dialog is created,
// so only the newest dialog is tracked.
struct DialogScript {
    int acted;
    char lastStatus[PLATFORM_TEXT_CAPACITY];
    int32_t lastPosition;
};
DialogScript g_dialogScript;
// The progress dialog while it is shown, for the user acting from the
// worker's writes.
HWND g_progressWindow;

// snprintf truncates to capacity - 1 characters and always terminates; a null source gives an
// empty string.
void Copy(char *to, size_t capacity, const char *from) { std::snprintf(to, capacity, "%s", from ? from : ""); }

// A zero failureError falls back to EACCES, so a scripted failure always leaves a nonzero last
// error.
void Fail(void) { PlatformPosixApi()->SetLastError(g_script.failureError ? g_script.failureError : EACCES); }

DWORD ScriptedGetVersion(void) { return g_script.version; }

BOOL ScriptedSetThreadLocale(LCID locale) {
    g_script.threadLocaleCalls++;
    g_script.lastThreadLocale = locale;
    return PlatformPosixApi()->SetThreadLocale(locale);
}

LANGID ScriptedUserUiLanguage(void) { return g_script.userUiLanguage; }

HMODULE ScriptedLoadLibraryA(LPCSTR name) {
    if (g_script.noKernelLibrary) {
        Fail();
        return nullptr;
    }
    return PlatformPosixApi()->LoadLibraryA(name);
}

// Only GetUserDefaultUILanguage looked up by name resolves, to the scripted language; ordinals,
// other names or a null module fail, and any other module is accepted.
FARPROC ScriptedGetProcAddress(HMODULE module, LPCSTR name) {
    if (g_script.noUiLanguageFunction || !module || IS_INTRESOURCE(name) ||
        std::strcmp(name, "GetUserDefaultUILanguage")) {
        Fail();
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(&ScriptedUserUiLanguage);
}

LONG ScriptedRegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, DWORD, HKEY *result) {
    // Only the first SCRIPTED_MAX_RECORDS subkeys are kept, but registryOpens keeps counting.
    if (g_script.registryOpens < SCRIPTED_MAX_RECORDS)
        Copy(g_script.registryKeysOpened[g_script.registryOpens], 128, subKey);
    g_script.registryOpens++;
    g_openKeyCount = 0;
    for (unsigned i = 0; i < g_script.registryCount; i++) {
        const ScriptedRegistryValue &v = g_script.registry[i];
        // Root and subkey must both match exactly (strcmp is case-sensitive); a subkey with no
        // values reports not found.
        if (v.root == root && subKey && !std::strcmp(v.subKey, subKey)) g_openKey[g_openKeyCount++] = &v;
    }
    if (!g_openKeyCount) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    *result = reinterpret_cast<HKEY>(&g_registryKey);
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG ScriptedRegQueryValueExA(HKEY key, LPCSTR valueName, DWORD *, DWORD *type, BYTE *data, DWORD *size) {
    if (g_script.registryReads < SCRIPTED_MAX_RECORDS)
        Copy(g_script.registryValuesRead[g_script.registryReads], 64, valueName ? valueName : "(default)");
    g_script.registryReads++;
    if (key != reinterpret_cast<HKEY>(&g_registryKey)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    for (unsigned i = 0; i < g_openKeyCount; i++) {
        const ScriptedRegistryValue &v = *g_openKey[i];
        // A null name matches only entries with a null valueName, so the default value is scripted
        // with valueName null.
        bool same = (!valueName && !v.valueName) || (valueName && v.valueName && !std::strcmp(valueName, v.valueName));
        if (!same) continue;
        if (type) *type = v.type;
        if (!size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        // Too small a buffer gets the needed size and kMoreData with nothing copied: a value of 8
        // bytes asked with *size 4 sets *size to 8.
        if (v.size > *size) {
            *size = v.size;
            return kMoreData;
        }
        // Null data with a large enough size still succeeds and reports the size.
        if (data) std::memcpy(data, v.data, v.size);
        *size = v.size;
        return static_cast<LONG>(ERROR_SUCCESS);
    }
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

LONG ScriptedRegCloseKey(HKEY) { return static_cast<LONG>(ERROR_SUCCESS); }

DWORD ScriptedGetTempPathA(DWORD capacity, LPSTR buffer) {
    if (g_script.tempPathFails) {
        Fail();
        return 0;
    }
    // Reports a length 40 past the caller's capacity without writing the buffer.
    if (g_script.tempPathTooLong) return capacity + 40;
    return PlatformPosixApi()->GetTempPathA(capacity, buffer);
}

UINT ScriptedGetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR buffer) {
    g_script.tempFileNameCalls++;
    // Calls count from 1, so only the call numbered tempFileNameFailsAt fails: with 2, the first
    // and third succeed; 0 never fails.
    if (g_script.tempFileNameCalls == g_script.tempFileNameFailsAt) {
        Fail();
        return 0;
    }
    return PlatformPosixApi()->GetTempFileNameA(directory, prefix, unique, buffer);
}

BOOL ScriptedCreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES *security) {
    if (g_script.createDirectoryFails) {
        Fail();
        return FALSE;
    }
    return PlatformPosixApi()->CreateDirectoryA(path, security);
}

HANDLE ScriptedCreateThread(SECURITY_ATTRIBUTES *security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                            void *parameter, DWORD flags, DWORD *threadId) {
    HWND window = static_cast<HWND>(parameter);
    // The thread parameter is read as a window; Cancel is pressed on it before the thread exists,
    // so the dialog has the cancel before the worker runs.
    if (g_script.cancelBeforeWorker && window && window->kind == PLATFORM_WINDOW_DIALOG)
        PlatformDialogCommand(reinterpret_cast<PlatformDialog *>(window), IDCANCEL);
    if (g_script.createThreadFails) {
        Fail();
        return nullptr;
    }
    return PlatformPosixApi()->CreateThread(security, stackSize, start, parameter, flags, threadId);
}

BOOL ScriptedShellExecuteExA(SHELLEXECUTEINFOA *info) {
    g_script.launches++;
    Copy(g_script.launchFile, SCRIPTED_TEXT, info->lpFile);
    g_script.launchParametersNull = info->lpParameters == nullptr;
    Copy(g_script.launchParameters, SCRIPTED_TEXT, info->lpParameters);
    Copy(g_script.launchDirectory, SCRIPTED_TEXT, info->lpDirectory);
    // Records the working directory at launch so tests can check where the launch happened.
    if (!getcwd(g_script.currentDirectoryAtLaunch, SCRIPTED_TEXT)) g_script.currentDirectoryAtLaunch[0] = 0;
    // launchReal takes precedence over launchFails and the empty-file check.
    if (g_script.launchReal) return PlatformPosixApi()->ShellExecuteExA(info);
    if (g_script.launchFails || !info->lpFile || !*info->lpFile) {
        PlatformPosixApi()->SetLastError(ENOENT);
        return FALSE;
    }
    // launchNoProcess reports success without a process handle.
    info->hProcess = g_script.launchNoProcess ? nullptr : static_cast<HANDLE>(&g_fakeProcess);
    return TRUE;
}

DWORD ScriptedWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    g_script.waits++;
    // Waits on the scripted process end at once; waits counts real waits too.
    if (handle == static_cast<HANDLE>(&g_fakeProcess)) return WAIT_OBJECT_0;
    return PlatformPosixApi()->WaitForSingleObject(handle, milliseconds);
}

BOOL ScriptedGetExitCodeProcess(HANDLE process, DWORD *code) {
    if (process != static_cast<HANDLE>(&g_fakeProcess)) return PlatformPosixApi()->GetExitCodeProcess(process, code);
    *code = g_script.exitCode;
    return TRUE;
}

BOOL ScriptedCloseHandle(HANDLE handle) {
    return handle == static_cast<HANDLE>(&g_fakeProcess) ? TRUE : PlatformPosixApi()->CloseHandle(handle);
}

int ScriptedSHFileOperationA(SHFILEOPSTRUCTA *operation) {
    g_script.deletes++;
    Copy(g_script.deletePath, SCRIPTED_TEXT, operation->pFrom);
    Copy(g_script.deleteTitle, SCRIPTED_TEXT, operation->lpszProgressTitle);
    g_script.deleteFlags = operation->fFlags;
    // deleteReal is 1 after install; at 0 the delete is recorded and reported as succeeding
    // without touching the disk.
    if (!g_script.deleteReal) return 0;
    return PlatformPosixApi()->SHFileOperationA(operation);
}

// At the scripted write the user presses Cancel or the close box, and the
// worker waits until the dialog has taken it.
int32_t ScriptedCrtWrite(int handle, const void *buffer, uint32_t count) {
    // Writes are counted from 1 across all handles, and only while the progress dialog is shown
    // can they trigger the user.
    const unsigned write = ++g_user.writes;
    if (g_progressWindow && g_user.cancelAtWrite == write) {
        // cancelPresses 0 still means one press; larger values press Cancel repeatedly at the same
        // write.
        unsigned presses = g_user.cancelPresses ? g_user.cancelPresses : 1;
        for (unsigned i = 0; i < presses; i++) SendMessageA(g_progressWindow, WM_COMMAND, IDCANCEL, 0);
    }
    // Checked after the cancel presses, so with both set to the same write Cancel comes first.
    if (g_progressWindow && g_user.closeAtWrite == write) SendMessageA(g_progressWindow, WM_CLOSE, 0, 0);
    return PlatformPosixApi()->CrtWrite(handle, buffer, count);
}

// The scripted user.

int UserCreate(PlatformDialog *dialog) {
    g_user.lastDialogId = dialog->templateId;
    Copy(g_user.title, SCRIPTED_TEXT, dialog->title);
    if (dialog->templateId == kTargetDialogId) Copy(g_user.targetTitle, SCRIPTED_TEXT, dialog->title);
    if (dialog->templateId == kTargetDialogId && g_user.targetAction == SCRIPTED_TARGET_REFUSE) return 0;
    if (dialog->templateId == kProgressDialogId && g_user.refuseProgress) return 0;
    // Set only for accepted progress dialogs; UserDestroy clears it, so writes after the dialog is
    // gone press nothing.
    if (dialog->templateId == kProgressDialogId) g_progressWindow = &dialog->window;
    g_user.dialogsShown++;
    std::memset(&g_dialogScript, 0, sizeof g_dialogScript);
    dialog->frontEndData = &g_dialogScript;
    return 1;
}

void TargetUpdate(PlatformDialog *dialog, DialogScript *script) {
    // Acts once per dialog, on the first update.
    if (script->acted) return;
    script->acted = 1;
    if (PlatformControl *edit = PlatformFindControl(dialog, kTargetEditId)) Copy(g_user.proposal, SCRIPTED_TEXT, edit->text);
    g_user.x = dialog->x;
    g_user.y = dialog->y;
    // Typing comes after Browse, so with both set the edit ends up holding targetText.
    if (g_user.browseFirst) PlatformDialogCommand(dialog, kBrowseId);
    if (g_user.typeTarget) SetDlgItemTextA(&dialog->window, kTargetEditId, g_user.targetText);
    switch (g_user.targetAction) {
    case SCRIPTED_TARGET_CANCEL: PlatformDialogCommand(dialog, IDCANCEL); break;
    case SCRIPTED_TARGET_CLOSE: PlatformDialogClose(dialog); break;
    // Any action other than cancel or close presses OK.
    default: PlatformDialogCommand(dialog, IDOK); break;
    }
}

void ProgressUpdate(PlatformDialog *dialog, DialogScript *script) {
    if (!script->acted) {
        script->acted = 1;
        g_user.x = dialog->x;
        g_user.y = dialog->y;
    }
    PlatformControl *status = PlatformFindControl(dialog, kStatusId);
    PlatformControl *bar = PlatformFindControl(dialog, kProgressId);
    PlatformControl *animation = PlatformFindControl(dialog, kAnimationId);
    if (animation) {
        g_user.animationPlaying = animation->playing;
        g_user.animationFrames = animation->frameCount;
    }
    if (!bar || !status) return;
    // rangeSetTo and lastPosition follow the bar at every update, whether or not anything else is
    // recorded.
    g_user.rangeMax = bar->rangeMax;
    g_user.rangeSetTo = bar->rangeMax;
    g_user.lastPosition = bar->position;
    // Nothing more is recorded when neither the bar position nor the status text changed since the
    // previous update.
    if (bar->position == script->lastPosition && !std::strcmp(status->text, script->lastStatus)) return;
    script->lastPosition = bar->position;
    Copy(script->lastStatus, sizeof script->lastStatus, status->text);
    // A status still showing the text the template gives its second control is not recorded as a
    // line.
    if (std::strcmp(status->text, dialog->dialogTemplate->controls[1].text) == 0) return;
    if (!std::strcmp(status->text, g_user.lastStatus)) return;
    Copy(g_user.lastStatus, SCRIPTED_TEXT, status->text);
    // fileNames counts every distinct status line, though only the first SCRIPTED_MAX_RECORDS are
    // stored.
    unsigned index = g_user.fileNames++;
    if (index == 0) g_user.rangeAtFirstName = bar->rangeMax;
    if (index < SCRIPTED_MAX_RECORDS) Copy(g_user.statusLines[index], SCRIPTED_TEXT, status->text);
}

void UserUpdate(PlatformDialog *dialog) {
    DialogScript *script = static_cast<DialogScript *>(dialog->frontEndData);
    // Refused or destroyed dialogs have no script and are left alone.
    if (!script) return;
    if (dialog->templateId == kTargetDialogId) TargetUpdate(dialog, script);
    else if (dialog->templateId == kProgressDialogId) ProgressUpdate(dialog, script);
}

void UserWait(PlatformDialog *, int wakeFd, int timeoutMs) {
    struct pollfd fds[1] = {{wakeFd, POLLIN, 0}};
    // Sleeps until the wake descriptor is readable or the timeout passes; a negative descriptor
    // polls no descriptors, giving a plain sleep of timeoutMs.
    poll(fds, wakeFd >= 0 ? 1 : 0, timeoutMs);
}

void UserDestroy(PlatformDialog *dialog) {
    if (&dialog->window == g_progressWindow) g_progressWindow = nullptr;
    dialog->frontEndData = nullptr;
}

int UserMessageBox(HWND owner, const char *text, const char *, UINT type) {
    // Every box is answered with OK; messageBoxes counts past the records kept.
    unsigned index = g_user.messageBoxes++;
    if (index < SCRIPTED_MAX_RECORDS) {
        Copy(g_user.messages[index], SCRIPTED_TEXT, text);
        g_user.messageTypes[index] = type;
        g_user.messageOwnerIsDialog[index] = owner && owner->kind == PLATFORM_WINDOW_DIALOG;
    }
    return IDOK;
}

int UserBrowse(HWND, const char *title, char *path) {
    g_user.browses++;
    Copy(g_user.browseTitle, SCRIPTED_TEXT, title);
    // browseResult 0 acts as a cancelled browse and leaves path unchanged.
    if (!g_user.browseResult) return 0;
    Copy(path, MAX_PATH, g_user.browsePath);
    return 1;
}

void UserProgress(const char *title, int active) {
    // Only activations are counted; deactivation is ignored.
    if (!active) return;
    g_user.progressShown++;
    Copy(g_user.progressTitle, SCRIPTED_TEXT, title);
}

// The scripted user reads no license: a payload with one stops as where
// nobody can be asked.
int UserLicense(const SfxLicensePage *, int) { return -1; }

// Positional initialisation, so the order has to follow the fields of SfxFrontEnd.
const SfxFrontEnd kScriptedUser = {
    "scripted", UserCreate, UserUpdate, UserWait, UserDestroy, UserMessageBox, UserBrowse, UserProgress,
    UserLicense,
};

}  // namespace

// Zeroes both scripts, sets the defaults tests rely on, copies the POSIX table and overrides only
// the scripted calls, so every other call reaches the POSIX platform; installing again discards
// all earlier scripting and records.
ScriptedPlatform *ScriptedPlatformInstall(void) {
    std::memset(&g_script, 0, sizeof g_script);
    std::memset(&g_user, 0, sizeof g_user);
    g_script.version = 10;
    g_script.userUiLanguage = 0x0409;
    g_script.deleteReal = 1;
    g_user.rangeSetTo = -1;
    g_progressWindow = nullptr;
    g_table = *PlatformPosixApi();
    g_table.GetVersion = ScriptedGetVersion;
    g_table.SetThreadLocale = ScriptedSetThreadLocale;
    g_table.LoadLibraryA = ScriptedLoadLibraryA;
    g_table.GetProcAddress = ScriptedGetProcAddress;
    g_table.RegOpenKeyExA = ScriptedRegOpenKeyExA;
    g_table.RegQueryValueExA = ScriptedRegQueryValueExA;
    g_table.RegCloseKey = ScriptedRegCloseKey;
    g_table.GetTempPathA = ScriptedGetTempPathA;
    g_table.GetTempFileNameA = ScriptedGetTempFileNameA;
    g_table.CreateDirectoryA = ScriptedCreateDirectoryA;
    g_table.CreateThread = ScriptedCreateThread;
    g_table.ShellExecuteExA = ScriptedShellExecuteExA;
    g_table.WaitForSingleObject = ScriptedWaitForSingleObject;
    g_table.GetExitCodeProcess = ScriptedGetExitCodeProcess;
    g_table.CloseHandle = ScriptedCloseHandle;
    g_table.SHFileOperationA = ScriptedSHFileOperationA;
    g_table.CrtWrite = ScriptedCrtWrite;
    // The table is a global, so the pointer handed over stays valid after this returns.
    PlatformSetApi(&g_table);
    PlatformSetFrontEnd(&kScriptedUser);
    return &g_script;
}

ScriptedFrontEnd *ScriptedFrontEndState(void) { return &g_user; }

void ScriptedPlatformRemove(void) {
    PlatformSetApi(nullptr);
    PlatformSetFrontEnd(nullptr);
}
