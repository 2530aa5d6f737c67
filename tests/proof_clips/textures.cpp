/*
 * Draws procedural textures into a float frame. draw_texture seeds one Random and hands it to a
 * per-texture builder. The builder draws its parameters from it and returns a Shader closure that
 * maps scene coordinates to a luma level. The tint and origin offset are then drawn from the same
 * generator, so the number of draws in each builder shifts every later value. Luma is sampled 3×3
 * per pixel on a rotated grid, averaged and clamped to 16..235, and chroma follows from luma.
 * Noise and cell_random derive their randomness from the seed and cell indices alone, without
 * stored state.
 */
#include "textures.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "random.h"

namespace proof {

const char* texture_name(Texture t) {
    switch (t) {
        case Texture::LaidPaper: return "laid-paper";
        case Texture::RoofTiles: return "roof-tiles";
        case Texture::Weave: return "plain-weave";
        case Texture::Twill: return "twill";
        case Texture::Herringbone: return "herringbone-twill";
        case Texture::Fence: return "fence";
        case Texture::ChainLink: return "chain-link";
        case Texture::Bricks: return "bricks";
        case Texture::Tiles: return "tiles";
        case Texture::Corrugated: return "corrugated";
        case Texture::ZonePlate: return "zone-plate";
    }
    // This is reached only for a value outside the enum's listed cases.
    return "";
}

const std::vector<Texture>& all_textures() {
    // Built once on first call, in enum order.
    static const std::vector<Texture> all = {Texture::LaidPaper, Texture::RoofTiles, Texture::Weave,
                                             Texture::Twill,     Texture::Herringbone, Texture::Fence,
                                             Texture::ChainLink, Texture::Bricks,    Texture::Tiles,
                                             Texture::Corrugated, Texture::ZonePlate};
    return all;
}

namespace {

// Smooth value noise: a random lattice every `cell` pixels, cosine-blended, -1..1.
class Noise {
  public:
    Noise(uint64_t seed, double cell) : seed_(seed), cell_(cell) {}
    double operator()(double u, double v) const {
        const double x = u / cell_, y = v / cell_;
        const double fx = std::floor(x), fy = std::floor(y);
        // Cosine easing weights: a fraction of 0, 0.5 or 1 gives a weight of 0, 0.5 or 1, and the
        // slope is zero at lattice points, so cell borders do not show as creases.
        const double tx = (1 - std::cos(M_PI * (x - fx))) / 2, ty = (1 - std::cos(M_PI * (y - fy))) / 2;
        const int64_t ix = int64_t(fx), iy = int64_t(fy);
        const double a = lattice(ix, iy), b = lattice(ix + 1, iy), c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
        // A bilinear blend of the four corners; it is a weighted average of values in -1..1, so it
        // stays in that range.
        return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
    }
    double lattice(int64_t i, int64_t j) const {
        // Each corner reseeds from the seed and its indices, so a corner gives the same value
        // whatever order the points are queried in. Negative indices wrap through uint64_t.
        Random r(Random::mix({seed_, uint64_t(i), uint64_t(j)}));
        return r.uniform(-1, 1);
    }

