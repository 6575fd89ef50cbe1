// Dialogs on POSIX: dialog records built from the compiled-in templates in
// the thread's language, the modal loop on the calling thread, posted and
// sent messages from other threads, timers, the progress-bar and animation
// controls, message boxes. What the user sees is left to the front-end in
// use.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <time.h>

#include "app/platform/frontend.h"
#include "app/platform/posix_internal.h"

namespace {

// Stamped into every window record; AsDialog and AsControl check it before casting an HWND.
constexpr uint32_t kWindowMagic = 0x57494E44;   // "WIND"
// At most four dialogs can be open at once across all threads; one more makes PosixDialogBoxParamA
// fail with ENOMEM.
constexpr unsigned kDialogSlots = 4;
// Size of each dialog's posted-message ring; PostMessage fails with ENOBUFS once 256 are waiting.
constexpr unsigned kQueueCapacity = 256;
constexpr unsigned kMaxTimers = 4;
// Longest wait when no timer or animation is due sooner.
constexpr int kIdleTimeoutMs = 250;
// 100000 microseconds, or 10 frames a second, used when an AVI header gives 0.
constexpr uint32_t kDefaultMicrosPerFrame = 100000;

struct QueuedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Comes from the same counter as sent messages, so the two kinds can be put in order.
    uint64_t sequence;
};

// A message sent from another thread; lives on the sender's stack until
// `done`.
struct SentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    // Set under the queue mutex by the dialog's thread, or by cleanup at the end; the sender waits
    // on `answered` until then.
    int done;
    // Links the FIFO list from sentHead to sentTail.
    SentMessage *next;
    uint64_t sequence;
};

}  // namespace

// The mutex guards everything but the timers. `answered` is broadcast whenever a sent message is
// done. `alive` is 1 only while the modal loop runs, and `owner` is the thread running it.
struct PlatformQueue {
    pthread_mutex_t mutex;
    pthread_cond_t answered;
    int alive;
    pthread_t owner;
    // Ring buffer: head is the oldest entry, and the next free one is (head + count) %
    // kQueueCapacity.
    QueuedMessage posted[kQueueCapacity];
    unsigned head, count;
    SentMessage *sentHead, *sentTail;
    // Posted and sent messages are handled in the order they came.
    uint64_t nextSequence;
    // Timers; touched on the dialog's own thread only.
    struct Timer {
        UINT_PTR id;
        int64_t intervalMicros;
        int64_t due;
    } timers[kMaxTimers];
    unsigned timerCount;
};

