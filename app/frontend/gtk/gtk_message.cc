// The toolkit's own windows for what is not a template dialog: message
// boxes (modal, owned by the dialog that raised them, one OK), the folder
// chooser (directories only, starting at the root of the file system) and
// the small titled window shown while a tree is deleted.
#include <cstdio>
#include <cstring>

#include "app/frontend/gtk/gtk_internal.h"
#include "app/platform/posix_internal.h"

namespace {

constexpr int kProgressWidth = 320;
constexpr int kProgressBorder = 12;
constexpr int kPulseMs = 100;
constexpr int kSignalCheckMs = 100;

GtkWidget *g_progressWindow;
GtkWidget *g_progressBar;

int MessageType(UINT type) { return type & MB_ICONERROR ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO; }

// The title of a window raised by `owner`: the caption when there is one,
// else the owner's title.
void TitleFor(HWND owner, const char *caption, char *out, size_t capacity) {
    const char *title = caption;
    if ((!title || !*title) && owner && owner->kind == PLATFORM_WINDOW_DIALOG && GtkOwnerWindow(owner))
        title = reinterpret_cast<PlatformDialog *>(owner)->title;
    GtkConvertText(title ? title : "", false, out, capacity);
}

// The Cancel button's text of the owner dialog, so that the chooser speaks
// the dialog's language.
void CancelLabel(HWND owner, char *out, size_t capacity) {
    std::snprintf(out, capacity, "_Cancel");
    if (!GtkOwnerWindow(owner)) return;
    PlatformControl *cancel = PlatformFindControl(reinterpret_cast<PlatformDialog *>(owner), IDCANCEL);
    if (cancel && cancel->text[0]) GtkConvertText(cancel->text, true, out, capacity);
}

int OnPulse(void *) {
    if (!g_progressBar) return 0;
    Gtk()->gtk_progress_bar_pulse(g_progressBar);
    return 1;
}

// A window of the toolkit's own (a message box, the folder chooser) gives
// way to an interrupt or a termination request as the Cancel of its
// dialog; the request stays pending for the modal loop.
struct RunState {
    GtkWidget *dialog;
    int response;
};

int OnSignalCheck(void *data) {
    RunState *state = static_cast<RunState *>(data);
    if (PosixPeekPendingSignal() == PLATFORM_SIGNAL_NONE) return 1;
    Gtk()->gtk_dialog_response(state->dialog, state->response);
    return 1;
}

}  // namespace

int GtkRunDialog(GtkWidget *dialog, int response) {
    const GtkApi *gtk = Gtk();
    PosixInstallSignalHandlers();
    RunState state = {dialog, response};
    unsigned check = gtk->g_timeout_add(kSignalCheckMs, OnSignalCheck, &state);
    int answer = gtk->gtk_dialog_run(dialog);
    gtk->g_source_remove(check);
    return answer;
}

int GtkMessageBox(HWND owner, const char *text, const char *caption, UINT type) {
    const GtkApi *gtk = Gtk();
    char message[2048], title[PLATFORM_TEXT_CAPACITY * 3];
    GtkConvertText(text, false, message, sizeof message);
    TitleFor(owner, caption, title, sizeof title);
    GtkWidget *parent = GtkOwnerWindow(owner);
    GtkWidget *box = gtk->gtk_message_dialog_new(parent, GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT,
                                                 MessageType(type), GTK_BUTTONS_OK, "%s", message);
    gtk->gtk_window_set_title(box, title);
    gtk->gtk_window_set_role(box, "message-box");
    // The theme shows no picture in message boxes by itself; an error box
    // shows the error icon.
    if (type & MB_ICONERROR) {
        GtkWidget *image = gtk->gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
        gtk->gtk_message_dialog_set_image(box, image);
        gtk->gtk_widget_show(image);
    }
    if (GdkPixbuf *icon = GtkProgramIcon()) gtk->gtk_window_set_icon(box, icon);
    // Closing the box by its close box counts as OK too.
    GtkRunDialog(box, GTK_RESPONSE_OK);
    gtk->gtk_widget_destroy(box);
    GtkFlushEvents();
    return IDOK;
}

int GtkBrowseFolder(HWND owner, const char *titleText, char *path) {
    const GtkApi *gtk = Gtk();
    char title[PLATFORM_TEXT_CAPACITY * 3], cancel[PLATFORM_TEXT_CAPACITY * 3];
    GtkConvertText(titleText, false, title, sizeof title);
    CancelLabel(owner, cancel, sizeof cancel);
    GtkWidget *chooser = gtk->gtk_file_chooser_dialog_new(title, GtkOwnerWindow(owner),
                                                          GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, cancel,
                                                          GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT,
                                                          static_cast<const char *>(nullptr));
    gtk->gtk_window_set_role(chooser, "folder-picker");
    gtk->gtk_file_chooser_set_local_only(chooser, 1);
    gtk->gtk_file_chooser_set_current_folder(chooser, "/");
    int chosen = 0;
    if (GtkRunDialog(chooser, GTK_RESPONSE_CANCEL) == GTK_RESPONSE_ACCEPT) {
        if (char *name = gtk->gtk_file_chooser_get_filename(chooser)) {
            // A path that does not fit is no choice.
            if (std::strlen(name) < MAX_PATH) {
                std::memcpy(path, name, std::strlen(name) + 1);
                chosen = 1;
            }
            gtk->g_free(name);
        }
    }
    gtk->gtk_widget_destroy(chooser);
    GtkFlushEvents();
    return chosen;
}

void GtkOperationProgress(const char *titleText, int active) {
    const GtkApi *gtk = Gtk();
    if (!active) {
        if (g_progressWindow) gtk->gtk_widget_destroy(g_progressWindow);
        g_progressWindow = g_progressBar = nullptr;
        GtkFlushEvents();
        return;
    }
    if (g_progressWindow) return;
    char title[PLATFORM_TEXT_CAPACITY * 3];
    GtkConvertText(titleText, false, title, sizeof title);
    g_progressWindow = gtk->gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk->gtk_window_set_title(g_progressWindow, title);
    gtk->gtk_window_set_role(g_progressWindow, "operation-progress");
    gtk->gtk_window_set_resizable(g_progressWindow, 0);
    gtk->gtk_window_set_type_hint(g_progressWindow, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (GdkPixbuf *icon = GtkProgramIcon()) gtk->gtk_window_set_icon(g_progressWindow, icon);
    GtkWidget *column = gtk->gtk_box_new(1, kProgressBorder / 2);   // vertical
    gtk->gtk_container_set_border_width(column, kProgressBorder);
    GtkWidget *label = gtk->gtk_label_new(title);
    gtk->gtk_label_set_xalign(label, 0.0f);
    g_progressBar = gtk->gtk_progress_bar_new();
    gtk->gtk_widget_set_size_request(g_progressBar, kProgressWidth, -1);
    gtk->gtk_box_pack_start(column, label, 0, 0, 0);
    gtk->gtk_box_pack_start(column, g_progressBar, 0, 0, 0);
    gtk->gtk_container_add(g_progressWindow, column);
    gtk->g_timeout_add(kPulseMs, OnPulse, nullptr);
    gtk->gtk_widget_show_all(g_progressWindow);
    GtkFlushEvents();
}
