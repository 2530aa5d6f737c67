// The analysis as a picture, second panel: the stripe model's 2-D spectrum
// of the picture's tiles (the median power over the tiles, averaged over
// the frames) with the slanted stripes it found marked, each at its
// frequency and at its mirror image.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "destripe/analysis/analysis.h"

namespace destripe {

void plot_tiles(cairo_t* cr, const Analysis& a, double x0, double y0, double size) {
    constexpr int N = kTileSpectrumSide, BX = N / 2 + 1;
    if (a.tile_spectrum.size() != size_t(N) * BX) return;
    // Power in decibels, the top 60 dB shown.
    auto at = [&](int kx, int ky) {
        if (kx < 0) kx = -kx, ky = -ky;
        ky = ((ky % N) + N) % N;
        return a.tile_spectrum[size_t(ky) * BX + size_t(std::min(kx, N / 2))];
    };
    double top = 1e-30;
    for (double v : a.tile_spectrum) top = std::max(top, v);
    const double cell = size / N;
    for (int ky = -N / 2; ky < N / 2; ++ky)
        for (int kx = -N / 2; kx < N / 2; ++kx) {
            const double db = 10 * std::log10(std::max(at(kx, ky), 1e-30) / top);
            const double g = std::clamp(1 + db / 60, 0.0, 1.0);
            cairo_set_source_rgb(cr, g, g, g);
            cairo_rectangle(cr, x0 + (kx + N / 2) * cell, y0 + (ky + N / 2) * cell, cell + 0.5, cell + 0.5);
            cairo_fill(cr);
        }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x0, y0, size, size);
    cairo_stroke(cr);
    // The stripes found: at (u, v) and at (-u, -v).
    cairo_set_line_width(cr, 2);
    cairo_set_font_size(cr, 12);
    for (const stripe_model::StripeReport& r : a.fitted) {
        if (r.orientation != stripe_model::Orientation::Oblique) continue;
        const double u = std::cos(r.angle * M_PI / 180) / r.period, v = std::sin(r.angle * M_PI / 180) / r.period;
        for (int sign = -1; sign <= 1; sign += 2) {
            const double cx = x0 + (sign * u * N + N / 2 + 0.5) * cell, cy = y0 + (sign * v * N + N / 2 + 0.5) * cell;
            cairo_set_source_rgb(cr, 0.85, 0.15, 0.1);
            cairo_arc(cr, cx, cy, 2.2 * cell, 0, 2 * M_PI);
            cairo_stroke(cr);
            if (sign > 0) {
                char label[64];
                std::snprintf(label, sizeof label, "%.2f px, %.0f deg", r.period, r.angle);
                cairo_move_to(cr, cx + 3 * cell, cy + 4);
                cairo_show_text(cr, label);
            }
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 13);
    cairo_move_to(cr, x0, y0 - 10);
    cairo_show_text(cr, "2-D spectrum of the picture's tiles (u right, v down; centre: 0; edges: half a cycle per pixel)");
    cairo_move_to(cr, x0 + size + 20, y0 + 20);
    cairo_show_text(cr, "dark: 60 dB below the strongest line");
    cairo_move_to(cr, x0 + size + 20, y0 + 40);
    cairo_set_source_rgb(cr, 0.85, 0.15, 0.1);
    cairo_show_text(cr, "circles: slanted stripes found");
}

}  // namespace destripe
