// The compiled-in resource table: every language's string block and both
// dialogs, the animation and the icons. The languages of one resource are
// adjacent and ascending, so enumerating them yields that order.
#include "resources/builtin.h"

namespace {

// Block number for the strings from IDS_RUN_COMMAND on: 4000 / 16 + 1 = 251, the block that holds
// identifiers 4000 to 4015.
constexpr uint16_t kStringBlock = ResStringBlockId(IDS_RUN_COMMAND);
constexpr uint16_t kLargeIcon = 1;
constexpr uint16_t kSmallIcon = 2;
// Numbered on its own, so it does not collide with the icons' identifiers.
constexpr uint16_t kIconGroupId = 1;

}  // namespace

// Returns a table built once in static storage, so the pointer stays valid for the program's whole
// run; *count receives 9 × 3 + 4 = 31 rows.
const ResourceRecord *BuiltinResources(size_t *count) {
    // Each use of the macro expands to nine rows. Row i takes its language from
    // kBuiltinLanguages[i] and points at array[i] with that element's size, so the rows of one
    // resource sit together in the languages' order.
    static const ResourceRecord kTable[] = {
#define FOR_EACH_LANGUAGE(type, id, array)                                           \
    {type, nullptr, id, nullptr, kBuiltinLanguages[0], &array[0], sizeof array[0]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[1], &array[1], sizeof array[1]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[2], &array[2], sizeof array[2]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[3], &array[3], sizeof array[3]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[4], &array[4], sizeof array[4]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[5], &array[5], sizeof array[5]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[6], &array[6], sizeof array[6]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[7], &array[7], sizeof array[7]}, \
    {type, nullptr, id, nullptr, kBuiltinLanguages[8], &array[8], sizeof array[8]}
        FOR_EACH_LANGUAGE(RES_TYPE_DIALOG, IDD_PROGRESS, kBuiltinProgressDialogs),
        FOR_EACH_LANGUAGE(RES_TYPE_DIALOG, IDD_TARGET_DIR, kBuiltinTargetDialogs),
        FOR_EACH_LANGUAGE(RES_TYPE_STRING, kStringBlock, kBuiltinStrings),
#undef FOR_EACH_LANGUAGE
        {RES_TYPE_NAMED, "AVI", IDR_PROGRESS_AVI, nullptr, RES_LANGUAGE_NEUTRAL_COPY,
         kProgressAnimation, kProgressAnimationSize},
        {RES_TYPE_ICON, nullptr, kLargeIcon, nullptr, RES_LANGUAGE_NEUTRAL_COPY, kIconLarge,
         kIconLargeSize},
        {RES_TYPE_ICON, nullptr, kSmallIcon, nullptr, RES_LANGUAGE_NEUTRAL_COPY, kIconSmall,
         kIconSmallSize},
        {RES_TYPE_GROUP_ICON, nullptr, kIconGroupId, nullptr, RES_LANGUAGE_NEUTRAL_COPY,
         kIconGroup, kIconGroupSize},
    };
    // The macro writes exactly nine rows; if the language count changes, the macro must gain or
    // lose rows with it.
    static_assert(RES_LANGUAGE_COUNT == 9, "one table row per language");
    *count = sizeof kTable / sizeof kTable[0];
    return kTable;
}