  private:
    uint64_t seed_;
    double cell_;
};

// Per-cell random numbers (one tile, one brick).
double cell_random(uint64_t seed, int64_t i, int64_t j) {
    // The trailing 7 makes the mixed input differ from a Noise lattice query with the same seed
    // and indices.
    return Random(Random::mix({seed, uint64_t(i), uint64_t(j), 7})).uniform(-1, 1);
}

double smoothstep(double e0, double e1, double x) {
    // Gives 0 below e0 and 1 above e1, with a cubic in between; the midpoint gives 0.5.
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

using Shader = std::function<double(double u, double v)>;

Shader laid_paper(Random& r, uint64_t seed) {
    const double laid = r.uniform(17, 21), depth = r.uniform(2, 5), chain = r.uniform(110, 170);
    const double chain_depth = r.uniform(3, 7), base = r.uniform(185, 215);
    Noise fibres(seed, r.uniform(3, 6)), cloud(seed + 1, r.uniform(40, 90)), wave(seed + 2, r.uniform(60, 120));
    return [=](double u, double v) {
        const double y = v + 0.6 * wave(u, 0);
        // floor(y / laid + 0.5) picks the nearest laid line, so dy is a signed distance to it. For
        // example, with laid 20, y = 47 gives dy = 7. The wave term bends the lines along u.
        const double dy = y - laid * std::floor(y / laid + 0.5);
        const double dx = u - chain * std::floor(u / chain + 0.5);
        // Laid and chain lines are Gaussian dips below the paper's base level, and fibre and cloud
        // noise add small and large-scale variation.
        return base + 3 * fibres(u, v) + 6 * cloud(u, v) - depth * std::exp(-dy * dy / 0.8) -
               chain_depth * std::exp(-dx * dx / 2.5);
    };
}

Shader roof_tiles(Random& r, uint64_t seed) {
    const double ty = r.uniform(16, 34), tx = r.uniform(20, 44), dark = r.uniform(40, 70), light = r.uniform(140, 190);
    Noise grain(seed, 3);
    return [=](double u, double v) {
        const int64_t row = int64_t(std::floor(v / ty));
        // Every row whose row % 2 is nonzero shifts by half a tile; for negative rows this value
        // is -1, which also counts.
        const double su = u + (row % 2 ? tx / 2 : 0);
        const int64_t col = int64_t(std::floor(su / tx));
        const double fu = su / tx - double(col), fv = v / ty - double(row);
        // The tile's rounded lower edge, a shadow under it, shading down it.
        const double edge = 0.82 + 0.16 * std::sin(M_PI * fu);
        // Above the wavy lower edge, the tile brightens from 35% of its range at the top to full
        // at the edge; below it, a shadow at 0.7 times dark.
        const double body = fv < edge ? dark + (light - dark) * (0.35 + 0.65 * fv / edge) : dark * 0.7;
        // Each tile gets its own brightness within ±12%.
        return body * (1 + 0.12 * cell_random(seed, col, row)) + 5 * grain(u, v);
    };
}

// A woven fabric: which thread is on top at thread cell (i, j) decides the
// weave (plain, twill, or twill whose direction flips every `flip` threads).
Shader weave(Random& r, uint64_t seed, int kind) {
    const double pitch = r.uniform(3.5, 9), warp = r.uniform(90, 160), weft = r.uniform(60, 150);
    const int flip = r.integer(6, 12);
    Noise slub(seed, r.uniform(20, 60));
    return [=](double u, double v) {
        const int64_t i = int64_t(std::floor(u / pitch)), j = int64_t(std::floor(v / pitch));
        const double fu = u / pitch - double(i), fv = v / pitch - double(j);
        bool warp_up;
        // Plain weave alternates like a checkerboard. In the twill, (i + j) mod 4 below 2 gives
        // two cells of warp then two of weft, shifting by one each row, which forms a diagonal.
        // The double modulo keeps negative sums in 0..3.
        if (kind == 0) warp_up = ((i + j) & 1) == 0;
        else if (kind == 1) warp_up = (((i + j) % 4) + 4) % 4 < 2;
        else {
            // Every other band of `flip` columns negates j, reversing the diagonal. For negative
            // i, band % 2 is -1 and still counts as odd.
            const int64_t band = int64_t(std::floor(double(i) / flip));
            const int64_t jj = band % 2 ? -j : j;
            warp_up = ((((i + jj) % 4) + 4) % 4) < 2;
        }
        const double across = warp_up ? fu : fv;
        // The thread on top is brightest at its centre across its width: warp across u, weft
        // across v.
        const double shade = std::sin(M_PI * across);
        // The level runs from 0.55 of the thread's brightness at its edges to full at its centre.
        return (warp_up ? warp : weft) * (0.55 + 0.45 * shade) + 8 * slub(u, v);
    };
}

Shader fence(Random& r, uint64_t seed) {
    const double pitch = r.uniform(14, 40), board = pitch * r.uniform(0.55, 0.85), rail = r.uniform(80, 160);
    const double light = r.uniform(150, 210), dark = r.uniform(25, 60);
    Noise wood(seed, r.uniform(4, 9)), behind(seed + 1, 30);
    return [=](double u, double v) {
        const int64_t b = int64_t(std::floor(u / pitch));
        const double fu = u / pitch - double(b);
        // A board covers board/pitch of each pitch, and its edges soften over 0.05 of a pitch.
        const double on_board = smoothstep(0, 0.05, fu) * (1 - smoothstep(board / pitch - 0.05, board / pitch, fu));
        const double rail_v = v - rail * std::floor(v / rail + 0.5);
        // The rails are fully opaque within 6 pixels of their centre line and fade out by 8.
        const double on_rail = 1 - smoothstep(6, 8, std::fabs(rail_v));
        // The grain noise is sampled at u×0.3 and v×3, so it changes ten times faster along v than
        // along u.
        const double wood_value = light * (0.85 + 0.15 * std::sin(M_PI * fu)) + 10 * wood(u * 0.3, v * 3) +
                                  8 * cell_random(seed, b, 0);
        const double bg = dark + 15 * behind(u, v);
        const double shaded = wood_value * (on_rail > 0 ? 0.9 : 1);
        // Where board or rail coverage is partial, the level blends between the wood and the dark
        // ground behind it.
        return bg + (shaded - bg) * std::max(on_board, on_rail);
    };
}

Shader chain_link(Random& r, uint64_t seed) {
    const double pitch = r.uniform(10, 26), slant = r.uniform(35, 55) * M_PI / 180, wire = r.uniform(0.8, 1.6);
    Noise behind(seed, r.uniform(20, 50)), detail(seed + 1, 5);
    const double bright = r.uniform(170, 230);
    return [=](double u, double v) {
        // Two families of wires: a and b measure position along the normal of each, mirrored about
        // the v axis.
        const double a = u * std::cos(slant) + v * std::sin(slant), b = -u * std::cos(slant) + v * std::sin(slant);
        const double da = std::fabs(a - pitch * std::floor(a / pitch + 0.5));
        const double db = std::fabs(b - pitch * std::floor(b / pitch + 0.5));
        // A wire is full within half its width of its centre line, fading out at the full width;
        // the stronger of the two families wins at crossings.
        const double w = std::max(1 - smoothstep(wire * 0.5, wire, da), 1 - smoothstep(wire * 0.5, wire, db));
        const double bg = 90 + 40 * behind(u, v) + 12 * detail(u, v);
        return bg + (bright - bg) * w;
    };
}

Shader bricks(Random& r, uint64_t seed) {
    const double h = r.uniform(10, 24), w = h * r.uniform(2.2, 3.2), mortar = r.uniform(1.2, 3);
    const double brick = r.uniform(80, 140), joint = r.uniform(150, 200);
    Noise grain(seed, 2.5);
    return [=](double u, double v) {
        const int64_t row = int64_t(std::floor(v / h));
        const double su = u + (row % 2 ? w / 2 : 0);
        const int64_t col = int64_t(std::floor(su / w));
        // du and dv are distances to the nearest vertical and horizontal brick edges; the smaller
        // one decides the mortar.
        const double du = std::min(su - col * w, (col + 1) * w - su), dv = std::min(v - row * h, (row + 1) * h - v);
        // Full mortar below 0.4 of the mortar width from an edge, none beyond 0.6.
        const double in_joint = 1 - smoothstep(mortar * 0.4, mortar * 0.6, std::min(du, dv));
        const double b = brick * (1 + 0.15 * cell_random(seed, col, row)) + 10 * grain(u, v);
        return b + (joint - b) * in_joint;
    };
}

Shader tiles(Random& r, uint64_t seed) {
    const double size = r.uniform(12, 40), grout = r.uniform(1, 3), tile = r.uniform(150, 220), g = r.uniform(60, 110);
    Noise glaze(seed, size * 2);
    return [=](double u, double v) {
        // Distances to the nearest grid line at multiples of size, found the same way as the
        // nearest laid line.
        const double du = std::fabs(u - size * std::floor(u / size + 0.5)), dv = std::fabs(v - size * std::floor(v / size + 0.5));
        const double in_grout = 1 - smoothstep(grout * 0.4, grout * 0.6, std::min(du, dv));
        // Glaze noise with cells twice the tile size, plus a brightness of its own for each tile.
        const double t = tile + 6 * glaze(u, v) + 5 * cell_random(seed, int64_t(std::floor(u / size)), int64_t(std::floor(v / size)));
        return t + (g - t) * in_grout;
    };
}

Shader corrugated(Random& r, uint64_t seed) {
    const double pitch = r.uniform(6, 30), depth = r.uniform(20, 60), base = r.uniform(90, 150);
    Noise light(seed, 150), rust(seed + 1, 12);
    return [=](double u, double v) {
        // Ridges follow a sine along u with period `pitch`, under lighting that varies by ±25%
        // over about 150 pixels.
        return base * (1 + 0.25 * light(u, v)) + depth * std::sin(2 * M_PI * u / pitch) + 10 * rust(u, v);
    };
}

Shader zone_plate(Random& r, int width, int height) {
    // The local frequency reaches `top` cycles per pixel at the far corner.
    const double top = r.uniform(0.25, 0.45), amp = r.uniform(40, 80);
    const double radius = std::hypot(width / 2.0, height / 2.0);
    const double k = M_PI * top / radius;
    // The local frequency of cos(k r²) is k r / π cycles per pixel, so k = π·top/radius reaches
    // `top` at the corner. For example, at 320×240 the radius is 200, and top 0.3 gives k ≈
    // 0.0047.
    return [=](double u, double v) { return 128 + amp * std::cos(k * (u * u + v * v)); };
}

}  // namespace

FloatFrame draw_texture(Texture t, int width, int height, double angle, uint64_t seed) {
    Random r(seed);
    Shader shade;
    switch (t) {
        case Texture::LaidPaper: shade = laid_paper(r, seed); break;
        case Texture::RoofTiles: shade = roof_tiles(r, seed); break;
        case Texture::Weave: shade = weave(r, seed, 0); break;
        case Texture::Twill: shade = weave(r, seed, 1); break;
        case Texture::Herringbone: shade = weave(r, seed, 2); break;
        case Texture::Fence: shade = fence(r, seed); break;
        case Texture::ChainLink: shade = chain_link(r, seed); break;
        case Texture::Bricks: shade = bricks(r, seed); break;
        case Texture::Tiles: shade = tiles(r, seed); break;
        case Texture::Corrugated: shade = corrugated(r, seed); break;
        case Texture::ZonePlate: shade = zone_plate(r, width, height); break;
    }
    // Drawn after the builder's own draws, so they depend on how many draws it made.
    const double tint_u = r.uniform(-12, 12), tint_v = r.uniform(-12, 12);
    const double c = std::cos(angle * M_PI / 180), s = std::sin(angle * M_PI / 180);
    // Offset the origin so that the texture's cells do not all meet at the centre.
    const double u0 = r.uniform(0, 1000), v0 = r.uniform(0, 1000);
    FloatFrame f = make_float_frame(width, height);
    constexpr int kSub = 3;  // 3 x 3 samples per pixel
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double acc = 0;
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    // Sub-samples sit at (i + 0.5)/3 of a pixel and are measured from the frame
                    // centre, so the rotation turns about the centre.
                    const double px = x + (i + 0.5) / kSub - width / 2.0, py = y + (j + 0.5) / kSub - height / 2.0;
                    const double u = c * px + s * py, v = -s * px + c * py;
                    acc += shade(t == Texture::ZonePlate ? u : u + u0, t == Texture::ZonePlate ? v : v + v0);
                }
            // The nine samples are averaged, then clamped to the 16..235 luma range.
            f.planes[0].at(x, y) = float(std::clamp(acc / (kSub * kSub), 16.0, 235.0));
        }
    for (int p = 1; p < 3; ++p) {
        FloatPlane& pl = f.planes[size_t(p)];
        const double tint = p == 1 ? tint_u : tint_v;
        for (int y = 0; y < pl.height; ++y)
            for (int x = 0; x < pl.width; ++x) {
                // Each chroma sample reads the luma at twice its coordinates, clamped to the last
                // row and column.
                const double l = f.planes[0].at(std::min(2 * x, width - 1), std::min(2 * y, height - 1));
                // The tint grows with brightness. For example, luma 235 with tint 10 gives 128 +
                // 10 × 1.42 ≈ 142.2.
                pl.at(x, y) = float(128 + tint * (0.5 + l / 255.0));
            }
    }
    return f;
}

}  // namespace proof