namespace {

// Dialog records are never freed, so that a late message from another
// thread finds a dead dialog instead of freed memory.
struct DialogSlot {
    PlatformDialog dialog;
    PlatformQueue queue;
    int inUse;
    // Mutex and condition variable are set up on first use of the slot, then reused by every later
    // dialog in it.
    int initialised;
};

DialogSlot g_slots[kDialogSlots];
pthread_mutex_t g_slotsMutex = PTHREAD_MUTEX_INITIALIZER;
// What GetDesktopWindow returns; AsDialog and AsControl both reject it by kind.
PlatformWindow g_desktop = {kWindowMagic, PLATFORM_WINDOW_DESKTOP};
// Null means the headless front end is used.
std::atomic<const SfxFrontEnd *> g_frontEnd{nullptr};
// One clock for every animation: ACM_PLAY on any control restarts it for all of them.
int64_t g_animationStart = 0;

// Monotonic, so changes to the wall clock do not move timers or animation frames.
int64_t NowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

PlatformDialog *AsDialog(HWND window) {
    // The cast relies on PlatformWindow being the first member of the record, which is how dialog
    // handles and &control->window are made.
    if (!window || window->magic != kWindowMagic || window->kind != PLATFORM_WINDOW_DIALOG) return nullptr;
    return reinterpret_cast<PlatformDialog *>(window);
}

PlatformControl *AsControl(HWND window) {
    if (!window || window->magic != kWindowMagic || window->kind != PLATFORM_WINDOW_CONTROL) return nullptr;
    return reinterpret_cast<PlatformControl *>(window);
}

PlatformControlClass ClassOf(const char *name) {
    // Class names compare case-insensitively; any name not listed, or none at all, is
    // PLATFORM_CONTROL_OTHER.
    if (!name) return PLATFORM_CONTROL_OTHER;
    if (!stricmp(name, "button")) return PLATFORM_CONTROL_BUTTON;
    if (!stricmp(name, "static")) return PLATFORM_CONTROL_STATIC;
    if (!stricmp(name, "edit")) return PLATFORM_CONTROL_EDIT;
    if (!stricmp(name, "msctls_progress32")) return PLATFORM_CONTROL_PROGRESS;
    if (!stricmp(name, "SysAnimate32")) return PLATFORM_CONTROL_ANIMATION;
    return PLATFORM_CONTROL_OTHER;
}

void CopyText(char *to, size_t capacity, const char *from) {
    // Text that does not fit is cut.
    std::snprintf(to, capacity, "%s", from ? from : "");
}

// Little-endian; the top byte is widened first so shifting it by 24 cannot overflow an int.
uint32_t Read32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Frame count and rate from the AVI's main header ("avih").
bool ParseAviHeader(const uint8_t *avi, uint32_t size, uint32_t *frames, uint32_t *micros) {
    // Needs a RIFF file of form "AVI ".
    if (size < 12 || std::memcmp(avi, "RIFF", 4) || std::memcmp(avi + 8, "AVI ", 4)) return false;
    // Only the first 1024 bytes are searched, one byte at a time, for the "avih" chunk.
    uint32_t limit = size < 1024 ? size : 1024;
    // Needs the 4-byte id, the 4-byte chunk size and 20 header bytes to lie inside the limit.
    for (uint32_t at = 12; at + 8 + 20 <= limit; at++) {
        if (std::memcmp(avi + at, "avih", 4)) continue;
        // The header begins after id and size: the first field is microseconds per frame, and the
        // fifth, at offset 16, is the total frame count.
        const uint8_t *header = avi + at + 8;
        *micros = Read32(header);
        *frames = Read32(header + 16);
        if (*micros == 0) *micros = kDefaultMicrosPerFrame;
        // A header with no frames counts as failure.
        return *frames > 0;
    }
    return false;
}

LRESULT ControlMessage(PlatformControl *control, UINT message, WPARAM wParam, LPARAM lParam) {
    // Handled at once on the caller's thread, without the queue. Nothing checks that the message
    // suits the control's class; unknown messages return 0.
    switch (message) {
    case PBM_SETRANGE: {
        // The old range packed as min in the low word and max in the high word: 0..100 gives
        // 0x00640000.
        LRESULT previous = MAKELPARAM(static_cast<WORD>(control->rangeMin), static_cast<WORD>(control->rangeMax));
        control->rangeMin = LOWORD(static_cast<uintptr_t>(lParam));
        control->rangeMax = HIWORD(static_cast<uintptr_t>(lParam));
        // The position is pulled into the new range.
        if (control->position < control->rangeMin) control->position = control->rangeMin;
        if (control->position > control->rangeMax) control->position = control->rangeMax;
        return previous;
    }
    case PBM_SETSTEP: {
        int32_t previous = control->step;
        control->step = static_cast<int32_t>(wParam);
        return previous;
    }
    case PBM_SETPOS: {
        int32_t previous = control->position;
        control->position = static_cast<int32_t>(wParam);
        return previous;
    }
    case PBM_STEPIT: {
        int32_t previous = control->position;
        control->position += control->step;
        // Past the end the bar starts over, as progress bars do.
        if (control->position > control->rangeMax) control->position = control->rangeMin;
        return previous;
    }
    case ACM_OPENA: {
        // The old animation is dropped first, so a failed open leaves none.
        control->avi = nullptr;
        control->playing = 0;
        // lParam 0 only closes the animation.
        if (!lParam) return TRUE;
        LPCSTR name = reinterpret_cast<LPCSTR>(lParam);
        // Only integer resource ids are accepted; a string name fails.
        if (!IS_INTRESOURCE(name)) return FALSE;
        uint32_t size = 0;
        const uint8_t *avi = PosixFindNamedResource("AVI", static_cast<unsigned>(lParam), &size);
        uint32_t frames = 0, micros = 0;
        if (!avi || !ParseAviHeader(avi, size, &frames, &micros)) return FALSE;
        control->avi = avi;
        control->aviSize = size;
        control->frameCount = frames;
        control->microsPerFrame = micros;
        control->frame = 0;
        return TRUE;
    }
    case ACM_PLAY:
        if (!control->avi) return FALSE;
        control->playing = 1;
        g_animationStart = NowMicros();
        return TRUE;
    case ACM_STOP:
        control->playing = 0;
        return TRUE;
    default:
        return 0;
    }
}

// Calls the dialog procedure on the dialog's own thread; what it leaves to
// the default handling gets it here: the close box becomes Cancel.
LRESULT DispatchDialog(PlatformDialog *dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The procedure returns nonzero when it handled the message itself.
    INT_PTR handled = dialog->proc(reinterpret_cast<HWND>(dialog), message, wParam, lParam);
    if (!handled) {
        if (message == WM_CLOSE) {
            // An unhandled WM_CLOSE reaches the procedure again as WM_COMMAND IDCANCEL.
            handled = dialog->proc(reinterpret_cast<HWND>(dialog), WM_COMMAND, IDCANCEL, 0);
        } else if (message == DM_REPOSITION) {
            // An unhandled DM_REPOSITION moves a negative origin to 0.
            if (dialog->x < 0) dialog->x = 0;
            if (dialog->y < 0) dialog->y = 0;
        }
    }
    const SfxFrontEnd *frontEnd = PlatformFrontEnd();
    // After every dispatch the front end redraws, unless the dialog has ended.
    if (frontEnd->dialogUpdate && !dialog->ended) frontEnd->dialogUpdate(dialog);
    return handled;
}

// Handles every message that other threads have posted or sent.
void ProcessQueue(PlatformDialog *dialog) {
    PlatformQueue *queue = dialog->queue;
    pthread_mutex_lock(&queue->mutex);
    // Stops as soon as the dialog ends; whatever is left is cleared when the modal loop exits.
    while (!dialog->ended && (queue->count || queue->sentHead)) {
        // A sent message goes first when the ring is empty or it is older than the oldest posted
        // one, so both kinds are handled in arrival order.
        if (queue->sentHead && (!queue->count || queue->sentHead->sequence < queue->posted[queue->head].sequence)) {
            SentMessage *sent = queue->sentHead;
            queue->sentHead = sent->next;
            if (!queue->sentHead) queue->sentTail = nullptr;
            // Unlocked during dispatch, so other threads can post and send meanwhile, and the
            // procedure can post to itself.
            pthread_mutex_unlock(&queue->mutex);
            LRESULT result = DispatchDialog(dialog, sent->message, sent->wParam, sent->lParam);
            pthread_mutex_lock(&queue->mutex);
            // `sent` is still on the sender's stack: the sender stays blocked until done is set.
            sent->result = result;
            sent->done = 1;
            pthread_cond_broadcast(&queue->answered);
            continue;
        }
        QueuedMessage message = queue->posted[queue->head];
        queue->head = (queue->head + 1) % kQueueCapacity;
        queue->count--;
        pthread_mutex_unlock(&queue->mutex);
        DispatchDialog(dialog, message.message, message.wParam, message.lParam);
        pthread_mutex_lock(&queue->mutex);
    }
    pthread_mutex_unlock(&queue->mutex);
}

// Moves playing animations on; true when a frame changed.
bool AdvanceAnimations(PlatformDialog *dialog) {
    bool changed = false;
    // Example: 1250000 microseconds elapsed, 100000 per frame and 10 frames give frame 12 % 10 =
    // 2.
    int64_t elapsed = NowMicros() - g_animationStart;
    for (int i = 0; i < dialog->controlCount; i++) {
        PlatformControl &control = dialog->controls[i];
        if (control.controlClass != PLATFORM_CONTROL_ANIMATION || !control.playing || !control.frameCount) continue;
        uint32_t frame = static_cast<uint32_t>(elapsed / control.microsPerFrame) % control.frameCount;
        if (frame != control.frame) {
            control.frame = frame;
            changed = true;
        }
    }
    return changed;
}

// Dispatches WM_TIMER for every timer that is due; a late timer fires
// once and starts over from now. Messages that came before a timer is due
// are handled before it, so that what a timer reads is never older than
// what was posted before.
void FireTimers(PlatformDialog *dialog) {
    PlatformQueue *queue = dialog->queue;
    for (unsigned i = 0; i < queue->timerCount && !dialog->ended; i++) {
        PlatformQueue::Timer &timer = queue->timers[i];
        // Read again for each timer, since the dispatches before it take time.
        const int64_t now = NowMicros();
        if (now < timer.due) continue;
        // Example with a 100 ms interval and due at 1000: now 1050 gives 1100, but now 1250 gives
        // 1350, so missed ticks are not fired.
        timer.due = timer.due + timer.intervalMicros > now ? timer.due + timer.intervalMicros : now + timer.intervalMicros;
        const UINT_PTR id = timer.id;
        ProcessQueue(dialog);
        // Still there: the messages may have killed it.
        if (!dialog->ended && i < queue->timerCount && queue->timers[i].id == id) DispatchDialog(dialog, WM_TIMER, id, 0);
    }
}

int WaitTimeoutMs(PlatformDialog *dialog) {
    int timeout = kIdleTimeoutMs;
    for (int i = 0; i < dialog->controlCount; i++) {
        const PlatformControl &control = dialog->controls[i];
        if (control.controlClass == PLATFORM_CONTROL_ANIMATION && control.playing) {
            // The first playing animation sets the wait to its frame time plus 1 ms: 66666
            // microseconds gives 67 ms.
            timeout = static_cast<int>(control.microsPerFrame / 1000) + 1;
            break;
        }
    }
    const PlatformQueue *queue = dialog->queue;
    const int64_t now = NowMicros();
    for (unsigned i = 0; i < queue->timerCount; i++) {
        const int64_t left = queue->timers[i].due - now;
        // Rounded up so the wait ends at or after the due time, never before it: 1500 microseconds
        // left gives 2 ms, and an overdue timer gives 0.
        const int ms = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        if (ms < timeout) timeout = ms;
    }
    return timeout;
}

// Takes the first free slot under the global lock; null when all four are in use.
DialogSlot *TakeSlot(void) {
    pthread_mutex_lock(&g_slotsMutex);
    DialogSlot *found = nullptr;
    for (DialogSlot &slot : g_slots) {
        if (slot.inUse) continue;
        if (!slot.initialised) {
            pthread_mutex_init(&slot.queue.mutex, nullptr);
            pthread_cond_init(&slot.queue.answered, nullptr);
            slot.initialised = 1;
        }
        slot.inUse = 1;
        found = &slot;
        break;
    }
    pthread_mutex_unlock(&g_slotsMutex);
    return found;
}

void ReleaseSlot(DialogSlot *slot) {
    pthread_mutex_lock(&g_slotsMutex);
    // Only the flag is cleared; the record and its queue stay in place for late callers.
    slot->inUse = 0;
    pthread_mutex_unlock(&g_slotsMutex);
}

}  // namespace

