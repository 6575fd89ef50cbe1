// The animation control in a GTK window: a drawing area that shows the
// control's current frame, decoded in order from the RLE8 AVI into palette
// indices and turned into RGBA with the background colour (the colour of
// the picture's top-left pixel, as a transparent animation control takes
// it) fully transparent, centred in the control's box. The platform layer
// moves the frame on at the animation's own rate; this only draws it.
#include <cstdlib>
#include <cstring>

#include "app/frontend/gtk/gtk_internal.h"
#include "resources/animation.h"

namespace {

// Pictures larger than this are refused rather than allocated.
constexpr uint32_t kMaxPixels = 1u << 22;

}  // namespace

struct GtkAnimationView {
    PlatformControl *control;
    GtkWidget *area;
    const uint8_t *opened;   // the AVI the buffers belong to, or null
    AviInfo info;
    AviPlayback playback;
    uint8_t *indices;        // width * height palette indices
    uint8_t *rgba;           // width * height * 4, shared with `picture`
    GdkPixbuf *picture;
    int64_t drawnFrame;      // frame converted into `rgba`, -1 for none
};

namespace {

void Release(GtkAnimationView *animation) {
    if (animation->picture) Gtk()->g_object_unref(animation->picture);
    std::free(animation->indices);
    std::free(animation->rgba);
    animation->picture = nullptr;
    animation->indices = animation->rgba = nullptr;
    animation->opened = nullptr;
}

// Prepares the buffers for the AVI the control holds now; false when it
// holds none or one that cannot be played.
bool Open(GtkAnimationView *animation) {
    const PlatformControl *control = animation->control;
    if (control->avi == animation->opened) return animation->picture != nullptr;
    Release(animation);
    animation->opened = control->avi;
    if (!control->avi || !AviOpen(control->avi, control->aviSize, &animation->info)) return false;
    const AviInfo &info = animation->info;
    size_t pixels = static_cast<size_t>(info.width) * info.height;
    if (pixels > kMaxPixels) return false;
    animation->indices = static_cast<uint8_t *>(std::calloc(pixels, 1));
    animation->rgba = static_cast<uint8_t *>(std::calloc(pixels, 4));
    if (!animation->indices || !animation->rgba) return false;
    AviPlaybackStart(&animation->playback, &info, animation->indices);
    animation->picture = Gtk()->gdk_pixbuf_new_from_data(animation->rgba, GDK_COLORSPACE_RGB, 1, 8,
                                                         static_cast<int>(info.width),
                                                         static_cast<int>(info.height),
                                                         static_cast<int>(info.width) * 4, nullptr, nullptr);
    animation->drawnFrame = -1;
    return animation->picture != nullptr;
}

bool Convert(GtkAnimationView *animation, uint32_t frame) {
    const AviInfo &info = animation->info;
    if (!AviPlaybackSeek(&animation->playback, frame % info.frameCount)) return false;
    if (animation->drawnFrame == animation->playback.shownFrame) return true;
    size_t pixels = static_cast<size_t>(info.width) * info.height;
    uint8_t background = animation->indices[0];
    for (size_t i = 0; i < pixels; i++) {
        uint8_t index = animation->indices[i];
        uint32_t colour = info.palette[index];
        uint8_t *out = animation->rgba + i * 4;
        out[0] = static_cast<uint8_t>(colour >> 16);
        out[1] = static_cast<uint8_t>(colour >> 8);
        out[2] = static_cast<uint8_t>(colour);
        out[3] = index == background ? 0 : 255;
    }
    animation->drawnFrame = animation->playback.shownFrame;
    return true;
}

gboolean OnDraw(GtkWidget *area, cairo_t *cr, void *data) {
    GtkAnimationView *animation = static_cast<GtkAnimationView *>(data);
    if (!Open(animation) || !Convert(animation, animation->control->frame)) return 0;
    const GtkApi *gtk = Gtk();
    GtkAllocation box;
    gtk->gtk_widget_get_allocation(area, &box);
    // Centred; a picture larger than the box is cut evenly on both sides.
    double x = (box.width - static_cast<int>(animation->info.width)) / 2;
    double y = (box.height - static_cast<int>(animation->info.height)) / 2;
    gtk->gdk_cairo_set_source_pixbuf(cr, animation->picture, x, y);
    gtk->cairo_paint(cr);
    return 0;
}

}  // namespace

GtkAnimationView *GtkAnimationCreate(PlatformControl *control, GtkWidget *area) {
    GtkAnimationView *animation = static_cast<GtkAnimationView *>(std::calloc(1, sizeof(GtkAnimationView)));
    if (!animation) return nullptr;
    animation->control = control;
    animation->area = area;
    animation->drawnFrame = -1;
    GtkConnect(area, "draw", OnDraw, animation);
    return animation;
}

void GtkAnimationUpdate(GtkAnimationView *animation) {
    if (!animation) return;
    const PlatformControl *control = animation->control;
    bool changed = control->avi != animation->opened ||
                   (control->avi && static_cast<int64_t>(control->frame) != animation->drawnFrame);
    if (changed) Gtk()->gtk_widget_queue_draw(animation->area);
}

void GtkAnimationDestroy(GtkAnimationView *animation) {
    if (!animation) return;
    Release(animation);
    std::free(animation);
}
