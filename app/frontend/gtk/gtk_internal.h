// Inside the GTK 3 front-end: the toolkit's functions, resolved at run time
// from libgtk-3.so.0 into a table of our own (the stub links against glibc
// only and declares the few types it needs here), the layout of a dialog
// template in pixels, and the pieces each concern's file offers the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/frontend/frontends.h"

// The toolkit's objects are only ever handled through pointers.
struct GtkWidget;
struct GdkPixbuf;
struct PangoLayout;
struct PangoFontDescription;
struct GtkCssProvider;
struct GdkScreen;
struct GdkDisplay;
struct GdkEvent;
// GLib's list cell, as the library lays it out.
struct GList {
    void *data;
    GList *next;
    GList *prev;
};
struct cairo_t;
struct cairo_surface_t;

typedef int gboolean;
typedef int (*GtkSourceFunc)(void *data);
typedef int (*GtkFdFunc)(int fd, unsigned condition, void *data);
typedef void (*GtkCallback)(void);

struct GtkAllocation {
    int x, y, width, height;
};

// Constants of the toolkit's enumerations that the front-end passes.
enum : int {
    GTK_WINDOW_TOPLEVEL = 0,
    GDK_WINDOW_TYPE_HINT_DIALOG = 1,
    GTK_DIALOG_MODAL = 1,
    GTK_DIALOG_DESTROY_WITH_PARENT = 2,
    GTK_MESSAGE_INFO = 0,
    GTK_MESSAGE_ERROR = 3,
    GTK_BUTTONS_OK = 1,
    GTK_RESPONSE_REJECT = -2,
    GTK_RESPONSE_ACCEPT = -3,
    GTK_RESPONSE_OK = -5,
    GTK_ICON_SIZE_DIALOG = 6,
    GTK_RESPONSE_CANCEL = -6,
    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER = 2,
    GTK_WIN_POS_NONE = 0,
    GTK_WIN_POS_CENTER = 1,
    GTK_POLICY_AUTOMATIC = 1,
    GTK_POLICY_NEVER = 2,
    GTK_WRAP_WORD_CHAR = 3,
    GTK_SHADOW_IN = 1,
    PANGO_ELLIPSIZE_END = 3,
    PANGO_WRAP_WORD = 0,
    PANGO_SCALE = 1024,
    GDK_COLORSPACE_RGB = 0,
    G_IO_IN = 1,
    GDK_KEY_ESCAPE = 0xFF1B,
    CAIRO_FORMAT_ARGB32 = 0,
    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION = 600,
};