void PlatformSetFrontEnd(const SfxFrontEnd *frontEnd) { g_frontEnd.store(frontEnd); }

const SfxFrontEnd *PlatformFrontEnd(void) {
    const SfxFrontEnd *frontEnd = g_frontEnd.load();
    // Falls back to the headless front end when none is set.
    return frontEnd ? frontEnd : PlatformHeadlessFrontEnd();
}

PlatformControl *PlatformFindControl(PlatformDialog *dialog, int id) {
    // Linear search; the first control with the id wins.
    for (int i = 0; i < dialog->controlCount; i++)
        if (dialog->controls[i].id == id) return &dialog->controls[i];
    return nullptr;
}

void PlatformDialogCommand(PlatformDialog *dialog, int id) {
    // The id is cut to a WORD; the high word, the notification code, is 0.
    if (!dialog->ended) DispatchDialog(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)), 0);
}

void PlatformDialogClose(PlatformDialog *dialog) {
    if (!dialog->ended) DispatchDialog(dialog, WM_CLOSE, 0, 0);
}

void PosixInitCommonControls(void) {}

INT_PTR PosixDialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC proc, LPARAM initParam) {
    // Templates are found by integer id only.
    if (!proc || !IS_INTRESOURCE(templateName)) {
        PosixSetLastError(EINVAL);
        return -1;
    }
    LANGID language = 0;
    const ResDialogTemplate *dialogTemplate =
        PosixFindDialogTemplate(static_cast<unsigned>(reinterpret_cast<uintptr_t>(templateName)), &language);
    if (!dialogTemplate) {
        PosixSetLastError(ENOENT);
        return -1;
    }
    DialogSlot *slot = TakeSlot();
    if (!slot) {
        PosixSetLastError(ENOMEM);
        return -1;
    }
    // Installed here too, so that Ctrl-C reaches this loop even without PlatformInit.
    PosixInstallSignalHandlers();
    PlatformDialog *dialog = &slot->dialog;
    // Cleared because the slot may hold a finished dialog's record.
    std::memset(dialog, 0, sizeof *dialog);
    dialog->queue = &slot->queue;
    dialog->window = {kWindowMagic, PLATFORM_WINDOW_DIALOG};
    dialog->templateId = static_cast<int>(reinterpret_cast<uintptr_t>(templateName));
    dialog->language = language;
    dialog->dialogTemplate = dialogTemplate;
    // The product's own title, when the self-extractor has one, in place of
    // the generic one.
    if (!PlatformProductTitle(dialog->title, sizeof dialog->title))
        CopyText(dialog->title, sizeof dialog->title, dialogTemplate->title);
    dialog->x = dialogTemplate->x;
    dialog->y = dialogTemplate->y;
    dialog->cx = dialogTemplate->cx;
    dialog->cy = dialogTemplate->cy;
    dialog->proc = proc;
    // Controls past PLATFORM_MAX_CONTROLS are dropped.
    for (unsigned i = 0; i < dialogTemplate->controlCount && i < PLATFORM_MAX_CONTROLS; i++) {
        const ResDialogControl &from = dialogTemplate->controls[i];
        PlatformControl &control = dialog->controls[dialog->controlCount++];
        control.window = {kWindowMagic, PLATFORM_WINDOW_CONTROL};
        control.dialog = dialog;
        control.id = from.id;
        control.controlClass = ClassOf(from.className);
        control.style = from.style;
        control.x = from.x;
        control.y = from.y;
        control.cx = from.cx;
        control.cy = from.cy;
        // Progress bars start with range 0..100, position 0 and step 10.
        control.rangeMax = 100;
        control.step = 10;
        // Progress bars and animations keep no text.
        if (control.controlClass != PLATFORM_CONTROL_PROGRESS && control.controlClass != PLATFORM_CONTROL_ANIMATION)
            CopyText(control.text, sizeof control.text, from.text);
    }
    PlatformQueue *queue = &slot->queue;
    // Reset under the queue mutex, since other threads read these fields under it; alive is set
    // last.
    pthread_mutex_lock(&queue->mutex);
    queue->head = queue->count = 0;
    queue->sentHead = queue->sentTail = nullptr;
    queue->timerCount = 0;
    queue->owner = pthread_self();
    queue->alive = 1;
    dialog->queue = queue;
    pthread_mutex_unlock(&queue->mutex);

    const SfxFrontEnd *frontEnd = PlatformFrontEnd();
    // Without a front end that creates the dialog, the slot is freed and the error is
    // ERROR_NO_USER_INTERFACE.
    if (!frontEnd->dialogCreate || !frontEnd->dialogCreate(dialog)) {
        pthread_mutex_lock(&queue->mutex);
        queue->alive = 0;
        pthread_mutex_unlock(&queue->mutex);
        ReleaseSlot(slot);
        PosixSetLastError(ERROR_NO_USER_INTERFACE);
        return -1;
    }
    // The procedure gets initParam in lParam.
    DispatchDialog(dialog, WM_INITDIALOG, 0, initParam);
    // Each turn handles queued messages, then signals, then timers, then animation frames, and
    // then waits; the end is checked after each step.
    while (!dialog->ended) {
        ProcessQueue(dialog);
        if (dialog->ended) break;
        int signal = PosixTakePendingSignal();
        // SIGINT acts as the Cancel button; SIGTERM and SIGHUP act as the close box.
        if (signal == PLATFORM_SIGNAL_INTERRUPT) PlatformDialogCommand(dialog, IDCANCEL);
        else if (signal == PLATFORM_SIGNAL_TERMINATE) PlatformDialogClose(dialog);
        if (dialog->ended) break;
        FireTimers(dialog);
        if (dialog->ended) break;
        if (AdvanceAnimations(dialog) && frontEnd->dialogUpdate) frontEnd->dialogUpdate(dialog);
        // The front end returns when the timeout passes or a byte arrives on the pipe.
        frontEnd->dialogWait(dialog, PosixSignalFd(), WaitTimeoutMs(dialog));
        PosixDrainWake();
    }
    // Senders still waiting get 0; later messages find the dialog dead.
    pthread_mutex_lock(&queue->mutex);
    queue->alive = 0;
    // Senders still waiting get their result as it was set up, 0.
    for (SentMessage *sent = queue->sentHead; sent; sent = sent->next) sent->done = 1;
    queue->sentHead = queue->sentTail = nullptr;
    queue->count = 0;
    pthread_cond_broadcast(&queue->answered);
    pthread_mutex_unlock(&queue->mutex);
    if (frontEnd->dialogDestroy) frontEnd->dialogDestroy(dialog);
    // Read before the slot is released, since another dialog may take the slot at once.
    INT_PTR result = dialog->result;
    ReleaseSlot(slot);
    return result;
}

