// The terminal front-end driven through a pseudo-terminal: keys become the
// dialogs' commands and edits, the folder picker yields a path or nothing,
// message boxes wait for Enter, outside text cannot steer the terminal, and
// the terminal's settings come back after a dialog, at exit and on a crash.
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/frontend/frontends.h"
#include "app/frontend/terminal/terminal_internal.h"
#include "resources/resources.h"

// ---------------------------------------------------------------------------
// The layer's side of the seam, recorded: commands and the close box. IDOK
// and IDCANCEL end the dialog, as both dialog procedures do (the progress
// dialog's Cancel is recorded all the same).

namespace {

// Stored in g_commands in place of a command id whenever PlatformDialogClose runs, so one vector
// shows the close box beside IDOK, IDCANCEL and IDC_BROWSE in the order they came.
constexpr int kClose = -1;
// Every id given to PlatformDialogCommand, plus kClose for each close, in call order. SetUp clears
// it, and so does each table-driven case that checks a fresh sequence.
std::vector<int> g_commands;
// Runs in step with g_commands, one entry per index. Each entry is the IDC_TARGET_EDIT text when
// that command arrived. It is empty for a close or when the dialog has no such edit.
std::vector<std::string> g_textAtCommand;
// A hook that plays the dialog procedure's part, for example running the folder picker on
// IDC_BROWSE. It runs before the end decision and the redraw, so whatever it writes into a control
// is drawn straight away.
std::function<void(PlatformDialog *, int)> g_onCommand;
// When false, IDCANCEL and the close box are still recorded but leave the dialog running, the way
// a progress dialog waits for its worker. SetUp sets it back to true before every test.
bool g_cancelEnds = true;

}  // namespace

// The steps run in a fixed order: record, then hook, then decide the end, then redraw. A dialog
// that stays open is redrawn through dialogUpdate, so a path the hook put into the field is shown
// before the next key.
void PlatformDialogCommand(PlatformDialog *dialog, int id) {
    g_commands.push_back(id);
    PlatformControl *edit = TerminalFindControl(dialog, IDC_TARGET_EDIT);
    // The text is copied at this moment because keys after the command can still change the field.
    // Tests compare against this copy, not only against the final field.
    g_textAtCommand.push_back(edit ? edit->text : "");
    if (g_onCommand) g_onCommand(dialog, id);
    if (id == IDOK || (id == IDCANCEL && g_cancelEnds)) dialog->ended = 1;
    if (!dialog->ended) PlatformTerminalFrontEnd()->dialogUpdate(dialog);
}

// The close box is recorded with empty text and ends the dialog only while g_cancelEnds is true,
// the same rule IDCANCEL follows.
void PlatformDialogClose(PlatformDialog *dialog) {
    g_commands.push_back(kClose);
    g_textAtCommand.push_back("");
    if (g_cancelEnds) dialog->ended = 1;
}

namespace {

using Clock = std::chrono::steady_clock;

// A linear scan that returns the first record matching type and id, or nullptr. When typeName is
// given it must be equal, and records without a name are skipped. A language of 0 accepts any
// language. For example, (RES_TYPE_NAMED, IDR_PROGRESS_AVI, 0, "AVI") takes the first record of
// that id whose type name is "AVI".
const ResourceRecord *FindResource(uint16_t type, uint16_t id, uint16_t language, const char *typeName = nullptr) {
    size_t count = 0;
    const ResourceRecord *table = BuiltinResources(&count);
    for (size_t i = 0; i < count; i++) {
        const ResourceRecord &record = table[i];
        if (record.type != type || record.id != id) continue;
        if (typeName && (!record.typeName || std::strcmp(record.typeName, typeName))) continue;
        if (language && record.language != language) continue;
        return &record;
    }
    return nullptr;
}

// Class names are compared without regard to case. Any name not listed here becomes
// PLATFORM_CONTROL_OTHER.
PlatformControlClass ClassOf(const char *name) {
    if (!strcasecmp(name, "button")) return PLATFORM_CONTROL_BUTTON;
    if (!strcasecmp(name, "static")) return PLATFORM_CONTROL_STATIC;
    if (!strcasecmp(name, "edit")) return PLATFORM_CONTROL_EDIT;
    if (!strcasecmp(name, "msctls_progress32")) return PLATFORM_CONTROL_PROGRESS;
    if (!strcasecmp(name, "SysAnimate32")) return PLATFORM_CONTROL_ANIMATION;
    return PLATFORM_CONTROL_OTHER;
}

// A dialog record as the layer builds it from the compiled-in template.
void BuildDialog(PlatformDialog *dialog, int templateId, uint16_t language) {
    // Zeroing first gives ended, controlCount, rangeMin, position and every field not set below a
    // value of 0. Callers pass an uninitialised stack PlatformDialog.
    std::memset(dialog, 0, sizeof *dialog);
    const ResourceRecord *record = FindResource(RES_TYPE_DIALOG, static_cast<uint16_t>(templateId), language);
    // In a void helper, ASSERT_NE only returns from BuildDialog, leaving the record zeroed. The
    // failure is still recorded on the running test.
    ASSERT_NE(record, nullptr);
    const ResDialogTemplate *dialogTemplate = static_cast<const ResDialogTemplate *>(record->data);
    dialog->window = {0x57494E44, PLATFORM_WINDOW_DIALOG};
    dialog->templateId = templateId;
    dialog->language = language;
    dialog->dialogTemplate = dialogTemplate;
    // "%s" through snprintf copies the title cut to the buffer and always terminated.
    std::snprintf(dialog->title, sizeof dialog->title, "%s", dialogTemplate->title);
    dialog->cx = dialogTemplate->cx;
    dialog->cy = dialogTemplate->cy;
    // Template controls past PLATFORM_MAX_CONTROLS are dropped, so controlCount never runs past
    // the array.
    for (unsigned i = 0; i < dialogTemplate->controlCount && i < PLATFORM_MAX_CONTROLS; i++) {
        const ResDialogControl &from = dialogTemplate->controls[i];
        PlatformControl &control = dialog->controls[dialog->controlCount++];
        control.window = {0x57494E44, PLATFORM_WINDOW_CONTROL};
        control.dialog = dialog;
        control.id = from.id;
        control.controlClass = ClassOf(from.className);
        control.style = from.style;
        // Defaults give a 0..100 range (rangeMin is zero from the memset) with a step of 10.
        // Progress tests overwrite the range, for example 0..8.
        control.rangeMax = 100;
        control.step = 10;
        // Progress bars and animations keep empty text. Every other control copies its template
        // text, and a null text becomes empty.
        if (control.controlClass != PLATFORM_CONTROL_PROGRESS && control.controlClass != PLATFORM_CONTROL_ANIMATION)
            std::snprintf(control.text, sizeof control.text, "%s", from.text ? from.text : "");
    }
}

// Only the input, output and local flags and the VMIN and VTIME slots are compared, which are the
// settings raw mode changes. Speeds and other control characters are ignored.
bool SameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A pseudo-terminal whose slave side is the front-end's terminal; all it
// draws is collected from the master side by a thread.
class TerminalFrontEndTest : public ::testing::Test {
protected:
    // The fixture uses a pseudo-terminal: the front-end reads and writes the slave side, and a
    // reader thread collects everything drawn from the master side into output_. SetUp sets a
    // UTF-8 character locale so multi-byte input counts as characters, and removes COLORTERM so
    // the drawn colours do not hinge on the calling environment.
    void SetUp() override {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        unsetenv("COLORTERM");
        // The winsize fields run rows, columns: 24 by 80. Tests that need another size change it
        // through the master with TIOCSWINSZ.
        struct winsize size = {24, 80, 0, 0};
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        // original_ is read before the front-end touches the terminal. Every restore check
        // compares against it.
        ASSERT_EQ(tcgetattr(slave_, &original_), 0);
        // The same slave descriptor serves as the front-end's input and output.
        TerminalUseDescriptors(slave_, slave_);
        g_commands.clear();
        g_textAtCommand.clear();
        g_onCommand = nullptr;
        g_cancelEnds = true;
        // The reader starts last, after the globals have been reset.
        reader_ = std::thread([this] { Drain(); });
    }

