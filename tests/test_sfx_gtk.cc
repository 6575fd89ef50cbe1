// The GTK front-end in this process, on a private X server: both dialogs in
// every language are laid out, drawn into PNG screenshots in the build tree
// (gtk-screenshots/), and measured: the picture is not blank, the window
// has the template's size in pixels, every control sits at its box, and no
// text is cut off at the dialog font.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/platform/frontend.h"
#include "app/frontend/gtk/gtk_internal.h"
#include "resources/builtin.h"
#include "tests/support/xvfb.h"

namespace {

// Directory for the PNG screenshots under the build tree; SetUpTestSuite creates it with mkdir,
// and the return value is ignored, so a directory left by an earlier run is simply reused.
const std::string kShots = std::string(CABIN_BINARY_DIR) + "/gtk-screenshots";
// Private message that ShotProc posts to itself from WM_INITDIALOG, so the capture runs from the
// modal loop after initialisation has returned, not inside it.
constexpr UINT kShoot = WM_USER + 70;
// Near accepts a difference of up to kSlack either way: 100 against 102 passes, 100 against 103
// fails.
constexpr int kSlack = 2;   // pixels of rounding allowed

// One X server for the whole suite, started in SetUpTestSuite and stopped in TearDownTestSuite.
XvfbServer g_server;

// What the dialog procedure found once the window was on the screen.
struct Shot {
    // Both the screenshot's file name and the prefix of every fault message, e.g. "progress-de".
    std::string name;
    bool drawn = false;
    double inkShare = 0;   // share of pixels unlike the top-left one
    int width = 0, height = 0;
    // The base units the view converted the template with, copied from view->base so the test can
    // bound them against the font's own.
    GtkBaseUnits base = {0, 0};
    // One message per misplaced or cut-off control; the test turns each into its own failure.
    std::vector<std::string> faults;
};
// Points at the test's Shot on the stack; it is set before each DialogBoxParamA and written
// through by TakeShot, so it is only valid during that one dialog run.
Shot *g_shot;

// Formats an allocation as "x,y WxH", e.g. "4,8 60x14", for fault messages.
std::string Box(const GtkAllocation &a) {
    return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height);
}

// Symmetric tolerance test; both differences must be at most kSlack.
bool Near(int a, int b) { return a - b <= kSlack && b - a <= kSlack; }

// Every control at its box, every text within it.
void Measure(PlatformDialog *dialog, GtkDialogView *view, Shot *shot) {
    const GtkApi *gtk = Gtk();
    // Controls and view->widgets share the index i; a control with no widget is skipped rather
    // than reported.
    for (int i = 0; i < dialog->controlCount; i++) {
        const PlatformControl &control = dialog->controls[i];
        GtkWidget *widget = view->widgets[i];
        if (!widget) continue;
        std::string where = shot->name + " control " + std::to_string(i) + " \"" + control.text + "\"";
        // The expected pixel box is the template box converted with the same base units the view
        // used, so only placement, not the conversion, is tested here.
        GtkAllocation box, want = {GtkUnitsToPixelsX(control.x, view->base), GtkUnitsToPixelsY(control.y, view->base),
                                   GtkUnitsToPixelsX(control.cx, view->base), GtkUnitsToPixelsY(control.cy, view->base)};
        gtk->gtk_widget_get_allocation(widget, &box);
        if (!Near(box.x, want.x) || !Near(box.y, want.y) || !Near(box.width, want.width) ||
            !Near(box.height, want.height))
            shot->faults.push_back(where + ": at " + Box(box) + ", template box " + Box(want));
        // Only buttons (through their child label) and statics carry measurable text; other
        // classes get no text check, only the size check below.
        GtkWidget *text = control.controlClass == PLATFORM_CONTROL_BUTTON ? gtk->gtk_bin_get_child(widget)
                          : control.controlClass == PLATFORM_CONTROL_STATIC ? widget
                                                                            : nullptr;
        if (text) {
            // The text measured at the label's own font against the room it
            // was given.
            GtkAllocation room;
            gtk->gtk_widget_get_allocation(text, &room);
            PangoLayout *layout = gtk->gtk_widget_create_pango_layout(text, gtk->gtk_label_get_text(text));
            // A control taller than 8 template units is treated as multi-line: its layout wraps at
            // the room's width, while a single line gets width -1 (unlimited) so its full length
            // is measured.
            bool wraps = control.cy > 8;
            gtk->pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
            gtk->pango_layout_set_width(layout, wraps ? room.width * PANGO_SCALE : -1);
            int width = 0, height = 0;
            gtk->pango_layout_get_pixel_size(layout, &width, &height);
            // The layout is created by the call above, so it is released here once its size is
            // known.
            gtk->g_object_unref(layout);
            if (width > room.width || height > room.height)
                shot->faults.push_back(where + ": needs " + std::to_string(width) + "x" + std::to_string(height) +
                                       ", has " + Box(room));
        }
        // The widget itself (padding and border included) within its box.
        int minimum = 0, natural = 0, minHeight = 0, naturalHeight = 0;
        // The widget's minimum width, and minimum height at the template width, must fit the
        // template box within kSlack; this catches padding and borders that the text check cannot
        // see.
        gtk->gtk_widget_get_preferred_width(widget, &minimum, &natural);
        gtk->gtk_widget_get_preferred_height_for_width(widget, want.width, &minHeight, &naturalHeight);
        if (minimum > want.width + kSlack || minHeight > want.height + kSlack)
            shot->faults.push_back(where + ": needs at least " + std::to_string(minimum) + "x" +
                                   std::to_string(minHeight));
    }
}

