// The self-extractor's own command line. Without arguments it behaves as
// its configuration says; with them, GNU-style long options let shells and
// scripts list, check, redirect or hold back what it does.
#pragma once

#include "app/platform/platform.h"

enum SfxAction : int {
    SFX_ACTION_RUN = 0,       // extract (and run), the default
    SFX_ACTION_HELP = 1,
    SFX_ACTION_VERSION = 2,
    SFX_ACTION_INFO = 3,      // what `cabin sfx --show` prints
    SFX_ACTION_LIST = 4,      // the payload's files
    SFX_ACTION_CHECK = 5,     // digest and every file decoded, nothing written
    SFX_ACTION_LICENSE = 6,   // print the license
};

struct SfxCommandLine {
    SfxAction action;
    const char *target;            // --target DIR, or null
    int noExec;                    // extract and keep, run nothing
    int keep;                      // keep the files after the program ran
    int quiet;                     // no dialogs; messages to standard error
    int noCheck;                   // skip the payload's digest
    const char *verifyKey;         // --verify-key FILE: verify the signature first, or null
    int accept;                    // the license (as --license prints it) is accepted
    int noSpaceCheck;              // do not compare the payload with the free space first
    LANGID language;               // --lang, or 0 for the locale's
    char *const *programArguments; // after "--": appended to the program's parameters
    int programArgumentCount;
    const char *programName;       // argv[0], for messages
};

// Parses the arguments into `line`. -1 to go on; otherwise the exit status
// after printing a usage error (2).
int SfxParseCommandLine(int argc, char **argv, SfxCommandLine *line);
// The usage text for --help.
void SfxPrintUsage(const char *programName);
// The language of a --lang value: a code such as "de" or "pt_BR", or a
// numeric identifier (decimal or 0x...); 0 when it names none.
LANGID SfxLanguageFromCode(const char *code);
