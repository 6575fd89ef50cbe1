// Texts for the user's terminal or standard error: the Western code page of
// the resources converted to the encoding of the user's locale.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whether the user's terminal speaks UTF-8: when the locale's character set
// is UTF-8, and also when the locale named in the environment is not
// installed (the C library then falls back to ASCII) but its name says
// UTF-8. Texts are converted, and the terminal front-end draws, by this.
bool PlatformTerminalIsUtf8(void);
// Converts NUL-terminated windows-1252 text; the result is cut to fit.
void PlatformTextForTerminal(const char *text, char *out, size_t capacity);
// Converts UTF-8 text (such as a stored license) to the encoding of the
// user's locale: as it is where that is UTF-8, else through iconv with
// transliteration, characters that cannot be written as '?'.
std::string PlatformUtf8ForTerminal(const char *text, size_t length);
// The lines of a text such as a license: split at line ends, a carriage
// return before one left out; a final line end leaves no empty line.
std::vector<std::string> PlatformTextLines(const char *text, size_t length);
// Number of character cells a converted text takes (UTF-8 aware).
size_t PlatformTextCells(const char *text);
