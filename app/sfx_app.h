// The self-extractor's operations: the run sequence, language choice, both
// dialog procedures, the extraction worker with its file sink, launch and
// cleanup.
#pragma once

#include <cstddef>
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

// A text of the string table filled in: its first `count` "%s" replaced
// by `values` in order, "%%" by "%"; anything else is copied as it stands,
// and the result is cut to fit.
void SfxFormatText(const char *format, const char *const *values, int count, char *out, size_t capacity);

// Answers that extract nothing, for --info, --list, --check and --license:
// the exit status.
int SfxShowInfo(void);
int SfxPrintLicense(void);
int SfxListPayload(void);
int SfxCheckPayload(void);
// --verify-key: verifies the program's own file against the public key,
// telling the result. -1 to go on when the signature is good, otherwise the
// exit status (1) after the reason on standard error.
int SfxVerifySelf(const char *keyPath, const char *programName);
// 1 when the payload matches its recorded digest (or has none, or the
// check is switched off); 0 after showing the failure.
int SfxPayloadIntact(void);
// The license, when there is one: -1 to go on (accepted now or by
// --accept), otherwise the exit status after declining (3) or after
// saying how to go on where nobody can be asked (1).
int SfxLicenseAccepted(void);
// 1 when the file system of `directory` (or of its nearest existing
// ancestor) has the blocks and file entries the payload needs, with
// `extraLevels` directories more (those the run makes on the way), or the
// check is off or cannot be made; 0 after saying what is short.
int SfxSpaceSuffices(const char *directory, unsigned extraLevels);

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
// Deletes the tree at `path` for good, showing the titled progress of a
// delete; `quietly`: with nothing shown (after a failure already shown).
void DeleteExtractedTree(const char *path, bool quietly = false);