// Draws a window into gtk-screenshots/NAME.png; false when it could not be
// written. `inkShare` is the share of pixels unlike the top-left one.
bool Screenshot(GtkWidget *window, const std::string &name, double *inkShare) {
    const GtkApi *gtk = Gtk();
    GtkAllocation size;
    gtk->gtk_widget_get_allocation(window, &size);
    // The surface has the window's allocated size, so the PNG matches what the size checks
    // compare.
    cairo_surface_t *surface = gtk->cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    cairo_t *cr = gtk->cairo_create(surface);
    gtk->gtk_widget_draw(window, cr);
    gtk->cairo_destroy(cr);
    // Flushing makes the drawing visible in the surface's memory before the pixels are read
    // directly.
    gtk->cairo_surface_flush(surface);
    const uint8_t *pixels = gtk->cairo_image_surface_get_data(surface);
    int stride = gtk->cairo_image_surface_get_stride(surface);
    long differing = 0;
    // The top-left pixel stands for the background; every pixel that differs counts as ink.
    uint32_t corner = *reinterpret_cast<const uint32_t *>(pixels);
    for (int y = 0; y < size.height; y++)
        for (int x = 0; x < size.width; x++)
            differing += *reinterpret_cast<const uint32_t *>(pixels + y * stride + x * 4) != corner;
    *inkShare = double(differing) / (double(size.width) * size.height);
    // cairo_surface_write_to_png returns CAIRO_STATUS_SUCCESS, which is 0, when the file was
    // written.
    bool written = gtk->cairo_surface_write_to_png(surface, (kShots + "/" + name + ".png").c_str()) == 0;
    gtk->cairo_surface_destroy(surface);
    return written;
}

void TakeShot(PlatformDialog *dialog) {
    const GtkApi *gtk = Gtk();
    GtkDialogView *view = static_cast<GtkDialogView *>(dialog->frontEndData);
    Shot *shot = g_shot;
    GtkAllocation window;
    gtk->gtk_widget_get_allocation(view->window, &window);
    shot->width = window.width;
    shot->height = window.height;
    shot->base = view->base;
    // The screenshot is taken before Measure so that a drawing failure and layout faults are
    // reported independently.
    shot->drawn = Screenshot(view->window, shot->name, &shot->inkShare);
    Measure(dialog, view, shot);
}

