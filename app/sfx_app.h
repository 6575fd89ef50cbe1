// The self-extractor's operations: the run sequence, language choice, both
// dialog procedures, the extraction worker with its file sink, launch and
// cleanup.
#pragma once

#include <cstdint>

#include "app/platform/platform.h"
#include "cab/cab_reader.h"

// Run sequence; always returns 0, the process exit value.
int SfxMain(HINSTANCE instance);
// A message box with the system's text for an error code; returns 0.
int ShowSystemError(HWND owner, DWORD code);
// The same, naming the file it concerns; returns 0.
int ShowFileError(HWND owner, const char *file, DWORD code);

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
int WritePayloadFile(void);
int ExtractNotify(int kind, CabNotification *notification);
void *SfxAlloc(uint32_t size);
void SfxFree(void *memory);
int SfxOpen(const char *path, int flags, int permission);
// An output file: `name` (a relative path) opened below `directory`, its
// missing levels made, no level of it followed if it is a link.
int SfxOpenBelow(const char *directory, const char *name, int flags, int permission);
int32_t SfxRead(int handle, void *buffer, uint32_t count);
int32_t SfxWrite(int handle, const void *buffer, uint32_t count);
int SfxClose(int handle);
int32_t SfxSeek(int handle, int32_t offset, int origin);

// Launch and cleanup.
int RunConfiguredProgram(char *command, const char *directory, DWORD wait);
void DeleteExtractedTree(const char *path);