// The front end shows the page and watches the pipe; it returns -1 when it has no way to show one.
int PlatformShowLicense(const SfxLicensePage *page) {
    const SfxFrontEnd *frontEnd = PlatformFrontEnd();
    if (!frontEnd->licensePage) {
        PosixSetLastError(ERROR_NO_USER_INTERFACE);
        return -1;
    }
    PosixInstallSignalHandlers();
    int answer = frontEnd->licensePage(page, PosixSignalFd());
    PosixDrainWake();
    if (answer == -1) {
        PosixSetLastError(ERROR_NO_USER_INTERFACE);
        return -1;
    }
    // A request to stop while the page was up declines, whatever it said.
    if (PosixTakePendingSignal() != PLATFORM_SIGNAL_NONE) return IDCANCEL;
    // Any answer other than IDOK declines.
    return answer == IDOK ? IDOK : IDCANCEL;
}

BOOL PosixEndDialog(HWND window, INT_PTR result) {
    PlatformDialog *dialog = AsDialog(window);
    if (!dialog) {
        PosixSetLastError(EINVAL);
        return FALSE;
    }
    // Only marks the dialog: the modal loop sees `ended` between its steps and returns `result`.
    dialog->result = result;
    dialog->ended = 1;
    return TRUE;
}

int PosixMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A null text becomes empty; the caption is passed on as it is.
    return PlatformFrontEnd()->messageBox(owner, text ? text : "", caption, type);
}