// Every function the front-end (and its tests) call, by the toolkit's name.
struct GtkApi {
    // Start.
    void (*gtk_disable_setlocale)(void);
    gboolean (*gtk_init_check)(int *argc, char ***argv);
    GdkDisplay *(*gdk_display_get_default)(void);
    const char *(*g_type_name_from_instance)(void *instance);
    // Main loop and signals.
    gboolean (*g_main_context_iteration)(void *context, gboolean mayBlock);
    unsigned (*g_unix_fd_add)(int fd, unsigned condition, GtkFdFunc function, void *data);
    unsigned (*g_timeout_add)(unsigned intervalMs, GtkSourceFunc function, void *data);
    gboolean (*g_source_remove)(unsigned id);
    unsigned long (*g_signal_connect_data)(void *instance, const char *signal, GtkCallback handler, void *data,
                                           void *destroyData, int flags);
    void (*g_object_unref)(void *object);
    void (*g_free)(void *memory);
    GList *(*g_list_append)(GList *list, void *data);
    void (*g_list_free)(GList *list);
    gboolean (*gtk_events_pending)(void);
    gboolean (*gtk_main_iteration_do)(gboolean blocking);
    gboolean (*gdk_event_get_keyval)(const GdkEvent *event, unsigned *keyval);
    // Windows.
    GtkWidget *(*gtk_window_new)(int type);
    void (*gtk_window_set_title)(GtkWidget *window, const char *title);
    void (*gtk_window_set_resizable)(GtkWidget *window, gboolean resizable);
    void (*gtk_window_set_type_hint)(GtkWidget *window, int hint);
    void (*gtk_window_set_icon)(GtkWidget *window, GdkPixbuf *icon);
    void (*gtk_window_move)(GtkWidget *window, int x, int y);
    void (*gtk_window_set_default)(GtkWidget *window, GtkWidget *widget);
    void (*gtk_window_set_transient_for)(GtkWidget *window, GtkWidget *parent);
    void (*gtk_window_set_role)(GtkWidget *window, const char *role);
    void (*gtk_window_set_position)(GtkWidget *window, int position);
    void (*gtk_window_present)(GtkWidget *window);
    void (*gtk_window_close)(GtkWidget *window);
    GList *(*gtk_window_list_toplevels)(void);
    const char *(*gtk_window_get_title)(GtkWidget *window);
    GtkWidget *(*gtk_window_get_transient_for)(GtkWidget *window);
    GdkScreen *(*gdk_screen_get_default)(void);
    int (*gdk_screen_get_width)(GdkScreen *screen);
    int (*gdk_screen_get_height)(GdkScreen *screen);
    // Widgets.
    void (*gtk_widget_set_size_request)(GtkWidget *widget, int width, int height);
    void (*gtk_widget_show_all)(GtkWidget *widget);
    void (*gtk_widget_show)(GtkWidget *widget);
    void (*gtk_widget_destroy)(GtkWidget *widget);
    void (*gtk_widget_set_can_default)(GtkWidget *widget, gboolean canDefault);
    void (*gtk_widget_set_can_focus)(GtkWidget *widget, gboolean canFocus);
    void (*gtk_widget_grab_default)(GtkWidget *widget);
    void (*gtk_widget_grab_focus)(GtkWidget *widget);
    void (*gtk_widget_queue_draw)(GtkWidget *widget);
    PangoLayout *(*gtk_widget_create_pango_layout)(GtkWidget *widget, const char *text);
    void *(*gtk_widget_get_style_context)(GtkWidget *widget);
    void (*gtk_style_context_add_class)(void *context, const char *name);
    void (*gtk_widget_get_allocation)(GtkWidget *widget, GtkAllocation *allocation);
    void (*gtk_widget_get_preferred_width)(GtkWidget *widget, int *minimum, int *natural);
    void (*gtk_widget_get_preferred_height_for_width)(GtkWidget *widget, int width, int *minimum, int *natural);
    gboolean (*gtk_widget_get_mapped)(GtkWidget *widget);
    void (*gtk_widget_draw)(GtkWidget *widget, cairo_t *cr);
    void (*gtk_container_add)(GtkWidget *container, GtkWidget *child);
    void (*gtk_container_set_focus_chain)(GtkWidget *container, GList *chain);
    GtkWidget *(*gtk_layout_new)(void *horizontal, void *vertical);
    void (*gtk_layout_put)(GtkWidget *layout, GtkWidget *child, int x, int y);
    GtkWidget *(*gtk_label_new)(const char *text);
    void (*gtk_label_set_text)(GtkWidget *label, const char *text);
    void (*gtk_label_set_text_with_mnemonic)(GtkWidget *label, const char *text);
    void (*gtk_label_set_xalign)(GtkWidget *label, float xalign);
    void (*gtk_label_set_yalign)(GtkWidget *label, float yalign);
    void (*gtk_label_set_line_wrap)(GtkWidget *label, gboolean wrap);
    void (*gtk_label_set_ellipsize)(GtkWidget *label, int mode);
    void (*gtk_label_set_mnemonic_widget)(GtkWidget *label, GtkWidget *widget);
    void (*gtk_label_set_max_width_chars)(GtkWidget *label, int chars);
    const char *(*gtk_label_get_text)(GtkWidget *label);
    GtkWidget *(*gtk_button_new_with_mnemonic)(const char *label);
    GtkWidget *(*gtk_bin_get_child)(GtkWidget *bin);
    GtkWidget *(*gtk_entry_new)(void);
    void (*gtk_entry_set_text)(GtkWidget *entry, const char *text);
    const char *(*gtk_entry_get_text)(GtkWidget *entry);
    void (*gtk_entry_set_activates_default)(GtkWidget *entry, gboolean activates);
    GtkWidget *(*gtk_progress_bar_new)(void);
    void (*gtk_progress_bar_set_fraction)(GtkWidget *bar, double fraction);
    void (*gtk_progress_bar_pulse)(GtkWidget *bar);
    GtkWidget *(*gtk_drawing_area_new)(void);
    GtkWidget *(*gtk_box_new)(int orientation, int spacing);
    void (*gtk_box_pack_start)(GtkWidget *box, GtkWidget *child, gboolean expand, gboolean fill, unsigned padding);
    void (*gtk_container_set_border_width)(GtkWidget *container, unsigned width);
    // Dialogs of the toolkit.
    GtkWidget *(*gtk_message_dialog_new)(GtkWidget *parent, int flags, int type, int buttons, const char *format,
                                         ...);
    int (*gtk_dialog_run)(GtkWidget *dialog);
    void (*gtk_dialog_response)(GtkWidget *dialog, int response);
    void (*gtk_message_dialog_set_image)(GtkWidget *dialog, GtkWidget *image);
    GtkWidget *(*gtk_image_new_from_icon_name)(const char *name, int size);
    GtkWidget *(*gtk_file_chooser_dialog_new)(const char *title, GtkWidget *parent, int action,
                                              const char *firstButton, ...);
    GtkWidget *(*gtk_dialog_new_with_buttons)(const char *title, GtkWidget *parent, int flags,
                                              const char *firstButton, ...);
    GtkWidget *(*gtk_dialog_get_content_area)(GtkWidget *dialog);
    GtkWidget *(*gtk_scrolled_window_new)(void *horizontal, void *vertical);
    void (*gtk_scrolled_window_set_policy)(GtkWidget *window, int horizontal, int vertical);
    void (*gtk_scrolled_window_set_shadow_type)(GtkWidget *window, int type);
    void (*gtk_scrolled_window_set_overlay_scrolling)(GtkWidget *window, gboolean overlay);
    GtkWidget *(*gtk_text_view_new)(void);
    void *(*gtk_text_view_get_buffer)(GtkWidget *view);
    void (*gtk_text_buffer_set_text)(void *buffer, const char *text, int length);
    void (*gtk_text_view_set_editable)(GtkWidget *view, gboolean editable);
    void (*gtk_text_view_set_cursor_visible)(GtkWidget *view, gboolean visible);
    void (*gtk_text_view_set_wrap_mode)(GtkWidget *view, int mode);
    void (*gtk_text_view_set_left_margin)(GtkWidget *view, int margin);
    void (*gtk_text_view_set_right_margin)(GtkWidget *view, int margin);
    void (*gtk_window_set_default_size)(GtkWidget *window, int width, int height);
    gboolean (*gtk_file_chooser_set_current_folder)(GtkWidget *chooser, const char *folder);
    char *(*gtk_file_chooser_get_filename)(GtkWidget *chooser);
    void (*gtk_file_chooser_set_local_only)(GtkWidget *chooser, gboolean localOnly);
    // Style.
    GtkCssProvider *(*gtk_css_provider_new)(void);
    gboolean (*gtk_css_provider_load_from_data)(GtkCssProvider *provider, const char *data, long length,
                                                void **error);
    void (*gtk_style_context_add_provider)(void *context, GtkCssProvider *provider, unsigned priority);
    void (*gtk_style_context_add_provider_for_screen)(GdkScreen *screen, GtkCssProvider *provider,
                                                      unsigned priority);
    // Text.
    PangoFontDescription *(*pango_font_description_from_string)(const char *text);
    void (*pango_font_description_free)(PangoFontDescription *description);
    void (*pango_layout_set_font_description)(PangoLayout *layout, const PangoFontDescription *description);
    void (*pango_layout_set_text)(PangoLayout *layout, const char *text, int length);
    void (*pango_layout_set_width)(PangoLayout *layout, int width);
    void (*pango_layout_set_wrap)(PangoLayout *layout, int wrap);
    void (*pango_layout_get_pixel_size)(PangoLayout *layout, int *width, int *height);
    // Pictures.
    GdkPixbuf *(*gdk_pixbuf_new_from_data)(const uint8_t *data, int colorspace, gboolean hasAlpha, int bits,
                                           int width, int height, int rowstride, void *destroy, void *destroyData);
    void (*gdk_cairo_set_source_pixbuf)(cairo_t *cr, const GdkPixbuf *pixbuf, double x, double y);
    void (*cairo_paint)(cairo_t *cr);
    cairo_surface_t *(*cairo_image_surface_create)(int format, int width, int height);
    cairo_t *(*cairo_create)(cairo_surface_t *surface);
    void (*cairo_destroy)(cairo_t *cr);
    void (*cairo_surface_flush)(cairo_surface_t *surface);
    uint8_t *(*cairo_image_surface_get_data)(cairo_surface_t *surface);
    int (*cairo_image_surface_get_stride)(cairo_surface_t *surface);
    int (*cairo_surface_write_to_png)(cairo_surface_t *surface, const char *path);
    void (*cairo_surface_destroy)(cairo_surface_t *surface);
};

