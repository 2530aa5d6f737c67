// The analysis as a picture, drawn with Cairo: per coefficient index the RMS
// amplitude and its coherent (stripe-like) part as bars, the coherence as a
// line on its own axis, and the suggested band and threshold marked; below
// it, where the stripe model looked for slanted stripes, its 2-D spectrum
// of the tiles (plot_tiles.cpp).
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "destripe/analysis/analysis.h"

namespace destripe {

namespace {

constexpr int kW = 1000, kH = 560;
constexpr double kLeft = 80, kRight = 80, kTop = 60, kBottom = 80;

void text(cairo_t* cr, double x, double y, const char* s, double align_x = 0.0, double angle = 0.0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, -e.width * align_x - e.x_bearing, 0);
    cairo_show_text(cr, s);
    cairo_restore(cr);
}

// A round axis maximum and step for `top`.
void nice_axis(double top, double& max, double& step) {
    const double raw = std::max(top, 1e-3) / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * mag;
    max = std::ceil(top / step) * step;
}

// The second panel (plot_tiles.cpp): a square this many pixels a side below the first.
constexpr int kTilePanel = 512;

}  // namespace

void plot_tiles(cairo_t* cr, const Analysis& a, double x0, double y0, double size);

bool plot_spectrum(const Analysis& a, const std::string& path, std::string& error) {
    const bool tiles = !a.tile_spectrum.empty();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, tiles ? kH + kTilePanel + 60 : kH);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    const double pw = kW - kLeft - kRight, ph = kH - kTop - kBottom;
    const int n = int(a.indices.size());
    const double slot = pw / std::max(1, n);
    const auto x_of = [&](int k) { return kLeft + slot * (k + 0.5); };

    // Amplitudes in threshold steps; index 0 (brightness) would dwarf the rest.
    double top = 0;
    for (const IndexReport& r : a.indices)
        if (r.index > 0) top = std::max(top, r.rms / bcf::kThresholdStep);
    for (const bcf::Band& b : a.suggestion.bands) top = std::max(top, double(b.threshold));
    double ymax, ystep;
    nice_axis(top * 1.05, ymax, ystep);
    const auto y_of = [&](double v) { return kTop + ph * (1 - std::min(v, ymax) / ymax); };

    // Suggested bands.
    for (const bcf::Band& b : a.suggestion.bands) {
        const int first = b.centre - (b.width - 1) / 2;
        cairo_set_source_rgb(cr, 1.0, 0.93, 0.75);
        cairo_rectangle(cr, kLeft + slot * first, kTop, slot * b.width, ph);
        cairo_fill(cr);
    }

    // Grid and left axis.
    cairo_set_font_size(cr, 12);
    cairo_set_line_width(cr, 1);
    for (double v = 0; v <= ymax + 1e-9; v += ystep) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, kLeft, y_of(v));
        cairo_line_to(cr, kLeft + pw, y_of(v));
        cairo_stroke(cr);
        char label[32];
        std::snprintf(label, sizeof label, "%g", v);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, kLeft - 8, y_of(v) + 4, label, 1.0);
    }

    // Bars: RMS amplitude (grey), coherent part (blue; red where striped).
    for (const IndexReport& r : a.indices) {
        if (r.index == 0) continue;
        const double x = x_of(r.index);
        cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
        cairo_rectangle(cr, x - slot * 0.35, y_of(r.rms / bcf::kThresholdStep), slot * 0.7,
                        kTop + ph - y_of(r.rms / bcf::kThresholdStep));
        cairo_fill(cr);
        if (r.striped)
            cairo_set_source_rgb(cr, 0.85, 0.15, 0.1);
        else
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_rectangle(cr, x - slot * 0.2, y_of(r.coherent / bcf::kThresholdStep), slot * 0.4,
                        kTop + ph - y_of(r.coherent / bcf::kThresholdStep));
        cairo_fill(cr);
    }

    // Suggested thresholds, over their bands.
    for (const bcf::Band& b : a.suggestion.bands) {
        const int first = b.centre - (b.width - 1) / 2;
        const double dash[] = {6, 4};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_source_rgb(cr, 0.8, 0.5, 0.0);
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, kLeft + slot * first, y_of(b.threshold));
        cairo_line_to(cr, kLeft + slot * (first + b.width), y_of(b.threshold));
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }

    // Coherence, 0 to 1, on the right axis.
    cairo_set_source_rgb(cr, 0.1, 0.55, 0.2);
    cairo_set_line_width(cr, 2);
    for (const IndexReport& r : a.indices) {
        if (r.index == 0) continue;
        const double y = kTop + ph * (1 - r.coherence);
        if (r.index == 1)
            cairo_move_to(cr, x_of(r.index), y);
        else
            cairo_line_to(cr, x_of(r.index), y);
    }
    cairo_stroke(cr);
    for (int i = 0; i <= 4; ++i) {
        char label[16];
        std::snprintf(label, sizeof label, "%.2f", i / 4.0);
        text(cr, kLeft + pw + 8, kTop + ph * (1 - i / 4.0) + 4, label);
    }

    // Frame, x axis.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, kLeft, kTop, pw, ph);
    cairo_stroke(cr);
    for (int k = 0; k < n; k += 2) {
        char label[16];
        std::snprintf(label, sizeof label, "%d", k);
        text(cr, x_of(k), kTop + ph + 18, label, 0.5);
    }
    cairo_set_font_size(cr, 14);
    text(cr, kLeft + pw / 2, kH - 28, "coefficient index k (a pattern repeating every 80/k pixels)", 0.5);
    text(cr, 24, kTop + ph / 2, "amplitude (threshold steps of 20 luma units)", 0.5, -M_PI / 2);
    cairo_set_source_rgb(cr, 0.1, 0.55, 0.2);
    text(cr, kW - 18, kTop + ph / 2, "coherence down the picture", 0.5, M_PI / 2);

    // Title and legend.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 16);
    // The same verdict as the text report.
    text(cr, kLeft, 30, ("Stripe spectrum: " + verdict(a)).c_str());
    cairo_set_font_size(cr, 12);
    struct Key {
        double r, g, b;
        const char* label;
    };
    const Key keys[] = {{0.75, 0.75, 0.75, "RMS amplitude"},
                        {0.2, 0.4, 0.8, "coherent part"},
                        {0.85, 0.15, 0.1, "coherent part, striped"},
                        {1.0, 0.93, 0.75, "suggested band"}};
    double kx = kLeft;
    for (const Key& key : keys) {
        cairo_set_source_rgb(cr, key.r, key.g, key.b);
        cairo_rectangle(cr, kx, 40, 12, 10);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, kx + 16, 50, key.label);
        cairo_text_extents_t e;
        cairo_text_extents(cr, key.label, &e);
        kx += e.x_advance + 34;
    }

    if (tiles) plot_tiles(cr, a, kLeft, kH + 30, kTilePanel);
    cairo_destroy(cr);
    errno = 0;
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    const int saved = errno;
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        // The system's reason where there is one (a full disk), not
        // Cairo's "error while writing to output stream".
        error = status == CAIRO_STATUS_WRITE_ERROR && saved != 0 ? std::strerror(saved) : cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace destripe
