// A dialog with an edit field (the target directory prompt) on a terminal:
// its static texts wrapped in a box, the edit field as an editable line,
// and its buttons with their keys: Enter is the default button (IDOK),
// Escape and Ctrl-C are Cancel, Alt with a button's mnemonic letter presses
// that button, and Ctrl-B is Browse. The field is edited in place in the
// control's text, so every command finds the text as the user sees it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frontend/terminal/terminal_internal.h"

namespace {

constexpr int kMaxBoxWidth = 76;
constexpr int kMaxDescriptionLines = 8;
// What is typed stays a usable path: longer text would be cut to a
// different directory by the dialog's 260-character copy.
constexpr size_t kEditCapacity = MAX_PATH - 1;
constexpr int kMaxButtons = 8;

struct FormState {
    TerminalCanvas canvas;
    TerminalCanvas shown;
    PlatformControl *edit;
    size_t cursor;   // byte offset in the edit text, at a character start
    size_t scroll;   // first byte shown in the field
    char synced[PLATFORM_TEXT_CAPACITY];   // the edit text as last seen
    int closeSent;
};

bool IsDefaultButton(const PlatformControl &control) { return (control.style & 0x0F) == 1; }

// Buttons in the order shown: IDOK, IDCANCEL, then the others in template
// order.
int OrderedButtons(PlatformDialog *dialog, PlatformControl **buttons) {
    int count = 0;
    for (int pass = 0; pass < 3; pass++) {
        for (int i = 0; i < dialog->controlCount && count < kMaxButtons; i++) {
            PlatformControl &control = dialog->controls[i];
            if (control.controlClass != PLATFORM_CONTROL_BUTTON) continue;
            int group = control.id == IDOK ? 0 : control.id == IDCANCEL ? 1 : 2;
            if (group == pass) buttons[count++] = &control;
        }
    }
    return count;
}

// A button's mnemonic in the terminal's encoding, lower case when ASCII;
// empty when it has none.
void ButtonMnemonic(const PlatformControl *button, char *out, size_t capacity) {
    char stripped[PLATFORM_TEXT_CAPACITY];
    char letter[2] = {TerminalStripMnemonic(button->text, stripped, sizeof stripped), 0};
    TerminalConvert(letter, out, capacity);
    if (out[0] && !(out[0] & 0x80) && !out[1]) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    if (out[0] == '?' && letter[0] != '?') out[0] = 0;
}

void ButtonHint(const PlatformControl *button, char *out, size_t capacity) {
    char mnemonic[8];
    ButtonMnemonic(button, mnemonic, sizeof mnemonic);
    if (button->id == IDOK || IsDefaultButton(*button)) std::snprintf(out, capacity, "Enter");
    else if (button->id == IDCANCEL) std::snprintf(out, capacity, "Esc");
    else if (mnemonic[0] && button->id == IDC_BROWSE)
        std::snprintf(out, capacity, "Alt+%s/Ctrl+B", mnemonic);
    else if (mnemonic[0]) std::snprintf(out, capacity, "Alt+%s", mnemonic);
    else if (button->id == IDC_BROWSE) std::snprintf(out, capacity, "Ctrl+B");
    else out[0] = 0;
    for (char *p = out; *p; p++)
        if (p > out && p[-1] == '+' && !(*p & 0x80)) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

size_t TextLength(FormState *state) { return std::strlen(state->edit->text); }

// Start of the character before `at`.
size_t PreviousCharacter(const char *text, size_t at) {
    size_t position = 0, previous = 0;
    size_t length = std::strlen(text);
    while (position < at) {
        previous = position;
        position += TerminalCharLength(text + position, length - position);
    }
    return previous;
}

void Sync(FormState *state) {
    // The dialog procedure replaced the text (a browsed folder): the cursor
    // goes to its end.
    if (std::strcmp(state->synced, state->edit->text) != 0) {
        std::snprintf(state->synced, sizeof state->synced, "%s", state->edit->text);
        state->cursor = std::strlen(state->synced);
        state->scroll = 0;
    }
    if (state->cursor > TextLength(state)) state->cursor = TextLength(state);
}

void Edited(FormState *state) { std::snprintf(state->synced, sizeof state->synced, "%s", state->edit->text); }

void Insert(FormState *state, const char *bytes, size_t count) {
    char *text = state->edit->text;
    size_t length = std::strlen(text);
    if (length + count > kEditCapacity) return;
    std::memmove(text + state->cursor + count, text + state->cursor, length - state->cursor + 1);
    std::memcpy(text + state->cursor, bytes, count);
    state->cursor += count;
    Edited(state);
}

void Erase(FormState *state, size_t from, size_t to) {
    char *text = state->edit->text;
    size_t length = std::strlen(text);
    if (from >= to || to > length) return;
    std::memmove(text + from, text + to, length - to + 1);
    state->cursor = from;
    Edited(state);
}

// The character of a field's text at `at`, made harmless: the bytes it
// takes in the text; `shown` gets what is drawn and `width` its cells.
size_t FieldCharacter(const char *text, size_t length, size_t at, char (&shown)[16], int &width) {
    size_t take = TerminalCharLength(text + at, length - at);
    char one[8] = {0};
    std::memcpy(one, text + at, take < 7 ? take : 7);
    TerminalSanitize(one, shown, sizeof shown);
    width = TerminalCells(shown);
    return take;
}

// The field: the text from `scroll`, as many cells as fit, each character
// made harmless; the cursor kept in view. Returns the cursor's cell.
int DrawField(FormState *state, TerminalCanvas *canvas, int row, int cells) {
    const char *text = state->edit->text;
    size_t length = std::strlen(text);
    if (state->scroll > state->cursor) state->scroll = state->cursor;
    auto cellsBetween = [&](size_t from, size_t to) {
        int total = 0;
        while (from < to) {
            char shown[16];
            int width;
            from += FieldCharacter(text, length, from, shown, width);
            total += width;
        }
        return total;
    };
    while (state->scroll < state->cursor && cellsBetween(state->scroll, state->cursor) > cells - 1)
        state->scroll += TerminalCharLength(text + state->scroll, length - state->scroll);
    CanvasText(canvas, row, "\x1b[4m");
    int used = 0;
    size_t at = state->scroll;
    while (at < length) {
        char shown[16];
        int width;
        size_t take = FieldCharacter(text, length, at, shown, width);
        if (used + width > cells) break;
        CanvasText(canvas, row, shown);
        used += width;
        at += take;
    }
    CanvasSpaces(canvas, row, cells - used);
    CanvasText(canvas, row, "\x1b[0m");
    return cellsBetween(state->scroll, state->cursor);
}

void Draw(PlatformDialog *dialog, FormState *state) {
    const auto [left, width, inner] = TerminalPlaceBox(8, kMaxBoxWidth);
    TerminalSession *session = TerminalGet();
    Sync(state);
    int textCells = inner - 2;

    TerminalCanvas *canvas = &state->canvas;
    CanvasClear(canvas, TERMINAL_MAX_ROWS);
    int top = 1;
    char title[PLATFORM_TEXT_CAPACITY * 2];
    TerminalConvert(dialog->title, title, sizeof title);
    CanvasBoxTop(canvas, top, left, width, title);
    int row = top + 1;
    int cursorRow = 0, cursorCol = 0;
    // Texts and the field in template order; the buttons after them.
    for (int i = 0; i < dialog->controlCount && row < TERMINAL_MAX_ROWS - 6; i++) {
        PlatformControl &control = dialog->controls[i];
        if (control.controlClass == PLATFORM_CONTROL_STATIC) {
            char stripped[PLATFORM_TEXT_CAPACITY];
            TerminalStripMnemonic(control.text, stripped, sizeof stripped);
            char text[PLATFORM_TEXT_CAPACITY * 2];
            TerminalConvert(stripped, text, sizeof text);
            size_t starts[kMaxDescriptionLines], lengths[kMaxDescriptionLines];
            // On a short terminal the long text gives way to the field and
            // the buttons.
            int maxLines = session->rows - 12;
            if (maxLines > kMaxDescriptionLines) maxLines = kMaxDescriptionLines;
            if (maxLines < 1) maxLines = 1;
            int lines = TerminalWrap(text, textCells, starts, lengths, maxLines);
            // A long text gets a blank line before it.
            if (lines > 1 || row == top + 1) CanvasBoxText(canvas, row++, left, inner, "", nullptr);
            for (int l = 0; l < lines; l++) {
                char line[PLATFORM_TEXT_CAPACITY * 2];
                std::snprintf(line, sizeof line, "%.*s", static_cast<int>(lengths[l]), text + starts[l]);
                CanvasBoxText(canvas, row++, left, inner, line, nullptr);
            }
            if (lines > 1) CanvasBoxText(canvas, row++, left, inner, "", nullptr);
        } else if (&control == state->edit) {
            CanvasBoxOpen(canvas, row, left);
            CanvasText(canvas, row, " ");
            int cursorCell = DrawField(state, canvas, row, textCells);
            CanvasBoxClose(canvas, row, inner, 1 + textCells);
            cursorRow = row;
            cursorCol = left + 2 + cursorCell;
            row++;
        }
    }
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);

    // "[ Extract ]  [ Cancel ]  [ Browse... ]" with their keys below; a
    // button that does not fit goes to the next line, a label longer than
    // the box is cut.
    PlatformControl *buttons[kMaxButtons];
    int count = OrderedButtons(dialog, buttons);
    int buttonRow = -1, hintRow = -1;
    int used = 0, hintUsed = 0;
    for (int b = 0; b < count && row < TERMINAL_MAX_ROWS - 3; b++) {
        char stripped[PLATFORM_TEXT_CAPACITY];
        TerminalStripMnemonic(buttons[b]->text, stripped, sizeof stripped);
        char label[PLATFORM_TEXT_CAPACITY * 2];
        TerminalConvert(stripped, label, sizeof label);
        label[TerminalFit(label, inner - 6 > 1 ? inner - 6 : 1)] = 0;
        char button[PLATFORM_TEXT_CAPACITY * 2 + 8];
        std::snprintf(button, sizeof button, "[ %s ]", label);
        int cells = TerminalCells(button);
        if (buttonRow >= 0 && used + 2 + cells > inner - 1) {
            CanvasBoxClose(canvas, buttonRow, inner, used);
            CanvasBoxClose(canvas, hintRow, inner, hintUsed);
            buttonRow = -1;
        }
        if (buttonRow < 0) {
            buttonRow = row++;
            hintRow = row++;
            CanvasBoxOpen(canvas, buttonRow, left);
            CanvasBoxOpen(canvas, hintRow, left);
            used = hintUsed = 0;
        }
        CanvasSpaces(canvas, buttonRow, used ? 2 : 1);
        used += used ? 2 : 1;
        int start = used;
        if (IsDefaultButton(*buttons[b])) CanvasText(canvas, buttonRow, "\x1b[1m");
        CanvasText(canvas, buttonRow, button);
        CanvasText(canvas, buttonRow, "\x1b[0m");
        used += cells;
        char hint[32];
        ButtonHint(buttons[b], hint, sizeof hint);
        int hintCells = TerminalCells(hint);
        int at = start + 2 > hintUsed + 1 ? start + 2 : hintUsed + 1;
        if (hint[0] && at + hintCells <= inner - 1) {
            CanvasSpaces(canvas, hintRow, at - hintUsed);
            CanvasText(canvas, hintRow, "\x1b[2m");
            CanvasText(canvas, hintRow, hint);
            CanvasText(canvas, hintRow, "\x1b[0m");
            hintUsed = at + hintCells;
        }
    }
    if (buttonRow >= 0) {
        CanvasBoxClose(canvas, buttonRow, inner, used);
        CanvasBoxClose(canvas, hintRow, inner, hintUsed);
    }
    CanvasBoxBottom(canvas, row, left, width);
    canvas->rows = row + 1;

    TerminalWriteText("\x1b[?25l");
    CanvasPresent(canvas, &state->shown);
    if (cursorRow && cursorRow < session->rows && cursorCol < session->cols) {
        char move[48];
        std::snprintf(move, sizeof move, "\x1b[%d;%dH\x1b[?25h", cursorRow + 1, cursorCol + 1);
        TerminalWriteText(move);
    }
}

// A button whose mnemonic is this Alt key, or null.
PlatformControl *MnemonicButton(PlatformDialog *dialog, const TerminalKey &key) {
    char pressed[8];
    std::snprintf(pressed, sizeof pressed, "%s", key.text);
    if (pressed[0] && !(pressed[0] & 0x80) && !pressed[1])
        pressed[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(pressed[0])));
    for (int i = 0; i < dialog->controlCount; i++) {
        PlatformControl &control = dialog->controls[i];
        if (control.controlClass != PLATFORM_CONTROL_BUTTON) continue;
        char mnemonic[8];
        ButtonMnemonic(&control, mnemonic, sizeof mnemonic);
        if (mnemonic[0] && !std::strcmp(mnemonic, pressed)) return &control;
    }
    return nullptr;
}

