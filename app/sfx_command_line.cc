// Parsing the self-extractor's own options. Everything is decided here,
// before the run sequence starts, so that a usage error never extracts or
// runs anything.
#include "app/sfx_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/sfx_app.h"

namespace {

// One entry of the lookup table. Codes are compared exactly and with case, so "DE" or
// "de_DE.UTF-8" are not found.
struct LanguageCode {
    const char *code;
    LANGID language;
};

// The languages the texts exist in, and the neighbours that pick them.
constexpr LanguageCode kLanguageCodes[] = {
    {"en", 0x0409}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"de", 0x0407}, {"de_DE", 0x0407},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr", 0x040C}, {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C},
    {"it", 0x0410}, {"it_IT", 0x0410}, {"es", 0x0C0A}, {"es_ES", 0x0C0A}, {"nl", 0x0413},
    {"nl_NL", 0x0413}, {"da", 0x0406}, {"da_DK", 0x0406}, {"sv", 0x041D}, {"sv_SE", 0x041D},
    {"fi", 0x040B}, {"fi_FI", 0x040B}, {"no", 0x0414}, {"nb", 0x0414}, {"nn", 0x0814},
    {"pt", 0x0416}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ja", 0x0411},
};

// Prints to standard error and returns the usage status 2, so a caller can return the call's value
// directly as the parse result.
int UsageError(const SfxCommandLine *line, const char *what, const char *argument) {
    std::fprintf(stderr, "%s: %s '%s'\nTry '%s --help' for more information.\n", line->programName, what,
                 argument, line->programName);
    return SFX_EXIT_USAGE;
}

// "--name" or "--name=value"; the value, when the option takes one, may also
// be the next argument.
bool Matches(const char *arg, const char *name, const char **value) {
    size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    // The name must be followed by the end of the argument or by '=', so "--targets" does not
    // match "--target". A bare name yields a null value, which the caller fills from the next
    // argument.
    if (arg[n] == 0) {
        *value = nullptr;
        return true;
    }
    // "--target=" yields an empty string rather than null; the callers reject it or look it up
    // like any other value.
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    return false;
}

}  // namespace

// Returns 0 for anything it does not accept, and callers treat 0 as unknown.
LANGID SfxLanguageFromCode(const char *code) {
    if (!code || !*code) return 0;
    char *end = nullptr;
    unsigned long number = std::strtoul(code, &end, 0);
    // An argument starting with a digit is read as a number in any strtoul base: "0x407" and
    // "1031" both give 0x0407. Trailing text ("12ab"), zero and values above 0xFFFF give 0.
    // Anything else, including "-5", goes to the table.
    if (code[0] >= '0' && code[0] <= '9') return *end || number == 0 || number > 0xFFFF ? 0 : LANGID(number);
    for (const LanguageCode &entry : kLanguageCodes)
        if (!std::strcmp(entry.code, code)) return entry.language;
    return 0;
}

void SfxPrintUsage(const char *programName) {
    // The program name fills four places in order: the usage line, the cabin command, the minisign
    // command and the name of the detached signature file.
    std::printf(
        "Usage: %s [OPTION]... [-- ARGUMENT...]\n"
        "A self-extracting installer made by Cabin. Without options it does what\n"
        "it was made to do: extract its files (into a new private temporary\n"
        "directory, or where it asks), run its program there, wait for it, and\n"
        "remove what it extracted unless it was made to keep it.\n"
        "\n"
        "      --help          display this help and exit\n"
        "      --version       output version information and exit\n"
        "      --info          show the configuration, the payload's place, size and\n"
        "                      SHA-256 digest, and the files\n"
        "      --list          list the files: size, date and time, attributes, name\n"
        "      --check         verify the digest and decode every file, writing nothing\n"
        "      --license       print the license the installer asks to accept and exit\n"
        "      --accept        accept that license without being asked (needed where\n"
        "                      nobody can be asked: no terminal or display, --quiet)\n"
        "      --target=DIR    extract into DIR (made if missing) without asking, keep\n"
        "                      the files and run the program there\n"
        "      --noexec        extract and keep the files, run nothing, and say where\n"
        "      --keep          keep the files after the program ran\n"
        "      --quiet         no dialogs; messages go to standard error\n"
        "      --lang=CODE     the language of the texts (de, fr, ... or a numeric\n"
        "                      language identifier) instead of the locale's\n"
        "      --no-check      do not verify the payload's digest first\n"
        "      --no-space-check  do not compare what the files need with the free\n"
        "                      space and file entries of the target's file system\n"
        "      --verify-key=FILE  before anything else, verify the embedded signature\n"
        "                      with this minisign public key (needs libsodium), print\n"
        "                      the key id and the signed comment, and stop unless it\n"
        "                      is good\n"
        "  -- ARGUMENT...      pass each ARGUMENT to the program as one argument\n"
        "\n"
        "A program cannot vouch for itself: a forged installer would report a good\n"
        "signature too, so nothing here claims one unless --verify-key gives it the\n"
        "key. Before running a download, check it with a program you already trust\n"
        "and the publisher's public key:\n"
        "  cabin verify -p KEY.pub %s      (the embedded signature)\n"
        "  minisign -Vm %s -p KEY.pub      (the detached %s.minisig)\n"
        "\n"
        "Exit status: 0 success; the program's own status when it ran and failed\n"
        "(128+N when signal N ended it); 1 failure; 2 bad usage; 3 cancelled or\n"
        "license declined.\n"
        "Environment: TMPDIR (where the temporary directory is made), LC_ALL,\n"
        "LC_MESSAGES, LANG (the language), CABIN_SFX_FRONTEND (the front-end).\n"
        "The program runs with CABIN_ARCHIVE (this installer's absolute path),\n"
        "CABIN_USER_PWD (the directory it was started from) and CABIN_TARGET (where\n"
        "the files are).\n",
        programName, programName, programName, programName);
}