    void TearDown() override {
        // The restore runs first, while the slave is still open, so the saved settings reach a
        // live terminal. Only then are the descriptors closed and the reader joined. The reader
        // notices stop_ within its 20 ms poll, or sees a failed read.
        TerminalRestoreNow();
        stop_ = true;
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
        if (reader_.joinable()) reader_.join();
        g_onCommand = nullptr;
    }

    // The other end goes away.
    void HangUp() {
        // The reader is stopped and joined before the master closes, so Drain never polls a closed
        // descriptor. Setting master_ to -1 marks the hang-up, and tests test that mark before
        // calling Reopen.
        stop_ = true;
        reader_.join();
        close(master_);
        master_ = -1;
    }

    // A fresh terminal after a hang-up.
    void Reopen() {
        // This is only called after HangUp has joined the reader. Assigning a new std::thread to a
        // still-joinable reader_ would terminate the program.
        if (slave_ >= 0) close(slave_);
        struct winsize size = {24, 80, 0, 0};
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        TerminalUseDescriptors(slave_, slave_);
        stop_ = false;
        reader_ = std::thread([this] { Drain(); });
    }

    // The 20 ms poll timeout bounds how long a stop takes to be noticed. A read of zero or an
    // error, as after a hang-up, ends the thread. Appending under mutex_ keeps Output's copy
    // consistent.
    void Drain() {
        char buffer[4096];
        while (!stop_) {
            struct pollfd fd = {master_, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buffer, static_cast<size_t>(got));
        }
    }

