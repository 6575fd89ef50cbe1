// How `cabin` and the self-extractor show what a cabinet holds: stored names
// as UTF-8 and safe for a terminal, attribute letters, the one listing line
// both print for a file (its date from common/dos_time.h), and the
// notification handler that prints those lines.
#pragma once

#include <cstdint>
#include <string>

struct CabError;
struct CabNotification;

// A stored name as UTF-8: the Western code page unless `attribs` says UTF-8.
std::string StoredNameToUtf8(const char *name, uint16_t attribs);
// A header string (the name of another cabinet of the set) as UTF-8: such
// names carry no UTF-8 flag, so UTF-8 when they are valid UTF-8, otherwise
// the Western code page.
std::string HeaderStringToUtf8(const std::string &text);
// For messages and listings: '\' shown as '/', control characters (C0 and
// C1) as '?'.
std::string DisplayName(const std::string &utf8);
// "rhsax" with '-' for each attribute that is not set.
std::string AttributeLetters(uint16_t attribs);
// Text for the reader's error record.
std::string ReaderErrorText(const CabError &error);
// "      size  date time  rhsax  name" and the note, with a newline.
std::string ListingLine(uint32_t size, uint16_t date, uint16_t time, uint16_t attribs, const char *storedName,
                        const char *note = "");

// What the listing handler keeps between a link's copy and close
// notifications: the link's line waits for its target, which the reader
// writes to a small collector, and shows the target's size.
struct ListedLink {
    uint32_t size = 0;
};
// The reader's notification handler for a listing, with a ListedLink as
// the user value: one line per file on standard output, a symbolic link as
// "name -> target", a file continued across cabinets with a note. Every
// file but a link's target is skipped; a next cabinet is followed (0).
int ListingNotify(int kind, CabNotification *notification);
