// Inside the resource library: the per-language tables and the generated
// image data that the resource table points at.
#pragma once

#include <cstdint>

#include "resources/resources.h"

// The languages of the texts and dialogs, ascending, in the order of every
// per-language array below.
constexpr int RES_LANGUAGE_COUNT = 9;
constexpr uint16_t kBuiltinLanguages[RES_LANGUAGE_COUNT] = {
    0x000A,  // Spanish (neutral sub-language)
    0x0406,  // Danish
    0x0407,  // German
    0x0409,  // English (United States)
    0x040B,  // Finnish
    0x040C,  // French
    0x0410,  // Italian
    0x0413,  // Dutch
    0x0414,  // Norwegian (Bokmal)
};

// The language of the animation and the icons, which exist once.
constexpr uint16_t RES_LANGUAGE_NEUTRAL_COPY = 0x0409;

extern const ResStringBlock kBuiltinStrings[RES_LANGUAGE_COUNT];
extern const ResDialogTemplate kBuiltinProgressDialogs[RES_LANGUAGE_COUNT];
extern const ResDialogTemplate kBuiltinTargetDialogs[RES_LANGUAGE_COUNT];

// Written at build time by make_animation and make_icons.
extern const uint8_t kProgressAnimation[];
extern const uint32_t kProgressAnimationSize;
extern const uint8_t kIconLarge[];       // icon 1, 32 x 32
extern const uint32_t kIconLargeSize;
extern const uint8_t kIconSmall[];       // icon 2, 16 x 16
extern const uint32_t kIconSmallSize;
extern const uint8_t kIconGroup[];       // group 1
extern const uint32_t kIconGroupSize;
