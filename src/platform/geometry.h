#pragma once
// Plain screen geometry shared by the window, panel and screen interfaces. Coordinates are GDK's: the origin
// is the top-left corner of the whole screen area and y grows downwards; units are logical pixels.
namespace jev {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    bool empty() const { return width <= 0 || height <= 0; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool operator==(const Rect&) const = default;
};

}  // namespace jev