void Command(PlatformDialog *dialog, FormState *state, int id) {
    PlatformDialogCommand(dialog, id);
    if (!dialog->ended) Sync(state);
}

void HandleKey(PlatformDialog *dialog, FormState *state, const TerminalKey &key) {
    size_t length = TextLength(state);
    switch (key.code) {
    case TERMINAL_KEY_TEXT: Insert(state, key.text, key.length); break;
    case TERMINAL_KEY_ENTER: Command(dialog, state, IDOK); break;
    case TERMINAL_KEY_ESCAPE: Command(dialog, state, IDCANCEL); break;
    case TERMINAL_KEY_LEFT: state->cursor = PreviousCharacter(state->edit->text, state->cursor); break;
    case TERMINAL_KEY_RIGHT:
        if (state->cursor < length) state->cursor += TerminalCharLength(state->edit->text + state->cursor, length - state->cursor);
        break;
    case TERMINAL_KEY_HOME: state->cursor = 0; break;
    case TERMINAL_KEY_END: state->cursor = length; break;
    case TERMINAL_KEY_BACKSPACE:
        if (state->cursor > 0) Erase(state, PreviousCharacter(state->edit->text, state->cursor), state->cursor);
        break;
    case TERMINAL_KEY_DELETE:
        if (state->cursor < length)
            Erase(state, state->cursor,
                  state->cursor + TerminalCharLength(state->edit->text + state->cursor, length - state->cursor));
        break;
    case TERMINAL_KEY_CONTROL:
        switch (key.text[0]) {
        case 'a': state->cursor = 0; break;
        case 'e': state->cursor = length; break;
        case 'b':
            if (TerminalFindControl(dialog, IDC_BROWSE)) Command(dialog, state, IDC_BROWSE);
            break;
        case 'c': Command(dialog, state, IDCANCEL); break;
        case 'd':
            if (state->cursor < length)
                Erase(state, state->cursor,
                      state->cursor + TerminalCharLength(state->edit->text + state->cursor, length - state->cursor));
            break;
        case 'k': Erase(state, state->cursor, length); break;
        case 'u': Erase(state, 0, state->cursor); break;
        default: break;
        }
        break;
    case TERMINAL_KEY_ALT:
        if (PlatformControl *button = MnemonicButton(dialog, key)) Command(dialog, state, button->id);
        break;
    default: break;
    }
}

