// The analysis as a picture, drawn with Cairo. At the top, what the default
// mode (the stripe model) sees and decides: the column and row
// means' spectra by period, the stripes it would remove marked, its verdict
// as the title. Below, the block filter's: per coefficient index the RMS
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

constexpr int kW = 1000, kH = 1000;
constexpr double kLeft = 80, kRight = 80;
// The two panels: the model's spectra, then the block filter's coefficients.
constexpr double kModelTop = 90, kModelHeight = 300;
constexpr double kTop = 560, kBottom = 80;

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


// The model's panel: amplitude (8-bit levels, log scale) by period (pixels,
// log scale) of the column means (vertical stripes) and row means
// (horizontal), each stripe it would remove marked.
void draw_model(cairo_t* cr, const Analysis& a) {
    const double pw = kW - kLeft - kRight, ph = kModelHeight, top = kModelTop;
    const double lo_period = 2, hi_period = 80, lo_level = 0.01, hi_level = 100;
    const auto x_of = [&](double period) {
        return kLeft + pw * (std::log(hi_period / std::clamp(period, lo_period, hi_period)) / std::log(hi_period / lo_period));
    };
    const auto y_of = [&](double level) {
        return top + ph * (1 - std::log10(std::clamp(level, lo_level, hi_level) / lo_level) / std::log10(hi_level / lo_level));
    };
    cairo_set_font_size(cr, 12);
    cairo_set_line_width(cr, 1);
    for (double v = lo_level; v <= hi_level * 1.01; v *= 10) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, kLeft, y_of(v));
        cairo_line_to(cr, kLeft + pw, y_of(v));
        cairo_stroke(cr);
        char label[16];
        std::snprintf(label, sizeof label, "%g", v);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, kLeft - 8, y_of(v) + 4, label, 1.0);
    }
    for (double p : {2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0, 20.0, 30.0, 40.0, 60.0, 80.0}) {
        char label[16];
        std::snprintf(label, sizeof label, "%g", p);
        text(cr, x_of(p), top + ph + 18, label, 0.5);
    }
    // As shown: a quarter turn makes the columns' stripes horizontal.
    const bool turned = a.rotation == 90 || a.rotation == 270;
    struct Line {
        const ProfileCurve* curve;
        double r, g, b;
        const char* label;
    };
    const Line lines[] = {{turned ? &a.row_spectrum : &a.column_spectrum, 0.2, 0.4, 0.8, "vertical stripes (column means)"},
                          {turned ? &a.column_spectrum : &a.row_spectrum, 0.1, 0.55, 0.2, "horizontal stripes (row means)"}};
    double kx = kLeft;
    for (const Line& l : lines) {
        cairo_set_source_rgb(cr, l.r, l.g, l.b);
        cairo_set_line_width(cr, 1.5);
        for (size_t i = 0; i < l.curve->period.size(); ++i) {
            if (i == 0)
                cairo_move_to(cr, x_of(l.curve->period[i]), y_of(l.curve->level[i]));
            else
                cairo_line_to(cr, x_of(l.curve->period[i]), y_of(l.curve->level[i]));
        }
        cairo_stroke(cr);
        cairo_rectangle(cr, kx, top - 22, 12, 10);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, kx + 16, top - 12, l.label);
        cairo_text_extents_t e;
        cairo_text_extents(cr, l.label, &e);
        kx += e.x_advance + 34;
    }
    // What the model removes, where it is.
    int64_t width = 0, height = 0;
    const double dash[] = {6, 4};
    for (const stripe_model::StripeReport& s : as_shown(a, width, height)) {
        if (s.fixed) continue;  // no period to mark
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_source_rgb(cr, 0.85, 0.15, 0.1);
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, x_of(s.period), top);
        cairo_line_to(cr, x_of(s.period), top + ph);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        char label[160];
        std::snprintf(label, sizeof label, "%s %.2f px, %s",
                      stripe_model::kind_text(s, stripe_model::orientation_name(s.orientation)).c_str(), s.period,
                      stripe_model::strength_text(s).c_str());
        text(cr, x_of(s.period) + 4, y_of(std::max(s.strength, lo_level)) - 6, label);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, kLeft, top, pw, ph);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14);
    text(cr, kLeft + pw / 2, top + ph + 40, "period (pixels); red: what the default mode removes", 0.5);
    text(cr, 24, top + ph / 2, "amplitude (8-bit levels)", 0.5, -M_PI / 2);
}

// The block filter's verdict and the bars' legend.
void draw_block_legend(cairo_t* cr, const Analysis& a) {
    // Title and legend.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 16);
    // The same verdict as the text report.
    text(cr, kLeft, kTop - 50, ("Block filter: " + verdict(a)).c_str());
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
        cairo_rectangle(cr, kx, kTop - 40, 12, 10);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, kx + 16, kTop - 30, key.label);
        cairo_text_extents_t e;
        cairo_text_extents(cr, key.label, &e);
        kx += e.x_advance + 34;
    }
}

// The block filter's coherence line, frame and axis labels; `slot` is one
// index's width.
void draw_block_axes(cairo_t* cr, const Analysis& a, double slot) {
    const double pw = kW - kLeft - kRight, ph = kH - kTop - kBottom;
    const int n = int(a.indices.size());
    const auto x_of = [&](int k) { return kLeft + slot * (k + 0.5); };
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
}

// The block filter's panel.
void draw_blocks(cairo_t* cr, const Analysis& a) {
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

    draw_block_axes(cr, a, slot);
    draw_block_legend(cr, a);
}

// The slanted stripes' panel (plot_tiles.cpp): a square this many pixels a
// side below the rest.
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
    // The default mode's verdict leads, as in the text report.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 16);
    text(cr, kLeft, 30, ("destripe (the default): " + fitted_verdict(a)).c_str());
    draw_model(cr, a);
    draw_blocks(cr, a);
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
