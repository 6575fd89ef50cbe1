// A scripted platform for tests: the POSIX table with the version, the user's
// language, the registry, temporary names, thread start and the shell
// replaced by scripted answers that are recorded, the writes of the
// extracted files counted; and a scripted front-end that plays the user's
// part in dialogs and records what was shown.
#pragma once

#include <cstdint>

#include "app/platform/frontend.h"
#include "app/platform/platform.h"

constexpr unsigned SCRIPTED_TEXT = 2048;
constexpr unsigned SCRIPTED_MAX_VALUES = 4;
constexpr unsigned SCRIPTED_MAX_RECORDS = 16;

struct ScriptedRegistryValue {
    HKEY root;
    const char *subKey;
    const char *valueName;   // null: the key's default value
    DWORD type;
    BYTE data[32];
    DWORD size;
};

struct ScriptedPlatform {
    // Version and language.
    DWORD version;                  // GetVersion's answer (default: NT, 10)
    int noKernelLibrary;            // LoadLibraryA("kernel32.dll") fails
    int noUiLanguageFunction;       // GetProcAddress finds nothing
    LANGID userUiLanguage;          // what GetUserDefaultUILanguage answers
    ScriptedRegistryValue registry[SCRIPTED_MAX_VALUES];
    unsigned registryCount;
    char registryKeysOpened[SCRIPTED_MAX_RECORDS][128];
    unsigned registryOpens;
    char registryValuesRead[SCRIPTED_MAX_RECORDS][64];   // "(default)" for none
    unsigned registryReads;
    // Failures, each with the error code GetLastError then reports.
    int tempPathFails;
    int tempPathTooLong;            // answers a size larger than asked for
    unsigned tempFileNameFailsAt;   // the Nth call fails (1-based); 0: none
    unsigned tempFileNameCalls;
    int createDirectoryFails;       // every CreateDirectoryA fails
    int createThreadFails;
    DWORD failureError;
    // Recorded thread locale calls (the main thread's, and all).
    unsigned threadLocaleCalls;
    LCID lastThreadLocale;
    // Shell: launch and delete are recorded; the launch is scripted.
    int launchFails;                // ShellExecuteExA fails
    int launchNoProcess;            // succeeds without a process handle
    int launchReal;                 // start the program for real
    unsigned launches;
    char launchFile[SCRIPTED_TEXT];
    char launchParameters[SCRIPTED_TEXT];
    int launchParametersNull;
    char launchDirectory[SCRIPTED_TEXT];
    char currentDirectoryAtLaunch[SCRIPTED_TEXT];
    unsigned waits;
    DWORD exitCode;                 // the scripted program's exit code
    unsigned deletes;
    char deletePath[SCRIPTED_TEXT];
    char deleteTitle[SCRIPTED_TEXT];
    WORD deleteFlags;
    int deleteReal;                 // delete for real too (default on)
    // Cancel the progress dialog before its worker starts.
    int cancelBeforeWorker;
};

// The user's part in dialogs.
enum : int {
    SCRIPTED_TARGET_CONFIRM = 0,    // confirm the field as it is (after typing)
    SCRIPTED_TARGET_CANCEL = 1,
    SCRIPTED_TARGET_REFUSE = 2,     // the dialog cannot be shown (-1)
    SCRIPTED_TARGET_CLOSE = 3,      // the close box
};

struct ScriptedFrontEnd {
    // Target dialog.
    int targetAction;
    int typeTarget;                 // replace the proposal by targetText
    char targetText[SCRIPTED_TEXT];
    int browseFirst;                // press Browse before confirming
    int browseResult;               // the picker yields browsePath (else nothing)
    char browsePath[MAX_PATH];
    char proposal[SCRIPTED_TEXT];   // the field's text when first shown
    char browseTitle[SCRIPTED_TEXT];
    unsigned browses;
    // Progress dialog.
    int refuseProgress;             // the dialog cannot be shown (-1)
    // The user acts at the worker's Nth write of extracted data through
    // CrtWrite (small files are one write each): the command reaches the
    // dialog before that write returns.
    unsigned cancelAtWrite;         // press Cancel
    unsigned closeAtWrite;          // the close box
    unsigned cancelPresses;         // how often to press (Cancel twice changes nothing)
    // What was shown.
    unsigned dialogsShown;
    int lastDialogId;
    int x, y;                       // position of the last dialog
    char title[SCRIPTED_TEXT];      // title of the last dialog
    char targetTitle[SCRIPTED_TEXT];   // title of the target dialog
    // The status line and the bar as the dialog showed them: the dialog
    // shows the file being extracted at most about 30 times a second, and
    // the last one and the final count at the end.
    unsigned fileNames;             // status lines shown with a file's name
    char statusLines[SCRIPTED_MAX_RECORDS][SCRIPTED_TEXT];
    char lastStatus[SCRIPTED_TEXT];
    unsigned writes;                // writes of extracted data through CrtWrite
    int32_t rangeMax;
    int32_t rangeAtFirstName;       // the range when the first name was shown
    int32_t rangeSetTo;             // -1 until a range is set
    int32_t lastPosition;
    int animationPlaying;
    uint32_t animationFrames;
    unsigned messageBoxes;
    char messages[SCRIPTED_MAX_RECORDS][SCRIPTED_TEXT];
    UINT messageTypes[SCRIPTED_MAX_RECORDS];
    int messageOwnerIsDialog[SCRIPTED_MAX_RECORDS];
    unsigned progressShown;
    char progressTitle[SCRIPTED_TEXT];
};

// Installs the scripted table and front-end, reset to their defaults, and
// returns them for the test to script and inspect.
ScriptedPlatform *ScriptedPlatformInstall(void);
ScriptedFrontEnd *ScriptedFrontEndState(void);
// Restores the POSIX table and the headless front-end.
void ScriptedPlatformRemove(void);
