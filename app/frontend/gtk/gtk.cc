// The GTK 3 front-end: its operation table, registered at start and used
// when a display is reachable and the toolkit loads and starts there. A
// dialog is a window built from its template (frontend_gtk_layout.cc); the
// platform layer's modal loop stays in charge and waits here in the
// toolkit's main loop, which the wake-up descriptor interrupts when another
// thread posts or sends a message. Only the main thread ever calls the
// toolkit: the worker reaches the dialog through the layer's queue.
#include <cstring>

#include "app/frontend/gtk/gtk_internal.h"

namespace {

int OnWake(int, unsigned, void *data) {
    static_cast<GtkDialogView *>(data)->woken = 1;
    return 1;   // removed by the wait itself
}

int OnTimeout(void *data) {
    GtkDialogView *view = static_cast<GtkDialogView *>(data);
    view->woken = 1;
    view->timeoutSource = 0;
    return 0;
}

GtkDialogView *ViewOf(PlatformDialog *dialog) { return static_cast<GtkDialogView *>(dialog->frontEndData); }

// The top-left corner the dialog asked for, kept inside the screen.
void Place(GtkDialogView *view) {
    const GtkApi *gtk = Gtk();
    PlatformDialog *dialog = view->dialog;
    if (dialog->x == view->shownX && dialog->y == view->shownY) return;
    view->shownX = dialog->x;
    view->shownY = dialog->y;
    if (GtkServerPlacesWindows()) return;
    GdkScreen *screen = gtk->gdk_screen_get_default();
    int width = GtkUnitsToPixelsX(dialog->cx, view->base), height = GtkUnitsToPixelsY(dialog->cy, view->base);
    int x = dialog->x, y = dialog->y;
    if (screen) {
        int right = gtk->gdk_screen_get_width(screen) - width, bottom = gtk->gdk_screen_get_height(screen) - height;
        if (x > right) x = right;
        if (y > bottom) y = bottom;
    }
    gtk->gtk_window_move(view->window, x < 0 ? 0 : x, y < 0 ? 0 : y);
}

// The first control in template order that takes the focus; a default
// button takes the default.
void Show(GtkDialogView *view) {
    const GtkApi *gtk = Gtk();
    view->visible = 1;
    Place(view);
    gtk->gtk_widget_show_all(view->window);
    PlatformDialog *dialog = view->dialog;
    for (int i = 0; i < dialog->controlCount; i++) {
        const PlatformControl &control = dialog->controls[i];
        if (!view->widgets[i] || !(control.style & 0x00010000)) continue;
        if (control.controlClass != PLATFORM_CONTROL_EDIT && control.controlClass != PLATFORM_CONTROL_BUTTON)
            continue;
        gtk->gtk_widget_grab_focus(view->widgets[i]);
        break;
    }
    gtk->gtk_window_present(view->window);
}

int GtkDialogCreate(PlatformDialog *dialog) {
    GtkDialogView *view = GtkBuildDialog(dialog);
    dialog->frontEndData = view;
    return view != nullptr;
}

void GtkDialogUpdate(PlatformDialog *dialog) {
    GtkDialogView *view = ViewOf(dialog);
    if (!view || !view->window) return;
    const GtkApi *gtk = Gtk();
    char text[PLATFORM_TEXT_CAPACITY * 3];
    if (std::strcmp(view->shownTitle, dialog->title)) {
        std::memcpy(view->shownTitle, dialog->title, sizeof dialog->title);
        GtkConvertText(dialog->title, false, text, sizeof text);
        gtk->gtk_window_set_title(view->window, text);
    }
    for (int i = 0; i < dialog->controlCount; i++) {
        PlatformControl &control = dialog->controls[i];
        GtkWidget *widget = view->widgets[i];
        if (!widget) continue;
        if (control.controlClass == PLATFORM_CONTROL_PROGRESS) {
            int32_t span = control.rangeMax - control.rangeMin;
            double fraction = span > 0 ? double(control.position - control.rangeMin) / span : 0.0;
            gtk->gtk_progress_bar_set_fraction(widget, fraction < 0 ? 0 : fraction > 1 ? 1 : fraction);
            continue;
        }
        if (!std::strcmp(view->shown[i], control.text)) continue;
        std::memcpy(view->shown[i], control.text, sizeof control.text);
        switch (control.controlClass) {
        case PLATFORM_CONTROL_STATIC:
            // Texts set at run time (file names) are shown as they are; a
            // template label keeps its mnemonic.
            GtkConvertText(control.text, false, text, sizeof text);
            gtk->gtk_label_set_text(widget, text);
            break;
        case PLATFORM_CONTROL_BUTTON:
            GtkConvertText(control.text, true, text, sizeof text);
            gtk->gtk_label_set_text_with_mnemonic(gtk->gtk_bin_get_child(widget), text);
            break;
        case PLATFORM_CONTROL_EDIT:
            GtkShowEditText(widget, control.text);   // set by the program: a browsed path
            break;
        default:
            break;
        }
    }
    GtkAnimationUpdate(view->animation);
    if (view->visible) Place(view);
}

void GtkDialogWait(PlatformDialog *dialog, int wakeFd, int timeoutMs) {
    GtkDialogView *view = ViewOf(dialog);
    if (!view) return;
    const GtkApi *gtk = Gtk();
    if (!view->visible && view->window) Show(view);
    view->woken = 0;
    unsigned wakeSource = wakeFd >= 0 ? gtk->g_unix_fd_add(wakeFd, G_IO_IN, OnWake, view) : 0;
    view->timeoutSource = gtk->g_timeout_add(timeoutMs > 0 ? unsigned(timeoutMs) : 0, OnTimeout, view);
    // Input is handled inside the iteration: a button's command may end the
    // dialog there.
    while (!view->woken && !dialog->ended) gtk->g_main_context_iteration(nullptr, 1);
    if (wakeSource) gtk->g_source_remove(wakeSource);
    if (view->timeoutSource) gtk->g_source_remove(view->timeoutSource);
    view->timeoutSource = 0;
}

void GtkDialogDestroy(PlatformDialog *dialog) {
    GtkDialogView *view = ViewOf(dialog);
    if (!view) return;
    if (view->window) Gtk()->gtk_widget_destroy(view->window);
    GtkAnimationDestroy(view->animation);
    delete view;
    dialog->frontEndData = nullptr;
    // The window goes away now, not at the next dialog.
    GtkFlushEvents();
}

const SfxFrontEnd kGtk = {
    "gtk", GtkDialogCreate, GtkDialogUpdate, GtkDialogWait, GtkDialogDestroy,
    GtkMessageBox, GtkBrowseFolder, GtkOperationProgress, GtkLicensePage,
};

int GtkAvailable(void) { return GtkStart() != nullptr; }

const bool g_registered = PlatformRegisterFrontEnd(&kGtk, GtkAvailable);

}  // namespace

const SfxFrontEnd *GtkFrontEnd(void) { return &kGtk; }
