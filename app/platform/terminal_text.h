// Texts for the user's terminal or standard error: the Western code page of
// the resources converted to the encoding of the user's locale.
#pragma once

#include <cstddef>

// Converts NUL-terminated windows-1252 text; the result is cut to fit.
void PlatformTextForTerminal(const char *text, char *out, size_t capacity);
// Number of character cells a converted text takes (UTF-8 aware).
size_t PlatformTextCells(const char *text);
