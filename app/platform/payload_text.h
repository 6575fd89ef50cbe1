// How `cabin` and the self-extractor show what a cabinet holds: stored names
// as UTF-8 and safe for a terminal, DOS dates, attribute letters, and the
// one listing line both print for a file.
#pragma once

#include <cstdint>
#include <string>

struct CabError;

// A stored name as UTF-8: the Western code page unless `attribs` says UTF-8.
std::string StoredNameToUtf8(const char *name, uint16_t attribs);
// A header string (the name of another cabinet of the set) as UTF-8: such
// names carry no UTF-8 flag, so UTF-8 when they are valid UTF-8, otherwise
// the Western code page.
std::string HeaderStringToUtf8(const std::string &text);
// For messages and listings: '\' shown as '/', control characters (C0 and
// C1) as '?'.
std::string DisplayName(const std::string &utf8);
// "YYYY-MM-DD HH:MM:SS" of a DOS date and time.
std::string FormatDosDateTime(uint16_t date, uint16_t time);
// "rhsax" with '-' for each attribute that is not set.
std::string AttributeLetters(uint16_t attribs);
// Text for the reader's error record.
std::string ReaderErrorText(const CabError &error);
// "      size  date time  rhsax  name" and the note, with a newline.
std::string ListingLine(uint32_t size, uint16_t date, uint16_t time, uint16_t attribs, const char *storedName,
                        const char *note = "");
