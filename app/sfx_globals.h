// The self-extractor's run options and its one process-wide record.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/platform/platform.h"
#include "app/sfx_command_line.h"
#include "cabin/cab_reader.h"

// Run options: only 0, 1, 5 and 7 arise from the string table, so the
// extracted tree is deleted only when it was made in the temporary directory.
typedef uint32_t SfxOptions;
constexpr SfxOptions SFX_OPT_RUN = 1;          // run the program of string 4000 after extraction
constexpr SfxOptions SFX_OPT_WAIT_CLEAN = 2;   // wait for it, then delete the target tree
constexpr SfxOptions SFX_OPT_TEMP_TARGET = 4;  // extract into a new temporary directory

constexpr unsigned SFX_MAX_LANGUAGES = 256;    // with the terminating 0 entry
constexpr unsigned SFX_WORK_CAPACITY = 256;
// Paths the program is told about (its environment), as long as the system
// allows.
constexpr unsigned SFX_LONG_PATH = 4096;

// What the extraction worker publishes for the progress dialog, which reads
// it on a timer: the worker pays no message and no wake-up per file.
struct SfxProgress {
    std::atomic<uint32_t> files;   // files begun so far
    // The stored name of the file begun last, as the cabinet has it, and
    // whether it is UTF-8; `serial` counts the names put here.
    std::mutex lock;
    char name[CAB_STRING_CAPACITY];
    bool utf8;
    uint32_t serial;
};

struct SfxGlobals {
    LANGID dialogLanguages[SFX_MAX_LANGUAGES];   // languages of dialog 2000, ended by 0
    char runCommand[MAX_PATH];                   // string 4000; cut at its first blank when run
    HINSTANCE instance;
    HWND progressWindow;                         // set by the progress dialog before the worker starts
    char targetDir[MAX_PATH];                    // written once into the zero-filled buffer
    LANGID uiLanguage;
    // Set to 1 by the progress dialog on cancel, never back; read by the
    // worker and its threads at every file and every block. A single
    // lock-free word.
    std::atomic<int32_t> cancelRequested;
    SfxProgress progress;
    DWORD workerThreadId;
    // What stopped the extraction, when a file or level is to blame: its
    // path, and the system's code or (code 0) the reason a level or name
    // was refused. Written by the worker before it posts its result. Room
    // for the target (under MAX_PATH), a slash and a stored name of up to
    // 255 bytes in UTF-8 (up to three bytes each), so that the message
    // never shows a cut path.
    char failedPath[MAX_PATH + 3 * 256];
    DWORD failedError;
    // The system's code of the first write to an output file that failed
    // (0: none), set by the file sink on the worker's thread.
    DWORD writeError;
    char failedCause[SFX_WORK_CAPACITY];
    // The directory the self-extractor was started from (empty when it
    // cannot be told), for the program's CABIN_USER_PWD.
    char startDirectory[SFX_LONG_PATH];
    // The first level of a given target that the worker made, when the
    // extraction failed (empty otherwise, or when its path is longer than
    // a delete takes whole): removed again with what is in it.
    char createdTop[MAX_PATH];
    // The self-extractor's own options (all zero without arguments).
    SfxCommandLine commandLine;
    SfxOptions options;
};

extern SfxGlobals g_sfx;

// Zero-fills the record, as at process start (tests run several sequences).
void SfxResetGlobals(void);