    void Type(const std::string &keys) {
        // Bytes written to the master arrive on the slave as typed input. A short write fails the
        // test at once.
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    std::string Output() {
        // This returns a copy, so checks look at a snapshot while the reader goes on appending.
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }

    // Waits (at most two seconds) until the output satisfies `check`.
    bool WaitUntil(const std::function<bool(const std::string &)> &check) {
        // The check runs every 5 ms and the first success returns true. The output only grows
        // unless a test clears it, so a match can come from an earlier drawing.
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            if (check(Output())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool WaitForOutput(const std::string &text) {
        // The text may appear anywhere in everything drawn so far.
        return WaitUntil([&](const std::string &output) { return output.find(text) != std::string::npos; });
    }

    // `text` after the last `mark`.
    bool WaitForOutputAfter(const std::string &mark, const std::string &text) {
        return WaitUntil([&](const std::string &output) {
            size_t at = output.rfind(mark);
            return at != std::string::npos && output.find(text, at) != std::string::npos;
        });
    }

    // The modal loop, as the layer runs it, until the dialog ends or two
    // seconds pass.
    void Run(PlatformDialog *dialog, int wakeFd = -1) {
        // Each dialogWait with a 20 ms timeout handles pending keys, and those can reach
        // PlatformDialogCommand and set ended. The two-second deadline keeps a dialog that never
        // ends from hanging the test.
        const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!dialog->ended && Clock::now() < deadline) frontEnd->dialogWait(dialog, wakeFd, 20);
    }

    // Shows the dialog, types `keys`, runs it until it ends, takes it down.
    void RunDialog(PlatformDialog *dialog, const std::string &keys) {
        // The dialog is created and drawn before the keys are typed. The keys then wait in the
        // pseudo-terminal until Run's dialogWait reads them. dialogDestroy then takes the screen
        // down.
        const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
        ASSERT_EQ(frontEnd->dialogCreate(dialog), 1);
        frontEnd->dialogUpdate(dialog);
        Type(keys);
        Run(dialog);
        frontEnd->dialogDestroy(dialog);
    }

    int master_ = -1, slave_ = -1;
    termios original_{};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string output_;
};

TEST(TerminalKeys, DecodesSequencesAndKeepsCharactersWhole) {
    // Each case gives the bytes, the expected key code, how many bytes are used and the key's
    // text. With the third argument false, a multi-byte character uses only its own bytes:
    // "\xc3\xa9x" uses 2 and leaves 'x' for the next call. Control keys carry their letter, so
    // byte 2 gives "b". Two escapes in a row give a lone Escape of one byte.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    struct Case {
        std::string bytes;
        TerminalKeyCode code;
        size_t used;
        std::string text;
    };
    const Case cases[] = {
        {"a", TERMINAL_KEY_TEXT, 1, "a"},
        {"\xc3\xa9x", TERMINAL_KEY_TEXT, 2, "\xc3\xa9"},
        {"\xe2\x82\xac", TERMINAL_KEY_TEXT, 3, "\xe2\x82\xac"},
        {"\xff", TERMINAL_KEY_TEXT, 1, "\xff"},           // a stray byte stays a byte
        {"\r\n", TERMINAL_KEY_ENTER, 2, ""},
        {"\n", TERMINAL_KEY_ENTER, 1, ""},
        {"\x7f", TERMINAL_KEY_BACKSPACE, 1, ""},
        {"\x08", TERMINAL_KEY_BACKSPACE, 1, ""},
        {"\x02", TERMINAL_KEY_CONTROL, 1, "b"},
        {"\x03", TERMINAL_KEY_CONTROL, 1, "c"},
        {"\x1b[D", TERMINAL_KEY_LEFT, 3, ""},
        {"\x1bOC", TERMINAL_KEY_RIGHT, 3, ""},
        {"\x1b[1;5D", TERMINAL_KEY_LEFT, 6, ""},
        {"\x1b[H", TERMINAL_KEY_HOME, 3, ""},
        {"\x1b[1~", TERMINAL_KEY_HOME, 4, ""},
        {"\x1b[7~", TERMINAL_KEY_HOME, 4, ""},
        {"\x1b[F", TERMINAL_KEY_END, 3, ""},
        {"\x1b[4~", TERMINAL_KEY_END, 4, ""},
        {"\x1b[3~", TERMINAL_KEY_DELETE, 4, ""},
        {"\x1b[5~", TERMINAL_KEY_PAGE_UP, 4, ""},
        {"\x1b[6~", TERMINAL_KEY_PAGE_DOWN, 4, ""},
        {"\x1b[A", TERMINAL_KEY_UP, 3, ""},
        {"\x1b[B", TERMINAL_KEY_DOWN, 3, ""},
        {"\x1b" "b", TERMINAL_KEY_ALT, 2, "b"},
        {"\x1b" "B", TERMINAL_KEY_ALT, 2, "B"},
        {"\x1b\xc3\xb8", TERMINAL_KEY_ALT, 3, "\xc3\xb8"},
        {"\x1b\x1b[A", TERMINAL_KEY_ESCAPE, 1, ""},
        {"\x1b[99x", TERMINAL_KEY_OTHER, 5, ""},
    };
    for (const Case &c : cases) {
        TerminalKey key;
        size_t used = TerminalDecodeKey(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(),
                                        false, &key);
        EXPECT_EQ(used, c.used) << testing::PrintToString(c.bytes);
        EXPECT_EQ(key.code, c.code) << testing::PrintToString(c.bytes);
        EXPECT_EQ(std::string(key.text, key.length), c.text) << testing::PrintToString(c.bytes);
    }
    // The start of a sequence waits for its rest, unless no more is coming.
    const std::string partial[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xc3", "\xe2\x82"};
    // With more input possible (false), a started sequence uses 0 bytes and waits. With true, the
    // same bytes are handed over anyway, so a prefix is never held forever.
    for (const std::string &bytes : partial) {
        TerminalKey key;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        EXPECT_EQ(TerminalDecodeKey(p, bytes.size(), false, &key), 0u) << testing::PrintToString(bytes);
        EXPECT_GT(TerminalDecodeKey(p, bytes.size(), true, &key), 0u) << testing::PrintToString(bytes);
    }
    TerminalKey key;
    // A single escape at the end of input is the Escape key and uses exactly one byte.
    ASSERT_EQ(TerminalDecodeKey(reinterpret_cast<const unsigned char *>("\x1b"), 1, true, &key), 1u);
    EXPECT_EQ(key.code, TERMINAL_KEY_ESCAPE);
}

TEST(TerminalText, ControlCharactersAndBrokenBytesCannotSteerTheTerminal) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // UTF-8 mode is forced here so the checks below do not depend on how the terminal was
    // detected.
    TerminalGet()->utf8 = 1;
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"a\x1b]0;title\x07" "b", "a?]0;title?b"},
        {"csi\xc2\x9b" "2J", "csi?2J"},                  // U+009B, a C1 control
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"bad\xff\xc3", "bad??"},
        {"over\xc0\xaflong", "over??long"},
        {"tab\there", "tab?here"},
    };
    // Each control byte, and each byte of a broken, cut or overlong sequence, becomes one "?".
    // That is why "over\xc0\xaflong" shows two of them. Valid multi-byte characters pass
    // unchanged.
    for (const Case &c : cases) {
        char out[64];
        TerminalSanitize(c.in.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.out) << testing::PrintToString(c.in);
    }
    // Cut to the capacity without splitting a character.
    char small[4];
    // Four bytes hold three bytes and the terminator. "a" plus one two-byte character fills
    // exactly three. The second character would need two more, so it is left out whole.
    TerminalSanitize("a\xc3\xa9\xc3\xa9", small, sizeof small);
    EXPECT_EQ(std::string(small), "a\xc3\xa9");

    // Fitting and wrapping in cells.
    EXPECT_EQ(TerminalCells("\xc3\xa9t\xc3\xa9"), 3);
    EXPECT_EQ(TerminalFit("\xc3\xa9t\xc3\xa9", 2), 3u);
    const char *text = "one two three averyveryverylongword end";
    size_t starts[8], lengths[8];
    // The text wraps at 10 cells on spaces. The 23-letter word is wider than a line, so it is cut
    // every 10 cells: "averyveryv", "erylongwor", and then "d" shares a line with "end". starts
    // and lengths point into text, and at most 8 lines are given back.
    int lines = TerminalWrap(text, 10, starts, lengths, 8);
    std::vector<std::string> got;
    for (int i = 0; i < lines; i++) got.emplace_back(text + starts[i], lengths[i]);
    EXPECT_EQ(got, (std::vector<std::string>{"one two", "three", "averyveryv", "erylongwor", "d end"}));

    char stripped[32];
    // The letter after a single & comes back with its case kept, and the & is removed. "&&"
    // becomes a literal & and gives 0 when there is no mnemonic.
    EXPECT_EQ(TerminalStripMnemonic("&Browse...", stripped, sizeof stripped), 'B');
    EXPECT_STREQ(stripped, "Browse...");
    EXPECT_EQ(TerminalStripMnemonic("Ziel&verzeichnis:", stripped, sizeof stripped), 'v');
    EXPECT_STREQ(stripped, "Zielverzeichnis:");
    EXPECT_EQ(TerminalStripMnemonic("A && B", stripped, sizeof stripped), 0);
    EXPECT_STREQ(stripped, "A & B");
}

