// A small 8-bit indexed drawing surface for the build-time image generators:
// filled polygons and rectangles, outlines, clipped to the surface.
#pragma once

#include <cstdint>
#include <vector>

struct CanvasPoint {
    double x, y;
};

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // palette indices, top row first
};

Canvas CanvasCreate(int width, int height, uint8_t background);
void CanvasPut(Canvas *canvas, int x, int y, uint8_t color);
// Fills the pixels whose centres lie inside the polygon (even-odd rule).
void CanvasFillPolygon(Canvas *canvas, const CanvasPoint *points, int count, uint8_t color);
void CanvasFillRect(Canvas *canvas, int x0, int y0, int x1, int y1, uint8_t color);  // [x0,x1) x [y0,y1)
// Draws the closed outline through the points, one pixel wide.
void CanvasOutline(Canvas *canvas, const CanvasPoint *points, int count, uint8_t color);
void CanvasLine(Canvas *canvas, int x0, int y0, int x1, int y1, uint8_t color);
