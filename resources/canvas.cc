// The generators' drawing surface.
#include "resources/canvas.h"

#include <algorithm>
#include <cmath>

Canvas CanvasCreate(int width, int height, uint8_t background) {
    Canvas canvas;
    canvas.width = width;
    canvas.height = height;
    // The product is taken in size_t so that width times height cannot overflow int; pixels are
    // row-major, so pixel (x, y) sits at y * width + x.
    canvas.pixels.assign(size_t(width) * size_t(height), background);
    return canvas;
}

void CanvasPut(Canvas *canvas, int x, int y, uint8_t color) {
    // Writes outside the surface are dropped, so the fill and line routines may pass coordinates
    // that run off any edge.
    if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height)
        return;
    canvas->pixels[size_t(y) * size_t(canvas->width) + size_t(x)] = color;
}

void CanvasFillPolygon(Canvas *canvas, const CanvasPoint *points, int count, uint8_t color) {
    std::vector<double> crossings;
    for (int y = 0; y < canvas->height; y++) {
        // Each row is sampled at the vertical centre of its pixels.
        double cy = y + 0.5;
        crossings.clear();
        for (int i = 0; i < count; i++) {
            CanvasPoint a = points[i], b = points[(i + 1) % count];
            // Half-open in y so that a vertex shared by two edges counts once.
            if ((a.y <= cy) != (b.y <= cy))
                crossings.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        // Sorted crossings pair up left to right into spans, which gives the even-odd rule; an
        // unpaired last crossing is ignored.
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // A pixel x is filled when its centre x + 0.5 lies at or after the crossing: crossings
            // at 3.2 and 10.0 give from = 3 and to = 10, filling pixels 3 to 9.
            int from = int(std::ceil(crossings[i] - 0.5));
            int to = int(std::ceil(crossings[i + 1] - 0.5));
            for (int x = from; x < to; x++)
                CanvasPut(canvas, x, y, color);
        }
    }
}

void CanvasFillRect(Canvas *canvas, int x0, int y0, int x1, int y1, uint8_t color) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            CanvasPut(canvas, x, y, color);
}

void CanvasLine(Canvas *canvas, int x0, int y0, int x1, int y1, uint8_t color) {
    // Bresenham's algorithm, with dy kept negative so that err = dx + dy tracks both axes in one
    // sum.
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        CanvasPut(canvas, x0, y0, color);
        if (x0 == x1 && y0 == y1)
            break;
        int e2 = 2 * err;
        // A step may move x, y or both, so the line stays connected in eight directions.
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

void CanvasOutline(Canvas *canvas, const CanvasPoint *points, int count, uint8_t color) {
    // Outlines run along the last pixel inside the filled area: a filled
    // edge at x = 10 covers pixels up to 9, so right and bottom edges move
    // in by one.
    auto px = [](double v, bool far) { return int(std::lround(v)) - (far ? 1 : 0); };
    // Reads points[0], so count must be at least 1; the bounds decide which vertices lie on a
    // right or bottom edge.
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; i++) {
        minX = std::min(minX, points[i].x); maxX = std::max(maxX, points[i].x);
        minY = std::min(minY, points[i].y); maxY = std::max(maxY, points[i].y);
    }
    for (int i = 0; i < count; i++) {
        CanvasPoint a = points[i], b = points[(i + 1) % count];
        // For the square (0,0) to (10,10), the vertices at 10 map to pixel 9, so the outline
        // covers pixels 0 to 9, exactly the filled area.
        CanvasLine(canvas, px(a.x, a.x >= maxX), px(a.y, a.y >= maxY),
                   px(b.x, b.x >= maxX), px(b.y, b.y >= maxY), color);
    }
}
