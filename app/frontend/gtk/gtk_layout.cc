// A dialog template laid out as a GTK window: every control a widget at its
// box in a layout container (its size is the template's, whatever the
// children ask for), the boxes converted from dialog units with the
// base units of the dialog font. The base units are the font's own (a
// quarter of the average character width, an eighth of the line height),
// widened one pixel at a time until every text of the template fits its
// box: a font wider than the one the templates were made for must not cut a
// label off. Texts are converted from the Western code page, '&' mnemonics
// become the toolkit's '_' ones, the first description wraps in its box,
// and Tab follows the template order.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/codepage.h"
#include "app/frontend/gtk/gtk_internal.h"
#include "app/platform/posix_internal.h"
#include "resources/icon.h"

namespace {

constexpr uint32_t kTabStop = 0x00010000;          // WS_TABSTOP
constexpr uint32_t kButtonTypeMask = 0x0000000F;
constexpr uint32_t kDefaultPushButton = 0x00000001;
constexpr int kMaxWidening = 64;
// A text box taller than this many dialog units holds more than one line.
constexpr int kOneLineUnits = 8;
constexpr char kSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Fonts and paddings of every dialog's widgets: the dialog font throughout,
// and buttons and edit fields no thicker than the padding the fit check
// counts, so that they fit the template's small boxes.
constexpr char kStyle[] =
    ".cabin-dialog, .cabin-dialog * { font-family: Sans; font-size: 8pt; }\n"
    ".cabin-dialog button { min-height: 0; min-width: 0; padding: 1px 4px; }\n"
    ".cabin-dialog entry { min-height: 0; padding: 0 2px; }\n"
    ".cabin-dialog progressbar trough, .cabin-dialog progressbar progress { min-height: 0; }\n";

GtkWidget *g_measure;   // a window never shown, for measuring text
int g_styleLoaded;

PangoLayout *MeasureLayout(void) {
    const GtkApi *gtk = Gtk();
    if (!g_measure) g_measure = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
    PangoLayout *layout = gtk->gtk_widget_create_pango_layout(g_measure, nullptr);
    PangoFontDescription *font = gtk->pango_font_description_from_string(GTK_DIALOG_FONT);
    gtk->pango_layout_set_font_description(layout, font);
    gtk->pango_font_description_free(font);
    return layout;
}

void TextSize(PangoLayout *layout, const char *text, int wrapWidth, int *width, int *height) {
    const GtkApi *gtk = Gtk();
    gtk->pango_layout_set_width(layout, wrapWidth > 0 ? wrapWidth * PANGO_SCALE : -1);
    gtk->pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    gtk->pango_layout_set_text(layout, text, -1);
    gtk->pango_layout_get_pixel_size(layout, width, height);
}

bool IsMultiLine(const PlatformControl &control) { return control.cy > kOneLineUnits; }

// Which way the conversion must widen for a control's text to fit: 0 it
// fits, 1 wider, 2 taller.
int Misfit(PangoLayout *layout, const PlatformControl &control, GtkBaseUnits base) {
    int boxWidth = GtkUnitsToPixelsX(control.cx, base), boxHeight = GtkUnitsToPixelsY(control.cy, base);
    char text[PLATFORM_TEXT_CAPACITY * 3];
    GtkConvertText(control.text, false, text, sizeof text);
    int width = 0, height = 0;
    switch (control.controlClass) {
    case PLATFORM_CONTROL_STATIC:
        if (!text[0]) return 0;
        if (IsMultiLine(control)) {
            // Fewer lines in a wider box.
            TextSize(layout, text, boxWidth, &width, &height);
            return width > boxWidth || height > boxHeight ? 1 : 0;
        }
        TextSize(layout, text, 0, &width, &height);
        return width > boxWidth ? 1 : height > boxHeight ? 2 : 0;
    case PLATFORM_CONTROL_BUTTON: {
        TextSize(layout, text[0] ? text : "X", 0, &width, &height);
        int frame = GTK_FRAME_BORDER;
        if (width + 2 * (GTK_BUTTON_PAD_X + frame) > boxWidth) return 1;
        return height + 2 * (GTK_BUTTON_PAD_Y + frame) > boxHeight ? 2 : 0;
    }
    case PLATFORM_CONTROL_EDIT:
        TextSize(layout, "Xg", 0, &width, &height);
        return height + 2 * GTK_FRAME_BORDER > boxHeight ? 2 : 0;
    default:
        return 0;
    }
}

void LoadStyle(void) {
    if (g_styleLoaded) return;
    g_styleLoaded = 1;
    const GtkApi *gtk = Gtk();
    GtkCssProvider *provider = gtk->gtk_css_provider_new();
    gtk->gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk->gtk_style_context_add_provider_for_screen(gtk->gdk_screen_get_default(), provider,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// --- Input from the widgets: commands and edits for the dialog.

void OnClicked(GtkWidget *, void *data) {
    PlatformControl *control = static_cast<PlatformControl *>(data);
    PlatformDialogCommand(control->dialog, control->id);
}

void OnEdited(GtkWidget *entry, void *data) {
    PlatformControl *control = static_cast<PlatformControl *>(data);
    GtkDialogView *view = static_cast<GtkDialogView *>(control->dialog->frontEndData);
    // The path keeps the file system's bytes (UTF-8 on the desktop); a path
    // longer than the field's capacity is cut.
    std::snprintf(control->text, sizeof control->text, "%s", Gtk()->gtk_entry_get_text(entry));
    if (view) std::memcpy(view->shown[control - control->dialog->controls], control->text, sizeof control->text);
}

gboolean OnDelete(GtkWidget *, GdkEvent *, void *data) {
    PlatformDialogClose(static_cast<PlatformDialog *>(data));
    return 1;   // the window stays until the dialog ends
}

// The window destroyed from outside (another client, the display going
// away): the dialog is closed as by its close box and shows nothing more.
void OnDestroyed(GtkWidget *, void *data) {
    GtkDialogView *view = static_cast<GtkDialogView *>(data);
    view->window = nullptr;
    PlatformDialogClose(view->dialog);
}

gboolean OnKey(GtkWidget *, GdkEvent *event, void *data) {
    unsigned key = 0;
    if (!Gtk()->gdk_event_get_keyval(event, &key) || key != GDK_KEY_ESCAPE) return 0;
    PlatformDialogCommand(static_cast<PlatformDialog *>(data), IDCANCEL);
    return 1;
}

GtkWidget *BuildControl(GtkDialogView *view, PlatformControl &control) {
    const GtkApi *gtk = Gtk();
    char text[PLATFORM_TEXT_CAPACITY * 3];
    GtkWidget *widget = nullptr;
    switch (control.controlClass) {
    case PLATFORM_CONTROL_STATIC:
        widget = gtk->gtk_label_new("");
        GtkConvertText(control.text, true, text, sizeof text);
        gtk->gtk_label_set_text_with_mnemonic(widget, text);
        gtk->gtk_label_set_xalign(widget, 0.0f);
        gtk->gtk_label_set_yalign(widget, 0.0f);
        if (IsMultiLine(control)) gtk->gtk_label_set_line_wrap(widget, 1);
        else gtk->gtk_label_set_ellipsize(widget, PANGO_ELLIPSIZE_END);
        // The box, not the text, sizes the label: a long text (a stored
        // file name in the status line) must not widen the window.
        gtk->gtk_label_set_max_width_chars(widget, 1);
        break;
    case PLATFORM_CONTROL_BUTTON:
        GtkConvertText(control.text, true, text, sizeof text);
        widget = gtk->gtk_button_new_with_mnemonic(text);
        GtkConnect(widget, "clicked", OnClicked, &control);
        if ((control.style & kButtonTypeMask) == kDefaultPushButton) {
            gtk->gtk_widget_set_can_default(widget, 1);
            gtk->gtk_window_set_default(view->window, widget);
        }
        break;
    case PLATFORM_CONTROL_EDIT: {
        widget = gtk->gtk_entry_new();
        GtkShowEditText(widget, control.text);
        gtk->gtk_entry_set_activates_default(widget, 1);
        GtkConnect(widget, "changed", OnEdited, &control);
        break;
    }
    case PLATFORM_CONTROL_PROGRESS: {
        widget = gtk->gtk_progress_bar_new();
        // The bar fills its box, as a progress control does, instead of
        // the theme's thin line.
        char style[160];
        std::snprintf(style, sizeof style, "progressbar trough, progressbar progress { min-height: %dpx; }",
                      GtkUnitsToPixelsY(control.cy, view->base) - 2 * GTK_FRAME_BORDER);
        GtkCssProvider *provider = gtk->gtk_css_provider_new();
        gtk->gtk_css_provider_load_from_data(provider, style, -1, nullptr);
        gtk->gtk_style_context_add_provider(gtk->gtk_widget_get_style_context(widget), provider,
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk->g_object_unref(provider);
        break;
    }
    case PLATFORM_CONTROL_ANIMATION:
        widget = gtk->gtk_drawing_area_new();
        break;
    default:
        return nullptr;
    }
    std::memcpy(view->shown[&control - view->dialog->controls], control.text, sizeof control.text);
    gtk->gtk_widget_set_size_request(widget, GtkUnitsToPixelsX(control.cx, view->base),
                                     GtkUnitsToPixelsY(control.cy, view->base));
    gtk->gtk_layout_put(view->canvas, widget, GtkUnitsToPixelsX(control.x, view->base),
                       GtkUnitsToPixelsY(control.y, view->base));
    return widget;
}

bool Focusable(const PlatformControl &control) {
    return control.controlClass == PLATFORM_CONTROL_BUTTON || control.controlClass == PLATFORM_CONTROL_EDIT;
}

}  // namespace

void GtkConvertText(const char *text, bool mnemonics, char *out, size_t capacity) {
    std::string marked;
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '&') {
            // "&&" is a plain '&'; '&' before another character marks it.
            if (p[1] == '&') {
                marked += '&';
                p++;
            } else if (p[1] && mnemonics) {
                marked += '_';
            }
        } else if (*p == '_' && mnemonics) {
            marked += "__";
        } else {
            marked += *p;
        }
    }
    std::string converted = Cp1252ToUtf8(marked);
    if (!capacity) return;
    // A text too long for the buffer is cut between characters: the
    // toolkit refuses broken UTF-8.
    size_t n = converted.size() < capacity - 1 ? converted.size() : capacity - 1;
    while (n > 0 && n < converted.size() && (static_cast<unsigned char>(converted[n]) & 0xC0) == 0x80) n--;
    std::memcpy(out, converted.data(), n);
    out[n] = 0;
}

void GtkShowEditText(GtkWidget *entry, const char *text) {
    // A path is shown as the file system's bytes when they are UTF-8, as
    // the Western code page otherwise.
    bool utf8 = IsValidUtf8(text, std::strlen(text));
    Gtk()->gtk_entry_set_text(entry, utf8 ? text : Cp1252ToUtf8(text).c_str());
}

GtkBaseUnits GtkFontBaseUnits(void) {
    PangoLayout *layout = MeasureLayout();
    int width = 0, height = 0;
    TextSize(layout, kSample, 0, &width, &height);
    Gtk()->g_object_unref(layout);
    // The average width of the 52 letters, rounded.
    GtkBaseUnits base = {(width / 26 + 1) / 2, height};
    if (base.baseX < 1) base.baseX = 1;
    if (base.baseY < 1) base.baseY = 1;
    return base;
}

GtkBaseUnits GtkMeasureBaseUnits(const PlatformDialog *dialog) {
    GtkBaseUnits base = GtkFontBaseUnits();
    PangoLayout *layout = MeasureLayout();
    for (int round = 0; round < kMaxWidening; round++) {
        int widen = 0;
        for (int i = 0; i < dialog->controlCount && !widen; i++) widen = Misfit(layout, dialog->controls[i], base);
        if (!widen) break;
        if (widen == 1) base.baseX++;
        else base.baseY++;
    }
    Gtk()->g_object_unref(layout);
    return base;
}

GdkPixbuf *GtkProgramIcon(void) {
    static uint8_t s_pixels[ICON_MAX_DIMENSION * ICON_MAX_DIMENSION * 4];
    static GdkPixbuf *s_icon;
    if (s_icon) return s_icon;
    HRSRC resource = PosixFindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_ICON());
    if (!resource) return nullptr;
    const uint8_t *data = static_cast<const uint8_t *>(PosixLockResource(PosixLoadResource(nullptr, resource)));
    uint32_t width = 0, height = 0;
    if (!IconDecode(data, PosixSizeofResource(nullptr, resource), s_pixels, sizeof s_pixels, &width, &height))
        return nullptr;
    // The pixels stay in the static buffer for the rest of the process.
    s_icon = Gtk()->gdk_pixbuf_new_from_data(s_pixels, GDK_COLORSPACE_RGB, 1, 8, static_cast<int>(width),
                                             static_cast<int>(height), static_cast<int>(width) * 4, nullptr,
                                             nullptr);
    return s_icon;
}