// Each row: keys typed into the target dialog (proposal "/tmp/"), the
// command they end with, and the edit text that command finds.
TEST_F(TerminalFrontEndTest, TargetDialogKeysEditTheLineAndSendCommands) {
    // Every case gets a fresh dialog whose field holds "/tmp/", with the cursor at its end.
    // Exactly one command is expected. Its recorded text and the final field must agree, even for
    // IDCANCEL, as the "escape cancels" row shows by typing x first. Tracing "other forms": Home,
    // A gives "A/tmp/"; End, Z gives "A/tmp/Z"; Home, B gives "BA/tmp/Z".
    struct Case {
        const char *name;
        std::string keys;
        int command;
        std::string text;
    };
    const std::string kEsc = "\x1b";
    const Case cases[] = {
        {"enter confirms the proposal", "\r", IDOK, "/tmp/"},
        {"typing appends", "abc\r", IDOK, "/tmp/abc"},
        {"backspace", "\x7f\x7f\r", IDOK, "/tm"},
        {"left twice then insert", "\x1b[D\x1b[DX\r", IDOK, "/tmXp/"},
        {"home and end", "\x1b[HA\x1b[FZ\r", IDOK, "A/tmp/Z"},
        {"home and end, other forms", "\x1b[1~A\x1b[4~Z\x1bOHB\r", IDOK, "BA/tmp/Z"},
        {"delete at home", "\x1b[H\x1b[3~\r", IDOK, "tmp/"},
        {"right at the end stays", "\x1b[C\x1b[Cx\r", IDOK, "/tmp/x"},
        {"utf-8 stays whole on backspace", "\xc3\xa9\xc3\xbc\x7f\r", IDOK, "/tmp/\xc3\xa9"},
        {"utf-8 stays whole on left", "\xc3\xbc\x1b[Dx\r", IDOK, "/tmp/x\xc3\xbc"},
        {"ctrl-u clears before the cursor", "\x15/opt\r", IDOK, "/opt"},
        {"ctrl-a, ctrl-k", "\x01\x0b/srv\r", IDOK, "/srv"},
        {"escape cancels", "x" + kEsc, IDCANCEL, "/tmp/x"},
        {"ctrl-c cancels", "\x03", IDCANCEL, "/tmp/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_commands.clear();
        g_textAtCommand.clear();
        PlatformDialog dialog;
        BuildDialog(&dialog, IDD_TARGET_DIR, 0x0409);
        // The preset text is written after BuildDialog, because BuildDialog copies the template's
        // text into the edit.
        std::snprintf(TerminalFindControl(&dialog, IDC_TARGET_EDIT)->text, PLATFORM_TEXT_CAPACITY, "/tmp/");
        RunDialog(&dialog, c.keys);
        // This is an ASSERT so a case without a command stops before indexing into the empty
        // vectors.
        ASSERT_EQ(g_commands.size(), 1u);
        EXPECT_EQ(g_commands[0], c.command);
        EXPECT_EQ(g_textAtCommand[0], c.text);
        EXPECT_EQ(std::string(TerminalFindControl(&dialog, IDC_TARGET_EDIT)->text), c.text);
    }
}

TEST_F(TerminalFrontEndTest, TargetDialogShowsItsTextsAndTakesTheBrowseMnemonic) {
    // The Alt form of the mnemonic, in either case, or Ctrl-B sends IDC_BROWSE, and Enter then
    // sends IDOK. In the 0x0407 row Alt+B sends nothing, so IDC_BROWSE still appears just once.
    // Each shown text belongs to the case's template, searched in everything drawn so far.
    struct Case {
        uint16_t language;
        std::string keys;
        std::vector<int> commands;
        const char *shown;   // a text of the dialog, in UTF-8
    };
    const Case cases[] = {
        {0x0409, "\x1b" "b\r", {IDC_BROWSE, IDOK}, "Target directory:"},
        {0x0409, "\x1b" "B\r", {IDC_BROWSE, IDOK}, "Browse..."},
        {0x0409, "\x02\r", {IDC_BROWSE, IDOK}, "Self-Extracting Archive"},
        // German: "&Suchen...": Alt+S browses, Alt+B does nothing.
        {0x0407, "\x1b" "b\x1b" "s\r", {IDC_BROWSE, IDOK}, "Zielverzeichnis:"},
        {0x0407, "\x1b" "S\r", {IDC_BROWSE, IDOK}, "Selbstentpackendes Archiv"},
        {0x0414, "\x1b" "b\r", {IDC_BROWSE, IDOK}, "M\xc3\xa5lkatalog:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        g_commands.clear();
        PlatformDialog dialog;
        BuildDialog(&dialog, IDD_TARGET_DIR, c.language);
        RunDialog(&dialog, c.keys);
        EXPECT_EQ(g_commands, c.commands);
        EXPECT_TRUE(WaitForOutput(c.shown));
    }
}

// On a narrow terminal every button stays on the screen, on lines of its
// own where needed.
TEST_F(TerminalFrontEndTest, NarrowTargetDialogKeepsEveryButton) {
    // The terminal is narrowed to 30 columns before the dialog is created, so the layout sees the
    // small width from its first drawing.
    struct winsize size = {24, 30, 0, 0};
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    PlatformDialog dialog;
    BuildDialog(&dialog, IDD_TARGET_DIR, 0x0407);
    RunDialog(&dialog, "\x1b" "s\r");
    EXPECT_EQ(g_commands, (std::vector<int>{IDC_BROWSE, IDOK}));
    EXPECT_TRUE(WaitForOutput("[ Entpacken ]"));
    EXPECT_TRUE(WaitForOutput("[ Abbrechen ]"));
    EXPECT_TRUE(WaitForOutput("[ Suchen... ]"));
    EXPECT_TRUE(WaitForOutput("Alt+S/Ctrl+B"));
}

TEST_F(TerminalFrontEndTest, TypedTextStopsAtAPathsLength) {
    PlatformDialog dialog;
    BuildDialog(&dialog, IDD_TARGET_DIR, 0x0409);
    // 300 typed characters are fed in, but the field keeps only MAX_PATH - 1 of them, leaving room
    // for the terminator. The rest are dropped.
    RunDialog(&dialog, std::string(300, 'a') + "\r");
    ASSERT_EQ(g_commands, std::vector<int>{IDOK});
    EXPECT_EQ(g_textAtCommand[0], std::string(MAX_PATH - 1, 'a'));
}

TEST_F(TerminalFrontEndTest, TerminalSettingsComeBackAfterTheDialog) {
    const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
    PlatformDialog dialog;
    BuildDialog(&dialog, IDD_TARGET_DIR, 0x0409);
    ASSERT_EQ(frontEnd->dialogCreate(&dialog), 1);
    termios during;
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    // Between creation and destruction the terminal is raw: no line editing, no echo, and Ctrl-C
    // is not a signal.
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    frontEnd->dialogUpdate(&dialog);
    frontEnd->dialogDestroy(&dialog);
    termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(SameSettings(original_, after));
    // Out of the alternate screen, with the cursor shown.
    ASSERT_TRUE(WaitForOutput("\x1b[?1049l"));
    std::string output = Output();
    EXPECT_NE(output.find("\x1b[?1049h"), std::string::npos);
    // The last cursor-hide must come before the last cursor-show, so the cursor ends up visible.
    EXPECT_LT(output.rfind("\x1b[?25l"), output.rfind("\x1b[?25h"));
}

// At exit without the dialog's end, and when the program crashes, the
// terminal's settings are put back all the same.
TEST_F(TerminalFrontEndTest, TerminalSettingsComeBackAtExitAndOnACrash) {
    for (int crash = 0; crash < 2; crash++) {
        SCOPED_TRACE(crash ? "abort" : "exit");
        // stdio buffers are flushed before forking, so pending output is not written twice, once
        // by each process.
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit noCore = {0, 0};
            // A zero core limit keeps abort from leaving a core file behind.
            setrlimit(RLIMIT_CORE, &noCore);
            PlatformDialog dialog;
            BuildDialog(&dialog, IDD_PROGRESS, 0x0409);
            // Exit codes 3 and 4 mark setup failures in the child, apart from the clean 0. The
            // second check confirms the child really was in raw mode before leaving.
            if (PlatformTerminalFrontEnd()->dialogCreate(&dialog) != 1) _exit(3);
            termios during;
            if (tcgetattr(slave_, &during) != 0 || (during.c_lflag & ECHO)) _exit(4);
            if (crash) abort();
            exit(0);
        }
        int status = 0;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        // The parent polls without blocking for up to five seconds. Then it reads the slave's
        // settings, which the child shared and must have put back on its way out.
        while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (crash) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        termios after;
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_TRUE(SameSettings(original_, after));
    }
}

TEST_F(TerminalFrontEndTest, ProgressDialogDrawsAndCancels) {
    struct Case {
        std::string keys;
        int command;
    };
    // In the first row, x and Enter send no command. Both rows must record a single IDCANCEL.
    const Case cases[] = {{"x\r \x1b", IDCANCEL}, {"\x03", IDCANCEL}};
    const ResourceRecord *avi = FindResource(RES_TYPE_NAMED, IDR_PROGRESS_AVI, 0, "AVI");
    ASSERT_NE(avi, nullptr);
    for (const Case &c : cases) {
        g_commands.clear();
        {
            // Output is cleared under the lock so the checks see only this case's drawing.
            std::lock_guard<std::mutex> lock(mutex_);
            output_.clear();
        }
        PlatformDialog dialog;
        BuildDialog(&dialog, IDD_PROGRESS, 0x0409);
        PlatformControl *animation = TerminalFindControl(&dialog, IDC_ANIMATION);
        animation->avi = static_cast<const uint8_t *>(avi->data);
        animation->aviSize = avi->size;
        animation->playing = 1;
        animation->frameCount = 32;
        animation->frame = 5;
        PlatformControl *bar = TerminalFindControl(&dialog, IDC_PROGRESS_BAR);
        // With a range of 0..8 at position 3, the bar is 37.5% full, and it is shown as " 37%", so
        // the fraction is cut rather than rounded.
        bar->rangeMin = 0;
        bar->rangeMax = 8;
        bar->position = 3;
        // A stored name that tries to retitle the terminal.
        std::snprintf(TerminalFindControl(&dialog, IDC_STATUS_TEXT)->text, PLATFORM_TEXT_CAPACITY,
                      "Extracting: dir\\evil\x1b]0;pwned\x07.txt");
        RunDialog(&dialog, c.keys);
        EXPECT_EQ(g_commands, std::vector<int>{c.command});
        EXPECT_TRUE(WaitForOutput("Extracting Files ..."));
        // The escape and BEL bytes of the stored name are printed as "?". The check at the end
        // then makes sure no title-setting sequence reached the terminal at all.
        EXPECT_TRUE(WaitForOutput("Extracting: dir\\evil?]0;pwned?.txt"));
        EXPECT_TRUE(WaitForOutput(" 37%"));
        EXPECT_TRUE(WaitForOutput("[ Cancel ]"));
        EXPECT_TRUE(WaitForOutput("\xe2\x96\x80"));   // the animation's half blocks
        EXPECT_TRUE(WaitForOutput("\x1b[38;5;"));     // in the 256 colours
        ASSERT_TRUE(WaitForOutput("\x1b[?1049l"));
        EXPECT_EQ(Output().find("\x1b]0;"), std::string::npos);
    }
}

// A terminal too small for the pictures gets a spinner; one without UTF-8
// gets plain characters; nothing is drawn wider than the terminal.
TEST_F(TerminalFrontEndTest, ProgressDialogFitsSmallAndPlainTerminals) {
    // The first row, 38 by 12 with UTF-8, draws the box with line characters but no half-block
    // pictures. The second row, 80 by 24 in the C locale, uses "+-" corners, and no byte starting
    // a three-byte sequence appears anywhere.
    const ResourceRecord *avi = FindResource(RES_TYPE_NAMED, IDR_PROGRESS_AVI, 0, "AVI");
    ASSERT_NE(avi, nullptr);
    struct Case {
        unsigned short cols, rows;
        bool utf8;
        const char *present, *absent;
    };
    const Case cases[] = {
        {38, 12, true, "\xe2\x94\x8c\xe2\x94\x80 \x1b[1mExtracting Files ...", "\xe2\x96\x80"},
        {80, 24, false, "+- \x1b[1mExtracting Files ...", "\xe2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cols);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            output_.clear();
        }
        struct winsize size = {c.rows, c.cols, 0, 0};
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
        if (!c.utf8) {
            // For the plain case both LC_ALL and the process locale are switched to C. They are
            // restored right after the run, so later cases and tests are back in UTF-8.
            setenv("LC_ALL", "C", 1);
            std::setlocale(LC_CTYPE, "C");
        }
        PlatformDialog dialog;
        BuildDialog(&dialog, IDD_PROGRESS, 0x0409);
        PlatformControl *animation = TerminalFindControl(&dialog, IDC_ANIMATION);
        animation->avi = static_cast<const uint8_t *>(avi->data);
        animation->aviSize = avi->size;
        animation->playing = 1;
        animation->frameCount = 32;
        std::snprintf(TerminalFindControl(&dialog, IDC_STATUS_TEXT)->text, PLATFORM_TEXT_CAPACITY,
                      "Extracting: a very long directory name\\and a very long file name.txt");
        RunDialog(&dialog, "\x1b");
        unsetenv("LC_ALL");
        std::setlocale(LC_CTYPE, "C.UTF-8");
        EXPECT_EQ(g_commands.back(), IDCANCEL);
        ASSERT_TRUE(WaitForOutput("\x1b[?1049l"));
        std::string output = Output();
        EXPECT_NE(output.find(c.present), std::string::npos);
        EXPECT_EQ(output.find(c.absent), std::string::npos);
        // The status line is cut to the box.
        EXPECT_NE(output.find("Extracting: a very long"), std::string::npos);
        // The long status is cut to the box. At 38 columns its tail "file name.txt" is missing,
        // and at 80 columns it is shown. The equality ties the cut to widths below 60.
        EXPECT_EQ(c.cols < 60, output.find("file name.txt") == std::string::npos);
    }
}

TEST_F(TerminalFrontEndTest, ProgressDialogStaysUpAfterCancelAndRedrawsMessages) {
    const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
    g_cancelEnds = false;   // the progress dialog waits for its worker
    PlatformDialog dialog;
    BuildDialog(&dialog, IDD_PROGRESS, 0x0407);
    ASSERT_EQ(frontEnd->dialogCreate(&dialog), 1);
    frontEnd->dialogUpdate(&dialog);
    ASSERT_TRUE(WaitForOutput("Dekomprimierung ..."));
    ASSERT_TRUE(WaitForOutput("Initialisierung ..."));
    Type("\x1b");
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (g_commands.empty() && Clock::now() < deadline) frontEnd->dialogWait(&dialog, -1, 20);
    EXPECT_EQ(g_commands, std::vector<int>{IDCANCEL});
    // A message arrives: the layer changes the status and calls for an update.
    std::snprintf(TerminalFindControl(&dialog, IDC_STATUS_TEXT)->text, PLATFORM_TEXT_CAPACITY,
                  "Dekomprimiere: s\xfc\xdf.txt");
    // About 100 ms of waiting pass after the cancel. The update then has to redraw the new status
    // on the still-open dialog.
    for (int i = 0; i < 5; i++) frontEnd->dialogWait(&dialog, -1, 20);
    frontEnd->dialogUpdate(&dialog);
    EXPECT_TRUE(WaitForOutput("Dekomprimiere: s\xc3\xbc\xc3\x9f.txt"));
    frontEnd->dialogDestroy(&dialog);
}

// Pictures come at most 25 a second, whatever the updates; but the bar at
// its end (the last file, as the worker finishes) is drawn at once.
TEST_F(TerminalFrontEndTest, ProgressDialogDrawsTheLastFileAtOnce) {
    const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
    PlatformDialog dialog;
    BuildDialog(&dialog, IDD_PROGRESS, 0x0409);
    ASSERT_EQ(frontEnd->dialogCreate(&dialog), 1);
    frontEnd->dialogUpdate(&dialog);
    ASSERT_TRUE(WaitForOutput("Extracting Files ..."));
    PlatformControl *bar = TerminalFindControl(&dialog, IDC_PROGRESS_BAR);
    ASSERT_NE(bar, nullptr);
    // A position equal to rangeMax is the bar's end. This update comes right after the first one,
    // well inside the 40 ms that 25 pictures a second allow, and must still draw.
    bar->rangeMax = 3;
    bar->position = 3;
    std::snprintf(TerminalFindControl(&dialog, IDC_STATUS_TEXT)->text, PLATFORM_TEXT_CAPACITY, "Extracting: last.txt");
    frontEnd->dialogUpdate(&dialog);   // no wait in between: only the update can draw it
    EXPECT_TRUE(WaitForOutput("Extracting: last.txt"));
    frontEnd->dialogDestroy(&dialog);
}

// A hang-up while a dialog is shown is its close box; a message box or the
// folder picker after it ends at once instead of waiting for keys that can
// no longer come.
TEST_F(TerminalFrontEndTest, HangUpIsTheCloseBox) {
    const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
    // Each pass starts on a live terminal: after the first hang-up, master_ is -1, and Reopen
    // gives a fresh pair.
    for (int templateId : {IDD_PROGRESS, IDD_TARGET_DIR}) {
        SCOPED_TRACE(templateId);
        if (master_ < 0) Reopen();
        g_commands.clear();
        PlatformDialog dialog;
        BuildDialog(&dialog, templateId, 0x0409);
        ASSERT_EQ(frontEnd->dialogCreate(&dialog), 1);
        frontEnd->dialogUpdate(&dialog);
        HangUp();
        // Once the master is gone, dialogWait sees the end of input and calls PlatformDialogClose,
        // which ends the dialog because g_cancelEnds is true.
        Run(&dialog);
        EXPECT_EQ(g_commands, std::vector<int>{kClose});
        auto start = Clock::now();
        // After the hang-up the message box returns IDOK and the picker returns 0. Together they
        // take less than a second instead of waiting for keys.
        EXPECT_EQ(frontEnd->messageBox(&dialog.window, "Extracting files failed!", nullptr, MB_ICONERROR), IDOK);
        char path[MAX_PATH];
        EXPECT_EQ(frontEnd->browseFolder(&dialog.window, "Please select target directory:", path), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        frontEnd->dialogDestroy(&dialog);
    }
}

// The license page scrolls by lines and pages, shows the keys and how far
// the text has been read, and ends only on its own keys, a termination
// request or the end of input: Enter accepts nothing.
TEST_F(TerminalFrontEndTest, LicensePageScrollsAndEndsOnlyOnItsKeys) {
    std::string text;
    // The page text is 100 numbered lines plus one line holding a tab and a title-setting
    // sequence. The SfxLicensePage fields are given by position.
    for (int i = 1; i <= 100; i++) text += "line " + std::to_string(i) + "\n";
    text += "\ttabbed \x1b]0;pwned\x07\n";
    const SfxLicensePage page = {"Product 7", "Please read the following license agreement.", "&Accept", "&Decline",
                                 "Arrows, PgUp, PgDn, Space: scroll   A: accept   D, Esc: decline", text.data(),
                                 text.size()};
    int wake[2];
    // A byte written to wake[1] plays the termination request. Its read end goes to licensePage.
    ASSERT_EQ(pipe(wake), 0);
    struct Case {
        const char *name;
        std::string keys;   // after the scrolling; "" for the others
        int ending;         // 0 keys, 1 a termination request, 2 a hang-up
        int answer;
    } cases[] = {
        {"y accepts", "y", 0, IDOK},
        {"n declines", "n", 0, IDCANCEL},
        {"Ctrl-C declines", "\x03", 0, IDCANCEL},
        {"a termination request declines", "", 1, IDCANCEL},
        {"the end of input declines", "", 2, IDCANCEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (master_ < 0) Reopen();
        int answer = 0;
        // licensePage blocks until it has an answer, so it runs on its own thread and answer is
        // checked after the join.
        std::thread shown([&] { answer = PlatformTerminalFrontEnd()->licensePage(&page, wake[0]); });
        // 24 rows: 17 lines of the text are in view.
        EXPECT_TRUE(WaitForOutput("line 17\x1b")) << Output();
        EXPECT_TRUE(WaitForOutput(" 16%")) << Output();
        EXPECT_TRUE(WaitForOutput("Product 7")) << Output();
        Type("\x1b[6~");   // PgDn: a page on, one line kept
        EXPECT_TRUE(WaitForOutputAfter("line 17\x1b", "line 33\x1b")) << Output();
        Type("\x1b[F");    // End
        EXPECT_TRUE(WaitForOutput("100%")) << Output();
        // The tab is widened to eight spaces, and the escape and BEL bytes are printed as "?".
        EXPECT_TRUE(WaitForOutput("        tabbed ?]0;pwned?")) << Output();
        // Enter, space and x have no meaning on this page. After 100 ms the page must still be
        // waiting.
        Type("\r x");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(answer, 0) << "ended by a key of no meaning";
        if (c.ending == 0) {
            Type(c.keys);
        } else if (c.ending == 1) {
            ASSERT_EQ(write(wake[1], "x", 1), 1);
        } else {
            HangUp();
        }
        shown.join();
        EXPECT_EQ(answer, c.answer);
        char drained;
        if (c.ending == 1) {
            // The wake byte is read back so the next case does not start with a stale termination
            // request.
            ASSERT_EQ(read(wake[0], &drained, 1), 1);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        output_.clear();
    }
    // The pipe stays open across all cases and is closed once at the end.
    close(wake[0]);
    close(wake[1]);
}

TEST_F(TerminalFrontEndTest, MessageBoxesWaitForEnter) {
    const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
    // The box runs once alone and once over a shown progress dialog. It runs on a thread because
    // it blocks until Enter. "xy " must not end it, and after Enter done must become true within
    // two seconds. If it does not, a second Enter is typed so the join cannot hang.
    for (int overDialog = 0; overDialog < 2; overDialog++) {
        SCOPED_TRACE(overDialog ? "over a dialog" : "alone");
        PlatformDialog dialog;
        BuildDialog(&dialog, IDD_PROGRESS, 0x0409);
        if (overDialog) {
            ASSERT_EQ(frontEnd->dialogCreate(&dialog), 1);
            frontEnd->dialogUpdate(&dialog);
        }
        std::atomic<bool> done{false};
        std::thread box([&] {
            // The alone case gives text with a byte above 0x7f and a CR LF pair. Below, it comes
            // out as UTF-8, split over two lines.
            frontEnd->messageBox(nullptr, overDialog ? "Extracting files failed!" : "Datei \xfc" "berall\r\nzweite Zeile",
                                 nullptr, MB_ICONERROR);
            done = true;
        });
        ASSERT_TRUE(WaitForOutput("[ OK ]"));
        Type("xy ");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(done);
        Type("\r");
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(done);
        if (!done) Type("\r");
        box.join();
        if (overDialog) {
            EXPECT_TRUE(WaitForOutput("Extracting files failed!"));
            frontEnd->dialogDestroy(&dialog);
            // Still readable after the dialog's screen is gone.
            EXPECT_TRUE(WaitForOutputAfter("\x1b[?1049l", "Extracting files failed!"));
        } else {
            EXPECT_TRUE(WaitForOutput("Datei \xc3\xbc" "berall\x1b[0m\r"));
            EXPECT_TRUE(WaitForOutput("zweite Zeile"));
        }
        termios after;
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        // In both passes the terminal ends with its original settings.
        EXPECT_TRUE(SameSettings(original_, after));
    }
}

TEST_F(TerminalFrontEndTest, OperationProgressShowsItsTitleAndTakesItAway) {
    const SfxFrontEnd *frontEnd = PlatformTerminalFrontEnd();
    // 1 puts the title on the current line and 0 takes it away. The output is a carriage return
    // and erase-line, the title converted to UTF-8, and another return and erase-line.
    frontEnd->operationProgress("L\xf6sche Tempor\xe4rdateien ...", 1);
    frontEnd->operationProgress("L\xf6sche Tempor\xe4rdateien ...", 0);
    EXPECT_TRUE(WaitForOutput("\r\x1b[KL\xc3\xb6sche Tempor\xc3\xa4rdateien ...\r\x1b[K"));
}

// A small tree: directories (one hidden, one behind a link), a file.
class PickerTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The pattern must be a writable array because mkdtemp replaces the Xs in place.
        char pattern[] = "/tmp/cabin-picker-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The tree holds directories b, a, .hidden and a/inner, a plain file, a link to directory
        // b, and a link to the file.
        for (const char *dir : {"/b", "/a", "/.hidden", "/a/inner"}) ASSERT_EQ(mkdir((root_ + dir).c_str(), 0700), 0);
        FILE *file = std::fopen((root_ + "/file").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        ASSERT_EQ(symlink((root_ + "/b").c_str(), (root_ + "/link").c_str()), 0);
        ASSERT_EQ(symlink((root_ + "/file").c_str(), (root_ + "/filelink").c_str()), 0);
    }
    void TearDown() override {
        // The root is quoted for the shell. mkdtemp chose its name, so it holds no quote of its
        // own.
        std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string root_;
};

TEST_F(PickerTree, ListsOnlyDirectoriesSorted) {
    TerminalDirectoryList list;
    // Only directories are listed, and a link counts when it leads to one, so "link" appears but
    // "file" and "filelink" do not. "." and ".." come first, then the names sorted, with ".hidden"
    // before the letters. Listing goes one level deep, so "a/inner" is absent. Names share one
    // buffer and are found through offsets, so each listing must be released with
    // TerminalFreeDirectories.
    ASSERT_EQ(TerminalListDirectories(root_.c_str(), &list), 6);
    std::vector<std::string> names;
    for (int i = 0; i < list.count; i++) names.emplace_back(list.names + list.offsets[i]);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "a", "b", "link"}));
    TerminalFreeDirectories(&list);

    // At "/" the list starts with "." and has no ".." entry anywhere.
    ASSERT_GT(TerminalListDirectories("/", &list), 0);
    EXPECT_STREQ(list.names + list.offsets[0], ".");
    for (int i = 1; i < list.count; i++) EXPECT_STRNE(list.names + list.offsets[i], "..");
    TerminalFreeDirectories(&list);
    // A missing path or a path that is not a directory gives -1.
    EXPECT_EQ(TerminalListDirectories((root_ + "/missing").c_str(), &list), -1);
    EXPECT_EQ(TerminalListDirectories((root_ + "/file").c_str(), &list), -1);

    struct Case {
        const char *directory, *name, *path;
    };
    // "." keeps the directory, ".." goes up a level but never above "/", and a trailing slash is
    // not doubled.
    const Case cases[] = {
        {"/", ".", "/"},     {"/", "..", "/"},       {"/", "usr", "/usr"},   {"/usr", "..", "/"},
        {"/usr/lib", "..", "/usr"}, {"/usr/", "lib", "/usr/lib"}, {"/usr", ".", "/usr"},
    };
    for (const Case &c : cases) {
        char out[MAX_PATH];
        ASSERT_TRUE(TerminalJoinPath(c.directory, c.name, out)) << c.directory << " " << c.name;
        EXPECT_STREQ(out, c.path);
    }
    char out[MAX_PATH];
    std::string deep = "/" + std::string(250, 'd');
    // A 251-byte directory plus a separator and ten more bytes does not fit in MAX_PATH, so the
    // join reports false.
    EXPECT_FALSE(TerminalJoinPath(deep.c_str(), "0123456789", out));
}

// The picker starts at the root; each row: keys, and the path they choose
// ("" for nothing). `first` stands for the root's first sub-directory.
TEST_F(TerminalFrontEndTest, FolderPickerYieldsAPathOrNothing) {
    TerminalDirectoryList root;
    // The root listing has "." first and no "..", so index 1 is the first real sub-directory,
    // where the picker's highlight starts.
    ASSERT_GT(TerminalListDirectories("/", &root), 1);
    std::string first = root.names + root.offsets[1];
    TerminalFreeDirectories(&root);
    struct Case {
        const char *name;
        std::string keys;
        std::string path;
    };
    // To trace "enter opens, then . is chosen": Enter opens the highlighted first, Home moves to
    // ".", and Enter chooses the directory now shown, "/" + first. In the page-down row, Home ends
    // on ".", so space chooses "/".
    const Case cases[] = {
        {"space chooses the highlighted directory", " ", "/" + first},
        {"s chooses too", "s", "/" + first},
        {"enter on . chooses the directory shown", "\x1b[H\r", "/"},
        {"enter opens, then . is chosen", "\r\x1b[H\r", "/" + first},
        {"right opens, left comes back to it", "\x1b[C\x1b[D ", "/" + first},
        {"down then up", "\x1b[B\x1b[A ", "/" + first},
        {"page down to the end and home", "\x1b[6~\x1b[6~\x1b[F\x1b[H ", "/"},
        {"escape chooses nothing", "\x1b[B\x1b", ""},
        {"q chooses nothing", "q", ""},
        {"ctrl-c chooses nothing", "\x03", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Keys typed before raw input would meet the line discipline (Ctrl-C
        // as a signal, Ctrl-U erasing): enter first, as a dialog would have.
        ASSERT_TRUE(TerminalEnter(true));
        Type(c.keys);
        char path[MAX_PATH] = "untouched";
        // path starts as "untouched". It is only compared when the picker reports a choice.
        int chosen = PlatformTerminalFrontEnd()->browseFolder(nullptr, "Please select target directory:", path);
        TerminalLeave();
        EXPECT_EQ(chosen, c.path.empty() ? 0 : 1);
        if (chosen) {
            EXPECT_EQ(std::string(path), c.path);
        }
        termios after;
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_TRUE(SameSettings(original_, after));
    }
    EXPECT_TRUE(WaitForOutput("Please select target directory:"));
}

// Browse from the target dialog: the dialog procedure runs the picker and
// puts the path into the field, where editing goes on.
TEST_F(TerminalFrontEndTest, BrowsedPathLandsInTheFieldAndCanBeEdited) {
    // On IDC_BROWSE the hook runs the picker and writes the path into the field only when one was
    // chosen. Tracing the keys: Ctrl-B, Home, Enter chooses "/"; "tmp" makes "/tmp"; Ctrl-B then q
    // cancels, leaving "/tmp"; "/x" makes "/tmp/x", and Enter sends IDOK.
    g_onCommand = [](PlatformDialog *dialog, int id) {
        if (id != IDC_BROWSE) return;
        char path[MAX_PATH];
        if (PlatformTerminalFrontEnd()->browseFolder(&dialog->window, "Bitte w\xe4hlen Sie das Zielverzeichnis aus:",
                                                     path))
            std::snprintf(TerminalFindControl(dialog, IDC_TARGET_EDIT)->text, PLATFORM_TEXT_CAPACITY, "%s", path);
    };
    PlatformDialog dialog;
    BuildDialog(&dialog, IDD_TARGET_DIR, 0x0407);
    std::snprintf(TerminalFindControl(&dialog, IDC_TARGET_EDIT)->text, PLATFORM_TEXT_CAPACITY, "/tmp/");
    // Browse, choose "/" (Home, Enter), then type behind it; a cancelled
    // browse leaves the field alone.
    RunDialog(&dialog, "\x02\x1b[H\rtmp\x02q/x\r");
    EXPECT_EQ(g_commands, (std::vector<int>{IDC_BROWSE, IDC_BROWSE, IDOK}));
    EXPECT_EQ(g_textAtCommand.back(), "/tmp/x");
    ASSERT_TRUE(WaitForOutput("\x1b[?1049l"));
    // The dialog is drawn again on a clean screen: nothing of the picker
    // stays below it.
    std::string output = Output();
    size_t picker = output.rfind("Bitte w\xc3\xa4hlen Sie das Zielverzeichnis aus:");
    ASSERT_NE(picker, std::string::npos);
    // The cursor-home and clear-screen pair must come after the picker's last prompt, and the
    // dialog's title must be drawn after it.
    size_t clear = output.find("\x1b[H\x1b[2J", picker);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_NE(output.find("Selbstentpackendes Archiv", clear), std::string::npos);
}

}  // namespace