// Waits in the front-end until the dialog's window is on the screen.
GtkDialogView *WaitUntilShown(HWND window) {
    // The code treats the dialog handle as the PlatformDialog pointer itself, and reaches the GTK
    // view through frontEndData.
    PlatformDialog *dialog = reinterpret_cast<PlatformDialog *>(window);
    GtkDialogView *view = static_cast<GtkDialogView *>(dialog->frontEndData);
    // Drawn once: laid out, so that it can be drawn again into a picture.
    static int s_painted;
    s_painted = 0;
    auto painted = [](GtkWidget *, cairo_t *, void *) -> gboolean {
        s_painted = 1;
        // Returning 0 lets GTK's own drawing proceed after the flag is set.
        return 0;
    };
    GtkConnect(view->window, "draw", +painted, nullptr);
    // Runs at most 500 rounds of dialogWait(dialog, -1, 10) until the view is visible, mapped and
    // drawn once; after the last round the view is returned even if the condition never held.
    for (int i = 0; i < 500 && !(view->visible && Gtk()->gtk_widget_get_mapped(view->window) && s_painted); i++)
        GtkFrontEnd()->dialogWait(dialog, -1, 10);
    return view;
}

INT_PTR ShotProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        // Only dialogs whose template has an animation control start it, so the screenshot shows
        // it running.
        if (HWND animation = GetDlgItem(window, IDC_ANIMATION)) {
            SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDR_PROGRESS_AVI)));
            SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
        }
        // Range 0..4 at position 1, so the bar is drawn partly filled rather than empty.
        SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 4));
        SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETPOS, 1, 0);
        SetDlgItemTextA(window, IDC_TARGET_EDIT, "/tmp/");
        SetWindowPos(window, nullptr, 32, 32, 0, 0, 5);
        // Posting rather than acting now lets WM_INITDIALOG return and the window be shown before
        // the capture.
        PostMessageA(window, kShoot, 0, 0);
        return TRUE;
    }
    if (message == kShoot) {
        PlatformDialog *dialog = reinterpret_cast<PlatformDialog *>(window);
        // The modal loop handles posted messages before it waits.
        WaitUntilShown(window);
        // Pending GTK events are handled so allocations are current when they are measured.
        GtkFlushEvents();
        TakeShot(dialog);
        // The test asserts this 1 as DialogBoxParamA's result, which proves the capture path ran.
        EndDialog(window, 1);
        return TRUE;
    }
    return FALSE;
}

class SfxGtk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // On a missing or failing Xvfb this returns early with started_ still false; SetUp then
        // skips or fails each test.
        if (!XvfbInstalled() || !XvfbStart(&g_server)) return;
        setenv("DISPLAY", g_server.display.c_str(), 1);
        // Without a Wayland display GTK has only the X display set above to connect to.
        unsetenv("WAYLAND_DISPLAY");
        started_ = GtkStart() != nullptr;
        mkdir(kShots.c_str(), 0755);
    }
    static void TearDownTestSuite() { XvfbStop(&g_server); }
    void SetUp() override {
        if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(started_) << "GTK did not start on " << g_server.display;
        // The GTK front-end is installed per test and removed in TearDown, together with resetting
        // the thread locale to 0.
        PlatformSetFrontEnd(GtkFrontEnd());
    }
    void TearDown() override {
        PlatformSetFrontEnd(nullptr);
        SetThreadLocale(0);
    }
    static bool started_;
};
bool SfxGtk::started_ = false;

// Short tags for screenshot file names; any unlisted language gets "xx".
const char *LanguageName(uint16_t language) {
    switch (language) {
    case 0x000A: return "es";
    case 0x0406: return "da";
    case 0x0407: return "de";
    case 0x0409: return "en";
    case 0x040B: return "fi";
    case 0x040C: return "fr";
    case 0x0410: return "it";
    case 0x0413: return "nl";
    case 0x0414: return "nb";
    default: return "xx";
    }
}