GtkDialogView *GtkBuildDialog(PlatformDialog *dialog) {
    const GtkApi *gtk = Gtk();
    if (!gtk) return nullptr;
    LoadStyle();
    GtkDialogView *view = new GtkDialogView();
    view->dialog = dialog;
    view->base = GtkMeasureBaseUnits(dialog);
    view->shownX = view->shownY = -1;
    view->window = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk->gtk_style_context_add_class(gtk->gtk_widget_get_style_context(view->window), "cabin-dialog");
    char title[PLATFORM_TEXT_CAPACITY * 3];
    GtkConvertText(dialog->title, false, title, sizeof title);
    gtk->gtk_window_set_title(view->window, title);
    std::memcpy(view->shownTitle, dialog->title, sizeof dialog->title);
    gtk->gtk_window_set_resizable(view->window, 0);
    gtk->gtk_window_set_type_hint(view->window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (GdkPixbuf *icon = GtkProgramIcon()) gtk->gtk_window_set_icon(view->window, icon);
    view->canvas = gtk->gtk_layout_new(nullptr, nullptr);
    gtk->gtk_widget_set_size_request(view->canvas, GtkUnitsToPixelsX(dialog->cx, view->base),
                                     GtkUnitsToPixelsY(dialog->cy, view->base));
    gtk->gtk_container_add(view->window, view->canvas);
    GtkConnect(view->window, "delete-event", OnDelete, dialog);
    GtkConnect(view->window, "key-press-event", OnKey, dialog);
    GtkConnect(view->window, "destroy", OnDestroyed, view);

    GList *chain = nullptr;
    for (int i = 0; i < dialog->controlCount; i++) {
        PlatformControl &control = dialog->controls[i];
        view->widgets[i] = BuildControl(view, control);
        if (view->widgets[i] && (control.style & kTabStop) && Focusable(control))
            chain = gtk->g_list_append(chain, view->widgets[i]);
        if (control.controlClass == PLATFORM_CONTROL_ANIMATION && view->widgets[i] && !view->animation)
            view->animation = GtkAnimationCreate(&control, view->widgets[i]);
    }
    // A label's mnemonic moves to the next control that takes the focus.
    for (int i = 0; i < dialog->controlCount; i++) {
        if (dialog->controls[i].controlClass != PLATFORM_CONTROL_STATIC || !std::strchr(dialog->controls[i].text, '&'))
            continue;
        for (int j = i + 1; j < dialog->controlCount; j++) {
            if (!view->widgets[j] || !Focusable(dialog->controls[j])) continue;
            gtk->gtk_label_set_mnemonic_widget(view->widgets[i], view->widgets[j]);
            break;
        }
    }
    if (chain) {
        gtk->gtk_container_set_focus_chain(view->canvas, chain);
        gtk->g_list_free(chain);
    }
    return view;
}

GtkWidget *GtkOwnerWindow(HWND owner) {
    if (!owner || owner->kind != PLATFORM_WINDOW_DIALOG || PlatformFrontEnd() != GtkFrontEnd()) return nullptr;
    PlatformDialog *dialog = reinterpret_cast<PlatformDialog *>(owner);
    GtkDialogView *view = static_cast<GtkDialogView *>(dialog->frontEndData);
    if (!view || dialog->ended) return nullptr;
    return view->window;
}
