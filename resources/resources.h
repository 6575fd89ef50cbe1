// The self-extractor's compiled-in resources: the string table block, both
// dialog templates in every language, the animation and the icons. The
// platform layer's resource operations look things up in this table; texts
// are stored in the Western code page (windows-1252), as the program reads
// them.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
    RES_TYPE_NAMED = 0,   // the type is given by name (typeName), e.g. "AVI"
    RES_TYPE_ICON = 3,
    RES_TYPE_DIALOG = 5,
    RES_TYPE_STRING = 6,
    RES_TYPE_RCDATA = 10,
    RES_TYPE_GROUP_ICON = 14,
};

// Identifiers. Strings 4000 to 4002 are the configuration (the program to
// run, the option letters, the system requirement) that `cabin sfx` writes
// into a self-extractor's overlay and `cabin sfx --show` names.
enum : uint16_t {
    IDS_RUN_COMMAND = 4000,
    IDS_OPTION_LETTERS = 4001,
    IDS_OS_REQUIREMENT = 4002,
    IDS_BROWSE_TITLE = 4003,
    IDS_EXTRACTING_FMT = 4004,
    IDS_EXTRACT_FAILED = 4005,
    IDS_DELETING_TEMP = 4006,
    IDS_WRONG_OS = 4007,
    // The license page: its heading (the window title without a product
    // title), the question above the text, the buttons, and the keys the
    // terminal shows; the way on when nobody can be asked.
    IDS_LICENSE_TITLE = 4008,
    IDS_LICENSE_PROMPT = 4009,
    IDS_LICENSE_ACCEPT = 4010,
    IDS_LICENSE_DECLINE = 4011,
    IDS_LICENSE_KEYS = 4012,
    IDS_LICENSE_NEEDED = 4013,   // two %s: the program's name
    // The space check: %s the directory, the amount needed, the amount
    // available.
    IDS_NO_SPACE = 4014,
    IDS_NO_INODES = 4015,
    IDD_PROGRESS = 2000,
    IDD_TARGET_DIR = 2001,
    IDC_TARGET_EDIT = 2100,
    IDC_BROWSE = 2101,
    IDC_STATUS_TEXT = 2200,
    IDC_PROGRESS_BAR = 2201,
    IDC_ANIMATION = 2202,
    IDR_PROGRESS_AVI = 3000,
};

// Strings live in blocks of 16: block b holds identifiers (b - 1) * 16 to
// (b - 1) * 16 + 15, so identifiers 4000 to 4015 are block 251.
constexpr uint16_t RES_STRINGS_PER_BLOCK = 16;
constexpr uint16_t ResStringBlockId(uint16_t stringId) { return stringId / RES_STRINGS_PER_BLOCK + 1; }

// A string block: 16 entries, null for an absent string.
struct ResStringBlock {
    const char *strings[RES_STRINGS_PER_BLOCK];
};

struct ResDialogControl {
    int16_t id;             // -1 for static texts without an identifier
    const char *className;  // "button", "static", "edit", "msctls_progress32", "SysAnimate32"
    uint32_t style;
    int16_t x, y, cx, cy;   // dialog units
    const char *text;
};

struct ResDialogTemplate {
    uint32_t style;
    uint32_t exStyle;
    int16_t x, y, cx, cy;   // dialog units
    const char *title;
    const char *fontName;
    uint16_t pointSize;
    uint16_t controlCount;
    const ResDialogControl *controls;   // template order, also the tab order
};

// One resource. For RES_TYPE_STRING, data points to a ResStringBlock and id
// is the block number; for RES_TYPE_DIALOG, to a ResDialogTemplate; for the
// others, to the raw bytes (size of them).
struct ResourceRecord {
    uint16_t type;          // RES_TYPE_*
    const char *typeName;   // for RES_TYPE_NAMED, else null
    uint16_t id;            // numeric identifier, or 0 when name is set
    const char *name;       // named resources, else null
    uint16_t language;
    const void *data;
    uint32_t size;
};

// The compiled-in table.
const ResourceRecord *BuiltinResources(size_t *count);