// l indexes kBuiltinLanguages and both builtin template arrays in parallel, so the template
// compared is the one for the locale set below.
TEST_F(SfxGtk, BothDialogsInEveryLanguageFitTheirTemplates) {
    GtkBaseUnits font = GtkFontBaseUnits();
    for (int l = 0; l < RES_LANGUAGE_COUNT; l++) {
        uint16_t language = kBuiltinLanguages[l];
        for (int id : {IDD_PROGRESS, IDD_TARGET_DIR}) {
            Shot shot;
            shot.name = std::string(id == IDD_PROGRESS ? "progress-" : "target-") + LanguageName(language);
            g_shot = &shot;
            SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
            ASSERT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, ShotProc, 0), 1) << shot.name;
            const ResDialogTemplate &dialog =
                (id == IDD_PROGRESS ? kBuiltinProgressDialogs : kBuiltinTargetDialogs)[l];
            // Set after the ASSERT, so it only annotates the measurement checks.
            SCOPED_TRACE(shot.name);
            EXPECT_TRUE(shot.drawn);
            EXPECT_GT(shot.inkShare, 0.01) << "blank";
            // The conversion only ever widens the font's own.
            EXPECT_GE(shot.base.baseX, font.baseX);
            EXPECT_GE(shot.base.baseY, font.baseY);
            // Upper bound of 1.5 times the font's unit, using integer arithmetic: a baseX of 8
            // allows 8 to 12, one of 7 allows 7 to 10.
            EXPECT_LE(shot.base.baseX, font.baseX * 3 / 2);
            EXPECT_TRUE(Near(shot.width, GtkUnitsToPixelsX(dialog.cx, shot.base))) << shot.width;
            EXPECT_TRUE(Near(shot.height, GtkUnitsToPixelsY(dialog.cy, shot.base))) << shot.height;
            for (const std::string &fault : shot.faults) ADD_FAILURE() << fault;
        }
    }
}

TEST_F(SfxGtk, CloseBoxReachesTheProcedureAsCloseThenCancel) {
    // Static so that the captureless lambda below can record into it; it is cleared first because
    // it outlives the test.
    static std::vector<std::string> s_seen;
    s_seen.clear();
    auto proc = [](HWND window, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            PostMessageA(window, kShoot, 0, 0);
            return TRUE;
        }
        if (message == kShoot) {
            // Closing the window as the close box would, once it is actually shown.
            Gtk()->gtk_window_close(WaitUntilShown(window)->window);
            return TRUE;
        }
        if (message == WM_CLOSE) {
            s_seen.push_back("close");
            // After FALSE for WM_CLOSE the expected sequence continues with WM_COMMAND IDCANCEL
            // (2), as checked below.
            return FALSE;   // left to the default handling
        }
        if (message == WM_COMMAND) {
            s_seen.push_back("command " + std::to_string(LOWORD(wParam)));
            // The value 7 proves that the dialog ended in this branch and not some other way.
            if (LOWORD(wParam) == IDCANCEL) EndDialog(window, 7);
            return TRUE;
        }
        return FALSE;
    };
    SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT));
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_TARGET_DIR), nullptr, proc, 0), 7);
    EXPECT_EQ(s_seen, (std::vector<std::string>{"close", "command 2"}));
}

// The error box a dialog raises: drawn into a screenshot once it is on
// the screen, then answered with OK.
struct BoxCheck {
    // The dialog's window, and the window the error box is transient for; the test expects them to
    // be equal.
    GtkWidget *owner;
    GtkWidget *ownedBy;
    bool drawn;
    double inkShare;
};
BoxCheck g_box;