int FormCreate(PlatformDialog *dialog) {
    FormState *state = static_cast<FormState *>(std::calloc(1, sizeof(FormState)));
    if (!state) return 0;
    for (int i = 0; i < dialog->controlCount && !state->edit; i++)
        if (dialog->controls[i].controlClass == PLATFORM_CONTROL_EDIT) state->edit = &dialog->controls[i];
    if (!state->edit) {
        std::free(state);
        return 0;
    }
    // The text fits the field's capacity from the start.
    state->edit->text[kEditCapacity] = 0;
    state->synced[0] = 1;   // differs from any text: the first sync takes it
    state->synced[1] = 0;
    dialog->frontEndData = state;
    return 1;
}

void FormUpdate(PlatformDialog *dialog) {
    FormState *state = static_cast<FormState *>(dialog->frontEndData);
    state->edit->text[kEditCapacity] = 0;
    Draw(dialog, state);
}

void FormWait(PlatformDialog *dialog, int wakeFd, int timeoutMs) {
    FormState *state = static_cast<FormState *>(dialog->frontEndData);
    if (TerminalRefreshSize() || TerminalGet()->repaint) {
        TerminalGet()->repaint = 1;
        Draw(dialog, state);
    }
    TerminalKey key;
    int got = TerminalReadKey(wakeFd, timeoutMs, &key);
    bool changed = false;
    while (got == TERMINAL_READ_KEY && !dialog->ended) {
        HandleKey(dialog, state, key);
        changed = true;
        if (dialog->ended) break;
        got = TerminalReadKey(-1, 0, &key);
    }
    if (got == TERMINAL_READ_CLOSED && !state->closeSent && !dialog->ended) {
        state->closeSent = 1;
        PlatformDialogClose(dialog);
    }
    if (changed && !dialog->ended) Draw(dialog, state);
}

void FormDestroy(PlatformDialog *dialog) { std::free(dialog->frontEndData); }

}  // namespace

const TerminalDialogOps kTerminalFormDialog = {FormCreate, FormUpdate, FormWait, FormDestroy};