HWND PosixGetDesktopWindow(void) { return &g_desktop; }

HWND PosixGetDlgItem(HWND window, int id) {
    PlatformDialog *dialog = AsDialog(window);
    PlatformControl *control = dialog ? PlatformFindControl(dialog, id) : nullptr;
    return control ? &control->window : nullptr;
}

UINT PosixGetDlgItemTextA(HWND window, int id, LPSTR buffer, int capacity) {
    PlatformDialog *dialog = AsDialog(window);
    PlatformControl *control = dialog ? PlatformFindControl(dialog, id) : nullptr;
    if (!buffer || capacity <= 0) return 0;
    // The buffer is emptied even when the control is missing.
    buffer[0] = 0;
    if (!control) return 0;
    size_t length = std::strlen(control->text);
    if (length > static_cast<size_t>(capacity - 1)) length = static_cast<size_t>(capacity - 1);
    std::memcpy(buffer, control->text, length);
    buffer[length] = 0;
    return static_cast<UINT>(length);
}

// Truncated to the control's text size, and a null text becomes empty. Nothing is redrawn; the
// front end sees the change at its next update.
BOOL PosixSetDlgItemTextA(HWND window, int id, LPCSTR text) {
    PlatformDialog *dialog = AsDialog(window);
    PlatformControl *control = dialog ? PlatformFindControl(dialog, id) : nullptr;
    if (!control) return FALSE;
    CopyText(control->text, sizeof control->text, text);
    return TRUE;
}