// GLib timeout callback: returning 1 keeps the timer running, 0 removes it.
int CaptureBox(void *) {
    const GtkApi *gtk = Gtk();
    GtkWidget *box = nullptr;
    GList *windows = gtk->gtk_window_list_toplevels();
    for (GList *cell = windows; cell; cell = cell->next) {
        GtkWidget *window = static_cast<GtkWidget *>(cell->data);
        // The last mapped toplevel other than the owning dialog is taken as the error box.
        if (window != g_box.owner && gtk->gtk_widget_get_mapped(window)) box = window;
    }
    gtk->g_list_free(windows);
    if (!box) return 1;   // not yet: try again
    // Drawn once (laid out) before it is drawn into a picture.
    static GtkWidget *s_hooked;
    static int s_painted;
    // The draw handler is connected only once per box; queue_draw then forces the first draw that
    // sets s_painted.
    if (s_hooked != box) {
        s_hooked = box;
        s_painted = 0;
        auto painted = [](GtkWidget *, cairo_t *, void *) -> gboolean {
            s_painted = 1;
            return 0;
        };
        GtkConnect(box, "draw", +painted, nullptr);
        gtk->gtk_widget_queue_draw(box);
    }
    if (!s_painted) return 1;
    g_box.ownedBy = gtk->gtk_window_get_transient_for(box);
    g_box.drawn = Screenshot(box, "message-de", &g_box.inkShare);
    // Answering OK ends MessageBoxA, whose result the procedure passes to EndDialog, so
    // DialogBoxParamA returns IDOK.
    gtk->gtk_dialog_response(box, GTK_RESPONSE_OK);
    return 0;
}

TEST_F(SfxGtk, ErrorBoxIsOwnedByTheDialogThatRaisedIt) {
    g_box = {};
    auto proc = [](HWND window, UINT message, WPARAM, LPARAM) -> INT_PTR {
        if (message == WM_INITDIALOG) {
            PostMessageA(window, kShoot, 0, 0);
            return TRUE;
        }
        if (message != kShoot) return FALSE;
        g_box.owner = WaitUntilShown(window)->window;
        // The timer is installed before MessageBoxA because that call blocks until the box is
        // answered, and CaptureBox runs from inside its loop.
        Gtk()->g_timeout_add(20, CaptureBox, nullptr);
        EndDialog(window, MessageBoxA(window, "Das Dekomprieren der Dateien ist fehlgeschlagen!", nullptr,
                                      MB_ICONERROR));
        return TRUE;
    };
    SetThreadLocale(MAKELCID(0x0407, SORT_DEFAULT));
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, proc, 0), IDOK);
    EXPECT_EQ(g_box.ownedBy, g_box.owner);
    EXPECT_TRUE(g_box.drawn);
    EXPECT_GT(g_box.inkShare, 0.01);
}

// The license page: drawn into a screenshot once it is on the screen,
// then answered as a click would.
struct PageCheck {
    // The GTK response that CapturePage sends once the page has been drawn.
    int response;
    bool drawn;
    double inkShare;
    std::string title;
    int width, height;
};
PageCheck g_page;

int CapturePage(void *) {
    const GtkApi *gtk = Gtk();
    GtkWidget *page = nullptr;
    GList *windows = gtk->gtk_window_list_toplevels();
    for (GList *cell = windows; cell; cell = cell->next)
        if (gtk->gtk_widget_get_mapped(static_cast<GtkWidget *>(cell->data))) page = static_cast<GtkWidget *>(cell->data);
    gtk->g_list_free(windows);
    if (!page) return 1;   // not yet: try again
    static GtkWidget *s_hooked;
    static int s_painted;
    if (s_hooked != page) {
        s_hooked = page;
        s_painted = 0;
        auto painted = [](GtkWidget *, cairo_t *, void *) -> gboolean {
            s_painted = 1;
            return 0;
        };
        GtkConnect(page, "draw", +painted, nullptr);
        gtk->gtk_widget_queue_draw(page);
    }
    if (!s_painted) return 1;
    g_page.title = gtk->gtk_window_get_title(page);
    GtkAllocation size;
    gtk->gtk_widget_get_allocation(page, &size);
    g_page.width = size.width;
    g_page.height = size.height;
    g_page.drawn = Screenshot(page, "license-en", &g_page.inkShare);
    gtk->gtk_dialog_response(page, g_page.response);
    return 0;
}

