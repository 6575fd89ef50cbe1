// The self-extractor's operations: the run sequence, language choice, both
// dialog procedures, the extraction worker with its file sink, launch and
// cleanup.
#pragma once

#include <cstdint>

#include "app/platform/platform.h"
#include "cabin/cab_reader.h"
#include "extract/extract_walk.h"
#include "extract/output_tree.h"

// The process exit status of a self-extractor.
constexpr int SFX_EXIT_OK = 0;          // extracted, and the program (if any) exited 0
constexpr int SFX_EXIT_FAILED = 1;      // extraction, launch or requirement failed
constexpr int SFX_EXIT_USAGE = 2;       // bad usage of the self-extractor's options
constexpr int SFX_EXIT_CANCELLED = 3;   // the user cancelled
// Otherwise the program's own status (128 + N when signal N ended it).

// Run sequence; returns the process exit status.
int SfxMain(HINSTANCE instance);
// A message box with the system's text for an error code; returns 0.
int ShowSystemError(HWND owner, DWORD code);
// The same, naming the file it concerns; returns 0.
int ShowFileError(HWND owner, const char *file, DWORD code);
// "file: text": the system's text for `code`, or `cause` when code is 0.
void FormatFileProblem(const char *file, DWORD code, const char *cause, char *out, size_t capacity);

// Answers that extract nothing, for --info, --list and --check: the exit
// status.
int SfxShowInfo(void);
int SfxListPayload(void);
int SfxCheckPayload(void);
// 1 when the payload matches its recorded digest (or has none, or the
// check is switched off); 0 after showing the failure.
int SfxPayloadIntact(void);

// Interface language.
LANGID ChooseUiLanguage(unsigned dialogId);
LANGID GetUserUiLanguage(void);
LANGID *EnumDialogLanguages(unsigned dialogId);
BOOL AddLanguageProc(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR cursor);

// Target directory dialog (2001) and its folder browser.
INT_PTR TargetDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int BrowseForTargetDir(HWND owner, char *path);

// Progress dialog (2000).
INT_PTR ProgressDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Extraction worker and file sink.
DWORD ExtractionWorker(void *window);
// The payload's bytes and size, read in place: 1, or 0 when there is none
// or it is larger than the reader can reach.
int FindPayload(const void **bytes, DWORD *size);
// What the extraction's notification handler works on (its user value):
// the tree written, the walk's threads, and a failure met while copying a
// file decoded ahead into its output.
struct SfxExtraction {
    OutputTree *tree = nullptr;
    ExtractWalk walk;
    int copyError = 0;
};
int ExtractNotify(int kind, CabNotification *notification);
// The operations behind the payload's memory table: writes and closes of the
// output files (a write fails once the user has cancelled; one short of
// space asks the tree for room first, with an SfxExtraction as context, or
// null); nothing else.
const CabIo *SfxOutputIo(void);

// Launch and cleanup.
// Starts the program and waits for it: its exit status, or -1 when it could
// not be started (the user has been told why).
int RunConfiguredProgram(char *command, const char *directory);
void DeleteExtractedTree(const char *path);
