#include "platform/gtk/tray_glyph.h"

#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <system_error>

namespace jev {

namespace {

struct Rgb {
    double r, g, b;
};

// Linux panels (GNOME's top bar, KDE's Breeze panel, Cinnamon, XFCE's default) are dark, and an icon file cannot
// follow the panel's colours: the constellation is drawn in a light label colour.
constexpr Rgb kLabel{0.93, 0.93, 0.93};
constexpr double kSize = 22;
constexpr double kPi = 3.14159265358979323846;

std::optional<Rgb> parseColour(const std::string& hex) {
    unsigned v = 0;
    if (hex.size() == 7 && hex[0] == '#' && std::sscanf(hex.c_str() + 1, "%6x", &v) == 1)
        return Rgb{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
    return std::nullopt;
}

void disc(cairo_t* cr, double x, double y, double w) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w / 2, y + w / 2, w / 2, 0, 2 * kPi);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Cuts a disc out of what is drawn so far: the panel shows through around the badge.
void cutOut(cairo_t* cr, double cx, double cy, double radius) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    disc(cr, cx - radius, cy - radius, 2 * radius);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A mark's shape at (cx, cy), `k` times the badge's size. The arc runs from 0 to 270 degrees the way the
// flipped drawing's counter-clockwise call draws it: in y-down pixels, the three quarters through the bottom.
void drawMark(cairo_t* cr, StatusMark mark, double cx, double cy, double k) {
    switch (mark) {
        case StatusMark::fine:
        case StatusMark::dreaming:
            disc(cr, cx - 2.2 * k, cy - 2.2 * k, 4.4 * k);
            cairo_fill(cr);
            break;
        case StatusMark::working:
            cairo_set_line_width(cr, 1.1 * k);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_new_sub_path(cr);
            cairo_arc(cr, cx, cy, 1.85 * k, 0, 1.5 * kPi);
            cairo_stroke(cr);
            break;
        case StatusMark::attention:
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_rotate(cr, kPi / 4);
            roundedRect(cr, -1.7 * k, -1.7 * k, 3.4 * k, 3.4 * k, 0.85 * k);
            cairo_fill(cr);
            cairo_restore(cr);
            break;
        case StatusMark::stopped:
            roundedRect(cr, cx - 1.8 * k, cy - 1.8 * k, 3.6 * k, 3.6 * k, 0.95 * k);
            cairo_fill(cr);
            break;
    }
}

bool writeAtomically(cairo_surface_t* surface, const std::filesystem::path& file) {
    const std::filesystem::path temporary = file.string() + ".tmp" + std::to_string(::getpid());
    if (cairo_surface_write_to_png(surface, temporary.c_str()) != CAIRO_STATUS_SUCCESS) return false;
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) std::filesystem::remove(temporary, ec);
    return !ec;
}

}  // namespace

std::string trayGlyphName(const TrayIconState& state) {
    char name[96];
    std::snprintf(name, sizeof name, "jev-glyph-%d-%s-%d-%d-%03d", state.mark ? int(*state.mark) : 9,
                  state.colour.size() == 7 ? state.colour.c_str() + 1 : "none", state.capturePaused ? 1 : 0,
                  state.breathing ? 1 : 0, int(std::lround(std::clamp(state.opacity, 0.0, 1.0) * 1000)));
    return name;
}

bool writeTrayGlyphPng(const TrayIconState& state, const std::filesystem::path& file, double scale) {
    const int pixels = static_cast<int>(std::lround(kSize * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const double a = std::clamp(state.opacity, 0.0, 1.0);

    // The constellation: three spokes from the hub, then four discs.
    cairo_set_source_rgba(cr, kLabel.r, kLabel.g, kLabel.b, a);
    cairo_set_line_width(cr, 0.782);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (auto [x, y] : {std::pair{14.59, 6.77}, std::pair{5.24, 12.04}, std::pair{12.04, 15.10}}) {
        cairo_move_to(cr, 9.83, 10.34);
        cairo_line_to(cr, x, y);
        cairo_stroke(cr);
    }
    disc(cr, 7.79, 8.30, 4.08);
    disc(cr, 13.3269, 5.5069, 2.5262);
    disc(cr, 4.2064, 11.0064, 2.0672);
    disc(cr, 11.122, 14.182, 1.836);
    cairo_fill(cr);

    const double c = kSize - 4.6;
    const auto colour = parseColour(state.colour);
    if (state.capturePaused) {
        cutOut(cr, c, c, 4);
        cairo_set_source_rgb(cr, kLabel.r, kLabel.g, kLabel.b);
        roundedRect(cr, c - 2.3, c - 2.6, 1.6, 5.2, 0.6);
        roundedRect(cr, c + 0.7, c - 2.6, 1.6, 5.2, 0.6);
        cairo_fill(cr);
    } else if (colour && state.mark && *state.mark != StatusMark::dreaming && !state.breathing) {
        cutOut(cr, c, c, 3.1);
        cairo_set_source_rgb(cr, colour->r, colour->g, colour->b);
        drawMark(cr, *state.mark, c, c, 1.0);
    }
    cairo_destroy(cr);
    const bool ok = writeAtomically(surface, file);
    cairo_surface_destroy(surface);
    return ok;
}

bool writeMenuMarkPng(StatusMark mark, const std::string& colour, const std::filesystem::path& file, int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const Rgb rgb = parseColour(colour).value_or(kLabel);
    cairo_set_source_rgb(cr, rgb.r, rgb.g, rgb.b);
    // The badge's shapes, 2.6 times larger, centred on the square (16 pixels: the menu's row images).
    cairo_scale(cr, size / 16.0, size / 16.0);
    drawMark(cr, mark, 8, 8, 2.6);
    cairo_destroy(cr);
    const bool ok = writeAtomically(surface, file);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace jev
