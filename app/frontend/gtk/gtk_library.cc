// The toolkit loaded at run time: libgtk-3.so.0 opened with dlopen and every
// function the front-end uses resolved by name into GtkApi. The library's
// dependencies (GLib, GDK, Pango, cairo, GdkPixbuf) come with it, and their
// functions are found through the same handle. A machine without the
// library, or with a library that lacks a function, gets no table, and the
// self-extractor uses another front-end.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>

#include "app/frontend/gtk/gtk_internal.h"

namespace {

// The table every front-end call goes through. Only GtkLoad fills its pointers, and Gtk hands it
// out only once GtkStart has succeeded, so a table that is loaded but not started stays out of
// reach of Gtk callers.
GtkApi g_api;
int g_loadState;    // 0 not tried, 1 loaded, -1 failed
int g_startState;   // the same for the start on a display

// One entry of the table: its name and where its pointer lives.
struct Entry {
    const char *name;
    // Points at a member of g_api, so the pointer found by dlsym is written straight into the
    // member the entry is named after.
    void **slot;
};

// The function name gives both the symbol looked up and the member written, so the two cannot
// drift apart. A member added to GtkApi is filled only once its entry is listed here.
#define GTK_ENTRY(function) {#function, reinterpret_cast<void **>(&g_api.function)}

// GtkLoad looks these up in this order and stops at the first name the library lacks. Every entry
// must resolve before the table is given out.
const Entry kEntries[] = {
    GTK_ENTRY(gtk_disable_setlocale),
    GTK_ENTRY(gtk_init_check),
    GTK_ENTRY(gdk_display_get_default),
    GTK_ENTRY(g_type_name_from_instance),
    GTK_ENTRY(g_main_context_iteration),
    GTK_ENTRY(g_unix_fd_add),
    GTK_ENTRY(g_timeout_add),
    GTK_ENTRY(g_source_remove),
    GTK_ENTRY(g_signal_connect_data),
    GTK_ENTRY(g_object_unref),
    GTK_ENTRY(g_free),
    GTK_ENTRY(g_list_append),
    GTK_ENTRY(g_list_free),
    GTK_ENTRY(gtk_events_pending),
    GTK_ENTRY(gtk_main_iteration_do),
    GTK_ENTRY(gdk_event_get_keyval),
    GTK_ENTRY(gtk_window_new),
    GTK_ENTRY(gtk_window_set_title),
    GTK_ENTRY(gtk_window_set_resizable),
    GTK_ENTRY(gtk_window_set_type_hint),
    GTK_ENTRY(gtk_window_set_icon),
    GTK_ENTRY(gtk_window_move),
    GTK_ENTRY(gtk_window_set_default),
    GTK_ENTRY(gtk_window_set_transient_for),
    GTK_ENTRY(gtk_window_set_role),
    GTK_ENTRY(gtk_window_set_position),
    GTK_ENTRY(gtk_window_present),
    GTK_ENTRY(gtk_window_close),
    GTK_ENTRY(gtk_window_list_toplevels),
    GTK_ENTRY(gtk_window_get_title),
    GTK_ENTRY(gtk_window_get_transient_for),
    GTK_ENTRY(gdk_screen_get_default),
    GTK_ENTRY(gdk_screen_get_width),
    GTK_ENTRY(gdk_screen_get_height),
    GTK_ENTRY(gtk_widget_set_size_request),
    GTK_ENTRY(gtk_widget_show_all),
    GTK_ENTRY(gtk_widget_show),
    GTK_ENTRY(gtk_widget_destroy),
    GTK_ENTRY(gtk_widget_set_can_default),
    GTK_ENTRY(gtk_widget_set_can_focus),
    GTK_ENTRY(gtk_widget_grab_default),
    GTK_ENTRY(gtk_widget_grab_focus),
    GTK_ENTRY(gtk_widget_queue_draw),
    GTK_ENTRY(gtk_widget_create_pango_layout),
    GTK_ENTRY(gtk_widget_get_style_context),
    GTK_ENTRY(gtk_style_context_add_class),
    GTK_ENTRY(gtk_widget_get_allocation),
    GTK_ENTRY(gtk_widget_get_preferred_width),
    GTK_ENTRY(gtk_widget_get_preferred_height_for_width),
    GTK_ENTRY(gtk_widget_get_mapped),
    GTK_ENTRY(gtk_widget_draw),
    GTK_ENTRY(gtk_container_add),
    GTK_ENTRY(gtk_container_set_focus_chain),
    GTK_ENTRY(gtk_layout_new),
    GTK_ENTRY(gtk_layout_put),
    GTK_ENTRY(gtk_label_new),
    GTK_ENTRY(gtk_label_set_text),
    GTK_ENTRY(gtk_label_set_text_with_mnemonic),
    GTK_ENTRY(gtk_label_set_xalign),
    GTK_ENTRY(gtk_label_set_yalign),
    GTK_ENTRY(gtk_label_set_line_wrap),
    GTK_ENTRY(gtk_label_set_ellipsize),
    GTK_ENTRY(gtk_label_set_mnemonic_widget),
    GTK_ENTRY(gtk_label_set_max_width_chars),
    GTK_ENTRY(gtk_label_get_text),
    GTK_ENTRY(gtk_button_new_with_mnemonic),
    GTK_ENTRY(gtk_bin_get_child),
    GTK_ENTRY(gtk_entry_new),
    GTK_ENTRY(gtk_entry_set_text),
    GTK_ENTRY(gtk_entry_get_text),
    GTK_ENTRY(gtk_entry_set_activates_default),
    GTK_ENTRY(gtk_progress_bar_new),
    GTK_ENTRY(gtk_progress_bar_set_fraction),
    GTK_ENTRY(gtk_progress_bar_pulse),
    GTK_ENTRY(gtk_drawing_area_new),
    GTK_ENTRY(gtk_box_new),
    GTK_ENTRY(gtk_box_pack_start),
    GTK_ENTRY(gtk_dialog_new_with_buttons),
    GTK_ENTRY(gtk_dialog_get_content_area),
    GTK_ENTRY(gtk_scrolled_window_new),
    GTK_ENTRY(gtk_scrolled_window_set_policy),
    GTK_ENTRY(gtk_scrolled_window_set_shadow_type),
    GTK_ENTRY(gtk_scrolled_window_set_overlay_scrolling),
    GTK_ENTRY(gtk_text_view_new),
    GTK_ENTRY(gtk_text_view_get_buffer),
    GTK_ENTRY(gtk_text_buffer_set_text),
    GTK_ENTRY(gtk_text_view_set_editable),
    GTK_ENTRY(gtk_text_view_set_cursor_visible),
    GTK_ENTRY(gtk_text_view_set_wrap_mode),
    GTK_ENTRY(gtk_text_view_set_left_margin),
    GTK_ENTRY(gtk_text_view_set_right_margin),
    GTK_ENTRY(gtk_window_set_default_size),
    GTK_ENTRY(gtk_container_set_border_width),
    GTK_ENTRY(gtk_message_dialog_new),
    GTK_ENTRY(gtk_dialog_run),
    GTK_ENTRY(gtk_dialog_response),
    GTK_ENTRY(gtk_message_dialog_set_image),
    GTK_ENTRY(gtk_image_new_from_icon_name),
    GTK_ENTRY(gtk_file_chooser_dialog_new),
    GTK_ENTRY(gtk_file_chooser_set_current_folder),
    GTK_ENTRY(gtk_file_chooser_get_filename),
    GTK_ENTRY(gtk_file_chooser_set_local_only),
    GTK_ENTRY(gtk_css_provider_new),
    GTK_ENTRY(gtk_css_provider_load_from_data),
    GTK_ENTRY(gtk_style_context_add_provider),
    GTK_ENTRY(gtk_style_context_add_provider_for_screen),
    GTK_ENTRY(pango_font_description_from_string),
    GTK_ENTRY(pango_font_description_free),
    GTK_ENTRY(pango_layout_set_font_description),
    GTK_ENTRY(pango_layout_set_text),
    GTK_ENTRY(pango_layout_set_width),
    GTK_ENTRY(pango_layout_set_wrap),
    GTK_ENTRY(pango_layout_get_pixel_size),
    GTK_ENTRY(gdk_pixbuf_new_from_data),
    GTK_ENTRY(gdk_cairo_set_source_pixbuf),
    GTK_ENTRY(cairo_paint),
    GTK_ENTRY(cairo_image_surface_create),
    GTK_ENTRY(cairo_create),
    GTK_ENTRY(cairo_destroy),
    GTK_ENTRY(cairo_surface_flush),
    GTK_ENTRY(cairo_image_surface_get_data),
    GTK_ENTRY(cairo_image_surface_get_stride),
    GTK_ENTRY(cairo_surface_write_to_png),
    GTK_ENTRY(cairo_surface_destroy),
};

#undef GTK_ENTRY

// A display counts only when either variable is set and not empty, so DISPLAY= counts as none.
// GtkStart checks this before loading, so a machine with no display never opens the library.
bool HasDisplay(void) {
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

const GtkApi *GtkLoad(void) {
    // Only the first call tries. Later calls answer from the stored state, success or failure
    // alike.
    if (g_loadState) return g_loadState > 0 ? &g_api : nullptr;
    // The load is marked failed before the attempt. An early return (no library, or a missing
    // symbol) then leaves it failed for good, and the slots already filled are never handed out.
    g_loadState = -1;
    // Kept open for the rest of the process: the toolkit cannot be unloaded.
    void *library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    for (const Entry &entry : kEntries) {
        *entry.slot = dlsym(library, entry.name);
        // A single missing function fails the whole load, even when every earlier entry resolved.
        if (!*entry.slot) return nullptr;
    }
    g_loadState = 1;
    return &g_api;
}

// Needs a display named in the environment and a loaded table. Like GtkLoad, it tries only once,
// so a failed start is not retried on a later call.
const GtkApi *GtkStart(void) {
    if (g_startState) return g_startState > 0 ? &g_api : nullptr;
    g_startState = -1;
    if (!HasDisplay() || !GtkLoad()) return nullptr;
    // The program's locale stays as it was: texts come converted from the
    // resources, and the toolkit draws UTF-8 whatever the locale.
    g_api.gtk_disable_setlocale();
    // gtk_init_check returns false instead of exiting when the display cannot be opened. No
    // command-line arguments are passed to the toolkit.
    if (!g_api.gtk_init_check(nullptr, nullptr)) return nullptr;
    // Only from here on does Gtk return the table.
    g_startState = 1;
    return &g_api;
}

// Null until GtkStart has succeeded. Callers such as the dialog layout test this to learn whether
// the toolkit is usable.
const GtkApi *Gtk(void) { return g_startState > 0 ? &g_api : nullptr; }

// Tells from the type name of the GDK display whether it is a Wayland one, where the server, not
// the program, places windows. False when the toolkit is not started or there is no default
// display.
bool GtkServerPlacesWindows(void) {
    GdkDisplay *display = Gtk() ? g_api.gdk_display_get_default() : nullptr;
    const char *type = display ? g_api.g_type_name_from_instance(display) : nullptr;
    return type && std::strstr(type, "Wayland");
}

void GtkFlushEvents(void) {
    // Runs the main loop without blocking until no event is pending, so queued drawing and window
    // work is done before the caller goes on. Does nothing when the toolkit is not started.
    if (!Gtk()) return;
    while (g_api.gtk_events_pending()) g_api.gtk_main_iteration_do(0);
}