int SfxParseCommandLine(int argc, char **argv, SfxCommandLine *line) {
    *line = SfxCommandLine{};
    // The name used in messages; an empty argument vector still yields one.
    line->programName = argc > 0 && argv[0] ? argv[0] : "installer";
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *value = nullptr;
        // Everything after "--" is passed to the program without being parsed as an option. The
        // pointer refers into argv, and the count may be 0.
        if (!std::strcmp(arg, "--")) {
            line->programArguments = argv + i + 1;
            line->programArgumentCount = argc - i - 1;
            break;
        }
        // Reset for each argument, so only the answer-only options set it and the flag options
        // leave line->action alone.
        SfxAction action = SFX_ACTION_RUN;
        if (!std::strcmp(arg, "--help")) action = SFX_ACTION_HELP;
        else if (!std::strcmp(arg, "--version")) action = SFX_ACTION_VERSION;
        else if (!std::strcmp(arg, "--info")) action = SFX_ACTION_INFO;
        else if (!std::strcmp(arg, "--list")) action = SFX_ACTION_LIST;
        else if (!std::strcmp(arg, "--check")) action = SFX_ACTION_CHECK;
        else if (!std::strcmp(arg, "--license")) action = SFX_ACTION_LICENSE;
        else if (!std::strcmp(arg, "--accept")) line->accept = 1;
        else if (!std::strcmp(arg, "--no-space-check")) line->noSpaceCheck = 1;
        else if (!std::strcmp(arg, "--noexec")) line->noExec = 1;
        else if (!std::strcmp(arg, "--keep")) line->keep = 1;
        else if (!std::strcmp(arg, "--quiet")) line->quiet = 1;
        else if (!std::strcmp(arg, "--no-check")) line->noCheck = 1;
        else if (Matches(arg, "--target", &value)) {
            // Without '=', the next argument is taken as the directory and i moves past it. A
            // trailing "--target" or "--target=" is a usage error.
            if (!value && i + 1 < argc) value = argv[++i];
            if (!value || !*value) return UsageError(line, "option requires a directory:", arg);
            line->target = value;
        } else if (Matches(arg, "--verify-key", &value)) {
            if (!value && i + 1 < argc) value = argv[++i];
            if (!value || !*value) return UsageError(line, "option requires a public key file:", arg);
            line->verifyKey = value;
        } else if (Matches(arg, "--lang", &value)) {
            if (!value && i + 1 < argc) value = argv[++i];
            // A missing value reaches the lookup as null and gives 0, so it is reported as
            // unknown, with an empty name.
            line->language = SfxLanguageFromCode(value);
            if (!line->language) return UsageError(line, "unknown language", value ? value : "");
        } else if (arg[0] == '-') {
            return UsageError(line, "unrecognized option", arg);
        } else {
            return UsageError(line, "unexpected argument", arg);
        }
        // The first of --help, --version, --info, --list, --check, --license
        // decides.
        if (action != SFX_ACTION_RUN && line->action == SFX_ACTION_RUN) line->action = action;
    }
    // -1 means the run goes on; every other return is the usage exit status.
    return -1;
}