// The front-end's table.
const SfxFrontEnd *GtkFrontEnd(void);

// Loads the library and resolves every entry once; null when the library
// is missing or lacks a function. Does not start the toolkit.
const GtkApi *GtkLoad(void);
// The toolkit started on a display: loaded, a display named in the
// environment, and the toolkit's start succeeded there. Tried once; later
// calls give the first answer. Call on the main thread.
const GtkApi *GtkStart(void);
// The started toolkit (null before GtkStart succeeded).
const GtkApi *Gtk(void);
// True when the display server places windows itself (Wayland).
bool GtkServerPlacesWindows(void);

// Connects a signal handler (any function type) to an instance.
template <typename Handler>
inline void GtkConnect(void *instance, const char *signal, Handler handler, void *data) {
    Gtk()->g_signal_connect_data(instance, signal, reinterpret_cast<GtkCallback>(handler), data, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Layout: dialog units become pixels with the base units of the desktop's
// sans-serif font at the template's size: x pixels = units * baseX / 4,
// y pixels = units * baseY / 8.

struct GtkBaseUnits {
    int baseX;   // average character width
    int baseY;   // line height
};

// Sizes the front-end adds around a text: a button's padding and border on
// each side, an edit field's.
constexpr int GTK_BUTTON_PAD_X = 4;
constexpr int GTK_BUTTON_PAD_Y = 1;
constexpr int GTK_FRAME_BORDER = 1;

// The font the dialogs are drawn in.
constexpr char GTK_DIALOG_FONT[] = "Sans 8";

// Base units measured from the font, then widened until every text of the
// template fits its box.
GtkBaseUnits GtkMeasureBaseUnits(const PlatformDialog *dialog);
// The font's own base units, before any widening.
GtkBaseUnits GtkFontBaseUnits(void);
inline int GtkUnitsToPixelsX(int units, GtkBaseUnits base) { return (units * base.baseX + 2) / 4; }
inline int GtkUnitsToPixelsY(int units, GtkBaseUnits base) { return (units * base.baseY + 4) / 8; }

// A text of the resources (Western code page, '&' mnemonics) as the
// toolkit takes it: UTF-8 with '_' mnemonics (and '_' doubled); with
// `mnemonics` false the marks are dropped instead.
void GtkConvertText(const char *text, bool mnemonics, char *out, size_t capacity);
// Puts a path (the file system's bytes) into an edit field.
void GtkShowEditText(GtkWidget *entry, const char *text);

// ---------------------------------------------------------------------------
// A dialog on the screen.

struct GtkAnimationView;

struct GtkDialogView {
    PlatformDialog *dialog;
    GtkBaseUnits base;
    GtkWidget *window;
    GtkWidget *canvas;   // the container the controls sit in at their boxes
    GtkWidget *widgets[PLATFORM_MAX_CONTROLS];
    // What each control shows, to change the widget only when its text did.
    char shown[PLATFORM_MAX_CONTROLS][PLATFORM_TEXT_CAPACITY];
    char shownTitle[PLATFORM_TEXT_CAPACITY];
    int shownX, shownY;
    int visible;
    GtkAnimationView *animation;
    GdkPixbuf *icon;
    // Set by the sources of one wait.
    int woken;
    unsigned timeoutSource;
};

// Builds the window of a dialog (not shown yet); null on failure.
GtkDialogView *GtkBuildDialog(PlatformDialog *dialog);
// The dialog's window for another window to be owned by, or null.
GtkWidget *GtkOwnerWindow(HWND owner);
// The program's icon as a picture, or null.
GdkPixbuf *GtkProgramIcon(void);

// The animation control: frames decoded in order into one picture, drawn
// centred in the control's box with the background colour transparent.
GtkAnimationView *GtkAnimationCreate(PlatformControl *control, GtkWidget *area);
// Shows the control's current frame.
void GtkAnimationUpdate(GtkAnimationView *animation);
void GtkAnimationDestroy(GtkAnimationView *animation);

int GtkMessageBox(HWND owner, const char *text, const char *caption, UINT type);
int GtkBrowseFolder(HWND owner, const char *title, char *path);
int GtkLicensePage(const SfxLicensePage *page, int wakeFd);
// Runs a toolkit dialog until it is answered; a termination request or
// interrupt answers `response` (and stays pending for the modal loop).
int GtkRunDialog(GtkWidget *dialog, int response);
void GtkOperationProgress(const char *title, int active);

// Handles pending toolkit events without blocking.
void GtkFlushEvents(void);
