// Filling in the texts of the string table: their "%s" conversions, in
// order, and nothing else. A text can come from the overlay, that is from
// whoever made the file, so it never reaches a printf-style formatter.
#include "app/sfx_app.h"

void SfxFormatText(const char *format, const char *const *values, int count, char *out, size_t capacity) {
    if (!capacity) return;
    size_t at = 0;
    int used = 0;
    auto put = [&](char c) {
        if (at + 1 < capacity) out[at++] = c;
    };
    for (const char *p = format; *p; p++) {
        if (p[0] == '%' && p[1] == 's' && used < count) {
            for (const char *q = values[used] ? values[used] : ""; *q; q++) put(*q);
            used++;
            p++;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            p++;
        } else {
            put(*p);
        }
    }
    out[at] = 0;
}