LRESULT PosixSendDlgItemMessageA(HWND window, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = PosixGetDlgItem(window, id);
    return control ? PosixSendMessageA(control, message, wParam, lParam) : 0;
}

LRESULT PosixSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Controls are handled at once on the caller's thread, without the queue or its lock.
    if (PlatformControl *control = AsControl(window)) return ControlMessage(control, message, wParam, lParam);
    PlatformDialog *dialog = AsDialog(window);
    if (!dialog || !dialog->queue) return 0;
    PlatformQueue *queue = dialog->queue;
    pthread_mutex_lock(&queue->mutex);
    if (!queue->alive) {
        pthread_mutex_unlock(&queue->mutex);
        return 0;
    }
    // On the dialog's own thread the call goes straight to the procedure, nested inside whatever
    // is running.
    if (pthread_equal(queue->owner, pthread_self())) {
        pthread_mutex_unlock(&queue->mutex);
        return DispatchDialog(dialog, message, wParam, lParam);
    }
    // From another thread: queue it and wait until the dialog's thread has
    // handled it.
    SentMessage sent = {message, wParam, lParam, 0, 0, nullptr, queue->nextSequence++};
    if (queue->sentTail) queue->sentTail->next = &sent;
    else queue->sentHead = &sent;
    queue->sentTail = &sent;
    // Wakes the modal loop's wait so the message is handled soon; pthread_cond_wait releases the
    // mutex while blocked.
    PosixWake();
    while (!sent.done) pthread_cond_wait(&queue->answered, &queue->mutex);
    pthread_mutex_unlock(&queue->mutex);
    return sent.result;
}

