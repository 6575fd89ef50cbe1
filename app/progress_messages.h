// The messages the extraction worker posts the progress dialog, and the
// worker's result codes. Between them the worker only publishes its figures
// (g_sfx.progress), which the dialog reads on a timer.
#pragma once

#include "app/platform/platform.h"

constexpr UINT WM_SFX_PROGRESS = WM_USER + 1;

// wParam of WM_SFX_PROGRESS.
constexpr WPARAM PROGRESS_DONE = 0;        // lParam: result code; posted
constexpr WPARAM PROGRESS_FILE_COUNT = 1;  // lParam: files in the cabinet; posted

// Result codes, the lParam of PROGRESS_DONE.
constexpr LPARAM SFX_RESULT_OK = 0;
constexpr LPARAM SFX_RESULT_FAILED = 1;
constexpr LPARAM SFX_RESULT_NOT_CABINET = 2;
