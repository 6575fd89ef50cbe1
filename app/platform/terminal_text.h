// Texts for the user's terminal or standard error: the Western code page of
// the resources converted to the encoding of the user's locale.
#pragma once

#include <cstddef>

// Whether the user's terminal speaks UTF-8: when the locale's character set
// is UTF-8, and also when the locale named in the environment is not
// installed (the C library then falls back to ASCII) but its name says
// UTF-8. Texts are converted, and the terminal front-end draws, by this.
bool PlatformTerminalIsUtf8(void);
// Converts NUL-terminated windows-1252 text; the result is cut to fit.
void PlatformTextForTerminal(const char *text, char *out, size_t capacity);
// Number of character cells a converted text takes (UTF-8 aware).
size_t PlatformTextCells(const char *text);