BOOL PosixPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PlatformDialog *dialog = AsDialog(window);
    if (!dialog || !dialog->queue) {
        PosixSetLastError(EINVAL);
        return FALSE;
    }
    PlatformQueue *queue = dialog->queue;
    pthread_mutex_lock(&queue->mutex);
    if (!queue->alive || queue->count == kQueueCapacity) {
        pthread_mutex_unlock(&queue->mutex);
        PosixSetLastError(queue->alive ? ENOBUFS : EINVAL);
        return FALSE;
    }
    // Written at the tail of the ring: head 250 with count 10 gives index 4.
    queue->posted[(queue->head + queue->count) % kQueueCapacity] = {message, wParam, lParam, queue->nextSequence++};
    queue->count++;
    pthread_mutex_unlock(&queue->mutex);
    PosixWake();
    return TRUE;
}

UINT_PTR PosixSetTimer(HWND window, UINT_PTR id, UINT elapse, void *timerProc) {
    PlatformDialog *dialog = AsDialog(window);
    // Only the dialog's own thread may set timers, and only without a callback; WM_TIMER goes to
    // the dialog procedure.
    if (!dialog || !dialog->queue || timerProc || !pthread_equal(dialog->queue->owner, pthread_self())) {
        PosixSetLastError(EINVAL);
        return 0;
    }
    PlatformQueue *queue = dialog->queue;
    unsigned i = 0;
    while (i < queue->timerCount && queue->timers[i].id != id) i++;
    // Full only when the id is new and all four slots are taken.
    if (i == kMaxTimers) {
        PosixSetLastError(ENOBUFS);
        return 0;
    }
    if (i == queue->timerCount) queue->timerCount++;
    // An elapse of 0 counts as 1 ms; milliseconds become microseconds.
    const int64_t interval = static_cast<int64_t>(elapse ? elapse : 1) * 1000;
    queue->timers[i] = {id, interval, NowMicros() + interval};
    return id;
}

BOOL PosixKillTimer(HWND window, UINT_PTR id) {
    PlatformDialog *dialog = AsDialog(window);
    if (!dialog || !dialog->queue) return FALSE;
    PlatformQueue *queue = dialog->queue;
    for (unsigned i = 0; i < queue->timerCount; i++) {
        if (queue->timers[i].id != id) continue;
        // The last timer moves into the freed place, which changes the order FireTimers visits
        // them in.
        queue->timers[i] = queue->timers[--queue->timerCount];
        return TRUE;
    }
    return FALSE;
}

// Asks the front end to redraw now, rather than after the next dispatch.
BOOL PosixUpdateWindow(HWND window) {
    PlatformDialog *dialog = AsDialog(window);
    if (!dialog || dialog->ended) return FALSE;
    const SfxFrontEnd *frontEnd = PlatformFrontEnd();
    if (frontEnd->dialogUpdate) frontEnd->dialogUpdate(dialog);
    return TRUE;
}

// Fixed figures: 32-pixel icons, a 1024 by 768 screen, and 0 for any other index.
int PosixGetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    default: return 0;
    }
}

// Only the position is stored; size, z-order and flags are ignored.
BOOL PosixSetWindowPos(HWND window, HWND, int x, int y, int, int, UINT) {
    PlatformDialog *dialog = AsDialog(window);
    if (!dialog) return FALSE;
    dialog->x = x;
    dialog->y = y;
    return TRUE;
}