TEST_F(SfxGtk, LicensePageShowsTheTextAndOnlyAcceptAccepts) {
    std::string text;
    // Sixty lines, so the text is long enough to need scrolling on the page.
    for (int i = 1; i <= 60; i++)
        text += "\xC2\xA7 " + std::to_string(i) + ". The Product may be used by anybody who accepts these terms.\n";
    // The title is given as the single byte \xF6 and expected back as the two UTF-8 bytes
    // \xC3\xB6, so the page converts its texts.
    const SfxLicensePage page = {"Pr\xF6" "duct 7", "Please read the following license agreement. Do you accept "
                                 "all of its terms?", "&Accept", "&Decline", "", text.data(), text.size()};
    struct Case {
        int response;
        int answer;
    } cases[] = {{GTK_RESPONSE_ACCEPT, IDOK}, {GTK_RESPONSE_REJECT, IDCANCEL}, {-4 /* the close box */, IDCANCEL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.response);
        g_page = {c.response, false, 0, "", 0, 0};
        // Installed before licensePage, which blocks until CapturePage answers from within its
        // loop.
        Gtk()->g_timeout_add(20, CapturePage, nullptr);
        EXPECT_EQ(GtkFrontEnd()->licensePage(&page, -1), c.answer);
        EXPECT_EQ(g_page.title, "Pr\xC3\xB6" "duct 7");
        EXPECT_TRUE(g_page.drawn);
        EXPECT_GT(g_page.inkShare, 0.05);
        EXPECT_GE(g_page.width, 400);
        EXPECT_GE(g_page.height, 300);
    }
}

// Titles of the visible windows of this process.
std::vector<std::string> VisibleTitles() {
    const GtkApi *gtk = Gtk();
    std::vector<std::string> titles;
    GList *windows = gtk->gtk_window_list_toplevels();
    for (GList *cell = windows; cell; cell = cell->next) {
        GtkWidget *window = static_cast<GtkWidget *>(cell->data);
        const char *title = gtk->gtk_window_get_title(window);
        // Unmapped or untitled windows are left out.
        if (gtk->gtk_widget_get_mapped(window) && title) titles.push_back(title);
    }
    gtk->g_list_free(windows);
    return titles;
}

TEST_F(SfxGtk, DeleteProgressWindowOnlyWhileTheDeletionLasts) {
    const std::vector<std::string> title = {"L\xC3\xB6sche Tempor\xC3\xA4rdateien ..."};
    // Visibility is switched by the second argument: 1 shows the window, 0 hides it; the Latin-1
    // title must appear as UTF-8.
    GtkFrontEnd()->operationProgress("L\xF6sche Tempor\xE4rdateien ...", 1);
    EXPECT_EQ(VisibleTitles(), title);
    GtkFrontEnd()->operationProgress("L\xF6sche Tempor\xE4rdateien ...", 0);
    EXPECT_EQ(VisibleTitles(), std::vector<std::string>{});
}

TEST(SfxGtkText, ResourceTextsBecomeUtf8WithToolkitMnemonics) {
    struct Case {
        const char *text;
        bool mnemonics;
        const char *expected;
    } cases[] = {
        {"&Browse...", true, "_Browse..."},
        {"Ziel&verzeichnis:", true, "Ziel_verzeichnis:"},
        {"R&&D", true, "R&D"},
        {"snake_case &x", true, "snake__case _x"},
        {"snake_case &x", false, "snake_case x"},
        {"trailing &", true, "trailing "},
        {"D\xE9\x63ompression ...", false, "D\xC3\xA9\x63ompression ..."},
        {"&M\xE5lkatalog:", true, "_M\xC3\xA5lkatalog:"},
    };
    for (const Case &c : cases) {
        char out[128];
        GtkConvertText(c.text, c.mnemonics, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.text;
    }
    // Cut to the buffer between characters, never inside one.
    char small[6];
    // Six bytes hold "ab", one two-byte character and the terminator (5 bytes); the second
    // character would need 7, so it is dropped whole.
    GtkConvertText("ab\xE4\xE4", false, small, sizeof small);
    EXPECT_STREQ(small, "ab\xC3\xA4");
}

}  // namespace
