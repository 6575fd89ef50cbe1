// The license page in a window of the toolkit: the question above the
// license in a scrolled, read-only text view, and Decline and Accept
// buttons. Only a click (or the button's mnemonic) accepts: no button is
// the default, so Enter accepts nothing; the close box, Escape, SIGINT,
// SIGTERM and a hang-up decline.
#include "app/frontend/gtk/gtk_internal.h"

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 440;
constexpr int kBorder = 10;
constexpr int kTextMargin = 6;

}  // namespace

int GtkLicensePage(const SfxLicensePage *page, int) {
    const GtkApi *gtk = Gtk();
    if (!gtk || !page) return -1;
    char title[PLATFORM_TEXT_CAPACITY * 3], prompt[PLATFORM_TEXT_CAPACITY * 3];
    char accept[PLATFORM_TEXT_CAPACITY * 3], decline[PLATFORM_TEXT_CAPACITY * 3];
    GtkConvertText(page->title, false, title, sizeof title);
    GtkConvertText(page->prompt, false, prompt, sizeof prompt);
    GtkConvertText(page->accept, true, accept, sizeof accept);
    GtkConvertText(page->decline, true, decline, sizeof decline);
    GtkWidget *dialog = gtk->gtk_dialog_new_with_buttons(title, nullptr, GTK_DIALOG_MODAL, decline,
                                                         GTK_RESPONSE_REJECT, accept, GTK_RESPONSE_ACCEPT,
                                                         static_cast<const char *>(nullptr));
    gtk->gtk_window_set_role(dialog, "license");
    gtk->gtk_window_set_default_size(dialog, kWidth, kHeight);
    gtk->gtk_window_set_position(dialog, GTK_WIN_POS_CENTER);
    if (GdkPixbuf *icon = GtkProgramIcon()) gtk->gtk_window_set_icon(dialog, icon);
    GtkWidget *content = gtk->gtk_dialog_get_content_area(dialog);
    gtk->gtk_container_set_border_width(content, kBorder);
    GtkWidget *question = gtk->gtk_label_new(prompt);
    gtk->gtk_label_set_xalign(question, 0.0f);
    gtk->gtk_label_set_line_wrap(question, 1);
    GtkWidget *scrolled = gtk->gtk_scrolled_window_new(nullptr, nullptr);
    gtk->gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk->gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
    // A scroll bar that stays: the text is longer than the window shows.
    gtk->gtk_scrolled_window_set_overlay_scrolling(scrolled, 0);
    GtkWidget *text = gtk->gtk_text_view_new();
    gtk->gtk_text_view_set_editable(text, 0);
    gtk->gtk_text_view_set_cursor_visible(text, 0);
    gtk->gtk_text_view_set_wrap_mode(text, GTK_WRAP_WORD_CHAR);
    gtk->gtk_text_view_set_left_margin(text, kTextMargin);
    gtk->gtk_text_view_set_right_margin(text, kTextMargin);
    // The license is UTF-8 as stored (`cabin sfx` took nothing else); the
    // view takes it as it is.
    gtk->gtk_text_buffer_set_text(gtk->gtk_text_view_get_buffer(text), page->text, static_cast<int>(page->length));
    gtk->gtk_container_add(scrolled, text);
    gtk->gtk_box_pack_start(content, question, 0, 0, kBorder / 2);
    gtk->gtk_box_pack_start(content, scrolled, 1, 1, 0);
    gtk->gtk_widget_show_all(dialog);
    // The text has the focus: arrows and page keys scroll it.
    gtk->gtk_widget_grab_focus(text);
    int answer = GtkRunDialog(dialog, GTK_RESPONSE_REJECT);
    gtk->gtk_widget_destroy(dialog);
    GtkFlushEvents();
    return answer == GTK_RESPONSE_ACCEPT ? IDOK : IDCANCEL;
}
