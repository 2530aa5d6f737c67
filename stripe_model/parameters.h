// Every threshold of the stripe model, with its unit and why it has the value
// it has. The defaults are the shipped behaviour; tests change a field to
// see a rule act (Settings::parameters). None of these is a user option: the
// user's settings are in Settings (stripe_model.h).
//
// Units: "levels" are 8-bit levels (scaled by 2^(bits - 8) at other depths);
// "z" is a robust z-score (distance from a neighbourhood's median in units
// of 1.4826 x its median absolute deviation); "bins" are bins of the
// detection transform; "LL" is a log-likelihood in noise units.
#pragma once

namespace stripe_model {

struct Parameters {
    // ---- measurement ---------------------------------------------------------
    // Samples this close to either end of the range (levels) may hold a
    // clipped stripe; a band with more than `clipped_share` of them is left
    // out of the cues a clipped stripe would change.
    double near_end = 6;
    double clipped_share = 0.01;
    // A step between neighbouring profile samples above this many times the
    // strongest stripe (max_strength) is an edge of the picture, and so is
    // one above `edge_mad` robust deviations of the band's steps; two steps
    // together above `edge_pair` times the limit are one edge over two
    // samples. (A stripe's step is at most twice its peak.)
    double edge_strength = 2.2;
    double edge_mad = 6;
    double edge_pair = 1.3;
    // Picture content of periods beyond this many longest periods is taken
    // out before the transform (a moving average), so that its main lobe
    // does not cover the long periods.
    double detrend_periods = 1.5;
    // The transform's window (four-term Blackman-Harris) has a main lobe of
    // this many bins of the profile's length each side.
    double lobe = 4;
    // Bands merged in pairs above this many transforms: enough for the
    // cross-band statistic and no more (the whole picture, a quarter).
    int max_transforms = 16;
    int max_part_transforms = 8;
    // The texture cues change slowly: measured on every `check_every`-th
    // frame; the quarters' spectra on every `parts_every`-th.
    int check_every = 4;
    int parts_every = 2;

    // ---- detection -------------------------------------------------------------
    double detect_z = 12.0;        // z of a cross-band peak to be a candidate: far beyond a picture's ripple
    double harmonic_z = 4.0;       // z of a harmonic of a candidate: its fundamental already stands out
    double min_amplitude = 0.2;    // levels: fainter than this changes no 8-bit sample once rounded
    double spread_floor = 0.1;     // levels: the least spread of a neighbourhood (smooth pictures' ripple)
    double min_coherence = 0.05;   // cross-band over per-band power at a peak: a stripe is shared by the bands
    double harmonic_coherence = 0.05;
    int max_harmonics = 16;        // terms fitted per stripe, the fundamental included
    int max_order = 32;            // highest harmonic order looked at
    int max_order_gap = 4;         // orders skipped between two fitted ones: farther is another line
    // Harmonics above half a cycle per pixel are fitted where they fold back
    // to. Without them (false) a short period's folded terms no longer hold
    // the picture lines they fall on, and on regular pictures (a Sierpinski
    // fractal, wood grain) those lines became tracks of their own and were
    // subtracted: a clean clip lost 4.9 levels RMS.
    bool fold_harmonics = true;
    double gap_below = 0.25;       // cycles/pixel: the order gap counts below this (above, orders fold back)
    int average_every = 4;         // frames between searches of the window's average and of the quarters
    // The neighbourhood of a peak spans this ratio of frequencies each side
    // (picture spectra fall steeply), at least `neighbourhood_share` of the
    // transform, and holds at least `min_neighbours` bins.
    double neighbourhood_ratio = 1.6;
    int neighbourhood_share = 24;
    int min_neighbours = 8;
    int grown_neighbours = 12;
    // Margins on the period limits, so that a peak right at the longest
    // period is still a local maximum (searched to 1.3 x, kept to 1.04 x,
    // tracked to 1.02 x the longest period).
    double search_period_margin = 1.3;
    double candidate_period_margin = 1.04;
    double track_period_margin = 1.02;
    // Peaks closer than the lobe plus this many bins are one peak (sidelobes,
    // shoulders).
    double peak_separation = 0.5;
    // A quarter of the picture alone: its longest period (pixels) and the z
    // its line must reach (smooth skies and walls show faint resampling
    // patterns that the whole picture dilutes).
    double quarter_max_period = 32;
    double quarter_detect_z = 30;
    double own_line_z_ratio = 1.5;  // a low harmonic this much clearer than its fundamental is its own line
    int own_line_orders = 4;        // ...for harmonics up to this order
    // Frequencies within this many bins of the profile are the same line
    // (the track's own terms; a refused frequency).
    double owner_tolerance = 1.0;
    double refusal_tolerance = 1.5;
    // The harmonics of a picture line are picture up to this order, with an
    // allowance of (picture_harmonic_base + picture_harmonic_step x order)
    // bins, and only while the allowance stays below a `picture_harmonic_share`
    // of the line's frequency (past that every frequency would be one).
    // Harmonics up to `picture_harmonic_fold` cycles a pixel count, folded
    // back at the Nyquist frequency: a drawn texture's sharp edges alias, and
    // a strong line's fourth harmonic shows as a clean line of its own.
    int picture_harmonic_orders = 64;
    double picture_harmonic_fold = 1.0;
    double picture_harmonic_base = 0.5;
    double picture_harmonic_step = 0.1;
    double picture_harmonic_share = 1.0 / 8;

    // ---- whole-pixel periods (combs: detect/comb.cpp) -----------------------------
    // A pattern of a whole-pixel period P is its harmonics k / P, k = 1 to
    // P / 2, all of them faint for a thin line. A period is a candidate when
    // its harmonics' heights (z, each capped at `comb_cap` so that one line of
    // the picture cannot make a comb) summed over the square root of their
    // number reach `comb_z`; each harmonic at `comb_harmonic_z` or more is
    // fitted. Periods up to `comb_max_period`, and to a `comb_room`-th of the
    // profile (closer, the comb's lines merge into each other's main lobes).
    // Off by default for now: its tracks of offset tables are mostly taken
    // as gain stripes by the region stage and lose part of what the single
    // lines' tracks removed. (Its cost, every `comb_every` frames on
    // `comb_neighbours` sampled bins: about a tenth of measure, model and
    // apply together at 1080p.)
    bool comb_search = false;
    // The least spread between the comb's lines (levels): far below a single
    // line's (spread_floor), as the comb's many lines together decide.
    double comb_spread_floor = 0.02;
    double comb_z = 8.0;
    double comb_cap = 6.0;
    double comb_harmonic_z = 2.0;
    int comb_max_period = 64;
    double comb_room = 9;
    // Bins of the profile's length each side of a comb's line left out of
    // the spectrum between the lines (the window's main lobe has fallen
    // below a faint line's own level by then).
    double comb_guard = 3;
    // Cycles a comb's highest strong line may slip over the profile against
    // the refined frequency: beyond, the period is not a whole one.
    double comb_slip = 0.25;
    // Bins sampled (evenly) from the spectrum between a comb's lines for its
    // median and spread: enough for a robust level, and the search's cost
    // stays independent of the period.
    int comb_neighbours = 48;
    // Frames between searches (on a round of the average's search): a
    // pattern fixed to the sensor stays for seconds, and a track lives
    // for twice the look-ahead unseen.
    int comb_every = 16;
    int comb_max_harmonics = 32;   // terms fitted for a comb (a line every 64 px has 32)

    // ---- frequency ---------------------------------------------------------------
    int refine_iterations = 20;     // golden-section steps over +-1 bin: far below a bin's width
    int refine_terms = 4;           // the strongest terms that weigh in
    double refine_below = 0.45;     // cycles/pixel: above, the sampled sine vanishes and refinement is moot
    int refine_frames = 8;          // frames sampled from the window for a moving stripe
    // The sample must hold at least this share of the window's mean power at
    // the candidate's frequency, or it is drawn from the frames that show
    // the candidate (a stripe that starts late in the window).
    double refine_sample_share = 0.5;

    // ---- texture cues ------------------------------------------------------------
    // Lines at low harmonics or half the frequency, not shared by the bands:
    // a texture (bricks, tiles, fences) whose shared component the candidate
    // would be.
    double texture_z = 12.0;
    double texture_share = 0.5;    // its per-band power relative to the candidate's
    int texture_harmonics = 8;     // harmonics looked at (higher ones cover any photograph's lines)
    double texture_coherence = 0.25;  // shared at most this share of the candidate's own coherence
    double texture_sharpness = 4;  // power over the median of its flanks
    double min_cycles = 3;         // a line needs this many cycles over the profile
    // The difference between the bands' halves (no stripe changes it): a
    // clear line well above the stripe's, or a sharp one nearly as strong.
    // Amplitudes relative to the stripe's per band.
    double split_z = 10.0;
    double split_share = 2.0;
    double sharp_split_z = 50.0;
    double sharp_split_share = 0.7;
    int split_orders = 2;          // orders compared: higher terms of a faint stripe are too weak
    // The activity along the stripes' direction (no unclipped stripe changes
    // it): dots and tiles, at short periods only (long ones rise with the
    // picture's own activity).
    double activity_z = 10.0;
    double activity_share = 0.15;
    double activity_min_frequency = 1.0 / 16;
    // At longer periods only a line far stronger than the stripe itself:
    // lines of text (detail along the rows where the ink is, none between
    // them). A gain stripe changes the activity by its own share at most,
    // so the line stays below the stripe's amplitude wherever the picture's
    // activity is below its level.
    double activity_long_z = 50.0;
    double activity_long_share = 1.2;
    // At a candidate's subharmonics (up to this order), where a line of the
    // picture near them leaks into the test, only a line this many times
    // the candidate's amplitude: lines of text through a zoom show 5 to 8.
    int activity_subharmonics = 4;
    double activity_sub_share = 3.0;
    // Beyond this z a line in either difference is picture whatever its
    // strength: a texture lit unevenly is nearly additive, but not quite.
    double certain_split_z = 300.0;

    // The picture's motion from frame to frame (measure/motion.h) and the
    // pattern carried by it (cues/picture_motion.h).
    double motion_min_cycles = 4;   // cycles over the profile below which the window's edges decide
    double motion_notch = 3;        // bins of the profile each side of a left-out line (its window's main lobe)
    double motion_whitening = 0.75; // each frequency's cross power divided by its magnitude to this power
    int motion_min_bins = 16;       // bins left, at least, for a shift to be found
    double motion_reach = 48;       // pixels a frame: the largest shift looked for
    double motion_min_peak = 0.3;   // normalised correlation a shift must reach to be known
    int motion_min_frames = 12;     // frames of the window with a known position
    // A steady drift whose path the picture's path follows this closely
    // (1: exactly) cannot be told from it: a still picture says nothing, and
    // the pattern of its own is sought among drifts the picture cannot mimic.
    double motion_alike = 0.8;
    // Drifts within this share of the picture's mean drift, plus this many
    // radians per frame, count as the picture's: a slanted pattern moves
    // along the profile at nearly, not exactly, the picture's speed.
    double motion_drift_slack = 0.1;
    double motion_drift_abs = 0.02;
    // Picture when the picture's motion leaves at most this share of the
    // pattern's power, and at most this share of what the best drift of
    // its own leaves.
    double motion_left = 0.5;
    double motion_own_share = 0.5;
    // One rigid pattern (cues/rigid_motion.h): each half of the profile's
    // drift from frame to frame, judged where both turn at least this
    // steadily (1: at one rate), over at least this many frames, on terms
    // of at least this many cycles over half the profile. Picture when
    // the halves drift more than `rigid_apart` radians a frame apart, or
    // both faster than max_drift, or both within `rigid_picture_slack` of
    // the picture's own mean drift (plus motion_drift_abs) while that is
    // at least `rigid_picture_min`; asked of tracks drifting by at least
    // `rigid_min_drift` radians a frame.
    double rigid_coherence = 0.9;
    int rigid_min_frames = 12;
    double rigid_min_cycles = 4;
    double rigid_apart = 0.2;
    double rigid_picture_slack = 0.15;
    double rigid_picture_min = 0.1;
    double rigid_min_drift = 0.05;

    // ---- fit -------------------------------------------------------------------------
    double group_periods = 1.5;    // trend groups hold at least this many periods of the longest stripe
    double huber = 1.5;            // robust deviations at which a band's weight starts to fall
    int huber_iterations = 6;

    // ---- gain ------------------------------------------------------------------------
    // Bands (or groups of cells) darker than this many levels above black
    // show too little of a gain stripe to weigh in on it.
    double min_gain_level = 8;
    // A track takes the other hypothesis (additive or gain) when it fits and
    // the track's own does not, or when its gains spread less than this
    // share of the own's over the picture: switching back and forth on
    // figures that barely differ would make the correction flicker.
    double effect_switch = 0.7;
    // A track the additive figures refuse is taken as a gain stripe only
    // when its gains spread less than this share of the additive ones: a
    // multiplied stripe's spread falls four to fifteen times, picture
    // texture's under the same normalisation by up to half (a panned
    // truchet texture: 1.6 times, and at 0.5 it was taken and made worse).
    double gain_rescue = 0.3;

    // ---- time --------------------------------------------------------------------------
    double drift_gain = 4.0;       // a drift must add this many noise powers to the coherent sum
    double max_drift = 1.0;        // radians per frame
    double switch_penalty = 8.0;   // LL cost of switching a stripe on or off
    int gate_passes = 3;
    int smooth_halfwidth = 16;     // frames each side of the local fit of amplitudes
    int min_line_frames = 4;       // frames a straight line in time needs
    double shrink = 1.0;           // estimates are scaled by max(0, 1 - shrink x variance / power)
    double emit_snr = 25.0;        // power over variance of the emitted estimate, harmonics summed...
    double emit_snr_per_term = 1.0;  // ...plus this per term
    // Where the picture moves under a track, the picture's part of its
    // amplitudes turns with the picture's shift while the stripe's does not:
    // the smoothed estimate is fitted as both at once when the picture's
    // path over the smoothing span turns a term this much (1 - |its mean
    // phasor|^2; 0: no motion, 1: turned every way) and that leaves the
    // bands' estimates closer together than the stripe's alone.
    bool smooth_motion = true;
    double smooth_motion_min = 0.25;

    // ---- region -------------------------------------------------------------------------
    int region_every = 8;          // frames between region updates
    double region_penalty = 25;    // LL a part of the picture must gain over the whole...
    double region_gain = 1.5;      // ...and the factor by which it must explain more
    double region_periods = 5;     // periods a part holds along the profile (fewer: an object's detail)
    int region_share = 8;          // a part is at least 1/8 of the picture...
    int region_band_share = 4;     // ...and 1/4 of its bands...
    int region_cells = 4;          // ...and this many cells
    double min_region_ll = 12.5;   // LL of the stripe in its region against none
    int min_groups = 3;            // groups of cells the consistency is judged on
    int consistency_groups = 4;    // groups each way across the region
    // Consistency of the gain over groups of cells (noise units "chi" from
    // the bands' spread, "chi_q" from the groups' own quadrature noise;
    // spread relative to the gain):
    double max_chi = 6;            // both above: picture
    double max_spread = 0.15;
    double far_chi = 8;            // chi_q this many times max_chi with...
    double far_spread = 0.3;       // ...this share of max_spread: picture
    double wide_spread = 2.7;      // max_spread times this with chi above max_chi: picture structure
    double no_pattern_spread = 4;  // max_spread times this with chi or chi_q above...
    double no_pattern_chi = 1.5;   // ...this: no one pattern at all
    double quadrature_spread = 3;  // max_spread times this with...
    double max_chi_q_wide = 2.5;   // ...chi_q above this: a texture's gain
    double max_region_spread = 0.3;  // in part of the picture, above this alone: picture
    // The rule that judges a wide spread with little regard to the noise
    // (no-one-pattern) judges the part of it beyond what each group's noise
    // explains: under sensor noise of 3 or 4 levels a faint whole-frame
    // stripe's gains spread by 60 to 70% from the noise alone, and one
    // frame's draw over the limit left the stripe for good. (In part of the
    // picture the spread itself stays the judge: a zoomed photograph's
    // detail in a strip of it passed as a stripe net of its noise.) Off:
    // on the tuning clips it freed no noisy stripe (the emission's variance
    // test then holds them) and let one of three stripes of a gradient
    // through that lost 0.1 of what was removed.
    bool spread_net_of_noise = false;
    // ...but on for a whole-pixel period's track: a faint line's comb
    // spreads a little evidence over many terms, and in each group of cells
    // the picture's leakage into all of them together spreads its gain as
    // noise does (a 1-level line every 32 px over a photograph: 66% over
    // groups, of which the noise explains most).
    bool comb_spread_net_of_noise = true;
    // A stripe's strength may change smoothly across the whole picture
    // (region/envelope.h): when a plane over the picture (or a monotone
    // quadratic, with at least envelope_quadratic_groups groups and a
    // spread this share of the plane's) leaves at most this share of the
    // groups' spread around one gain, the consistency is judged on what it
    // leaves and the envelope is subtracted with the stripe. Texture's gains
    // vary without order: a plane takes a few of 16 groups' freedom, not
    // 50% of it (0.5 is the value measured). 0: never. (It was off while a
    // panned text page's lines, every 22 rows, took an envelope and lost 3
    // levels RMS; lines of text are now left by the activity cue before
    // this stage. At 0.6, with a least range of 0.4, two more ramps were
    // found and a grid of dots and a herringbone twill came out worse.)
    double envelope_explain = 0.5;
    int envelope_min_groups = 8;
    int envelope_quadratic_groups = 12;
    // ...and it must stay above this share of its mean over the picture (a
    // pattern that changes sign across the picture is no one stripe).
    double envelope_floor = -0.1;
    // ...and change along x or y by at least this share of its mean from
    // edge to edge: a milder envelope is within what a texture's leakage
    // does from one side to the other (a panned text page took one of 77%
    // to 123% and lost 3 levels RMS).
    double envelope_min_range = 0.6;
    // Never worse than the input: subtracting a pattern from a profile whose
    // least-squares gain for it is g changes the profile's energy by
    // (1 - 2 g) times the pattern's, so a group of cells whose gain over the
    // window stands this many deviations below 1/2 would gain energy beyond
    // doubt: the pattern is not subtracted there. (At 3 deviations busy
    // stills lost good groups: a whole-frame stripe on a still kept 11% more.)
    double energy_z = 6;

    // ---- slanted stripes (oblique/) -------------------------------------------------
    // Tiles of 64 x 64 samples, at most this many per frame (blocks of 2 x 2
    // neighbours spread over the picture: neighbours tell the frequency
    // within a bin, far blocks to a fraction of a cycle over the picture).
    int oblique_tiles = 32;
    // Periods along the stripes' normal, pixels: beyond 16 px the tile's
    // window lobe (4 bins) reaches the picture's own low frequencies.
    double oblique_max_period = 16;
    double oblique_detect_z = 12;      // z of a line in the tiles' median power against its ring
    double oblique_harmonic_z = 5;     // z of a harmonic of a candidate
    double oblique_min_amplitude = 0.5;  // levels: fainter is left (few tiles see it)
    int oblique_every = 4;             // frames between searches
    int oblique_candidates = 4;        // candidates looked at per search, strongest first
    int oblique_max_harmonics = 4;     // terms fitted, the fundamental included
    // The tiles must agree on the pattern: over blocks of tiles, its gain
    // may vary by this share (robust spread) before it is picture... (Slanted
    // stripes on the tuning clips vary by 2% at most; a still brick wall's
    // courses and a drawn texture's lines by 14 to 17%, well beyond noise.)
    double oblique_max_spread = 0.1;
    // ...and the tiles' estimates must share this much of their power (a
    // line of the whole picture, not of a few tiles).
    double oblique_min_coherence = 0.35;
    // A block whose gain stands this many deviations below one half would
    // gain energy: the pattern is not one of the whole picture.
    double oblique_energy_z = 4;
    // Lines of the picture's lattice: z against their ring.
    double oblique_lattice_z = 10;
    // A candidate with at least this many other lines of the picture within
    // this share of its frequency, each at least this share of its
    // strength, is a point of a lattice (a still brick wall's fine lines
    // come in rows of points 2 to 3 bins apart; the two halves of a
    // herringbone stripe at 10 degrees or more are 35% of their frequency
    // apart).
    int oblique_crowd_lines = 2;
    double oblique_crowd_radius = 0.2;
    double oblique_crowd_strength = 0.5;
    // Refused frequencies are the same line within this many bins of a tile.
    double oblique_refusal_bins = 1.5;

    // ---- rolling bands (bands/) ---------------------------------------------------------
    // The band's phase turns by at least this much per frame (radians), or
    // a whole turn less: slower ones cannot be told from the picture's own
    // slow changes in the row levels.
    double band_min_roll = 0.35;
    // Frames of the window the band is judged on, at least; it is searched
    // for every `band_search_every` frames.
    int band_min_frames = 16;
    int band_search_every = 8;
    // The window's temporal power at the band's roll, over its median at
    // the other rolls: a band turns steadily, noise and the picture's
    // changes spread over every roll.
    double band_peak_ratio = 12;
    // The demodulated rows are one sinusoid: this share of their power at
    // least.
    double band_min_coherence = 0.6;
    // The same in every band of columns (the bands' estimates' RMS distance
    // from the whole width's, relative) and in both halves of the window.
    double band_max_spread = 0.35;
    double band_max_change = 0.35;
    // Peak relative gain of the fundamental: mains flicker is a few percent.
    double band_min_gain = 0.004;
    double band_max_gain = 0.15;
    // Periods in rows: from this to this many picture heights.
    double band_min_period = 30;
    double band_max_heights = 2;
    // Rows darker than this above black (levels) on any frame of the window,
    // or as near the top, are left out: their logarithm is noise or clipped.
    double band_min_level = 8;
    // The second harmonic is emitted where it holds this share of the
    // fundamental.
    double band_harmonic_share = 0.1;
    // Cost: the rows are averaged in blocks to at most this many samples
    // per frame (twice the most a band's period of 30 rows needs at 1080p
    // and more), and the bands of columns merged to at most this many
    // groups for the across-the-width test.
    int band_max_samples = 256;
    int band_max_groups = 32;

    // ---- fixed pattern (fixed/) ---------------------------------------------------------
    // Offsets of each column (row) of their own, fixed to the sensor: looked
    // for (every `fixed_every` frames) only where the picture moved under
    // them, on the frames the cues are taken on.
    bool fixed_pattern = true;
    int fixed_every = 8;
    // Frames with the picture's position known, at least, and its RMS
    // wander about its mean over them (pixels): less, and the pattern
    // cannot be told from the picture.
    int fixed_min_frames = 8;
    double fixed_min_motion = 2.0;
    // The picture's median step across the profile between those frames,
    // as a share of the picture's extent that way, at most.
    double fixed_max_across = 0.03;
    // The picture on a frame is foretold from this many such frames on
    // either side, moved by the picture's motion; the pattern and the
    // picture are estimated in turn this many times.
    int fixed_neighbours = 1;
    int fixed_rounds = 6;
    // What changes more slowly along the profile than this many pixels
    // (twice over a box of it) is the picture's shading, vignetting or the
    // pattern's own slow part, which the picture's motion cannot tell
    // apart: it is left.
    int fixed_smooth = 48;
    // The estimates from the top and the bottom of the picture, and from
    // the window's halves, agree (correlation) at least this well, and the
    // pattern's power stands this far above what their differences say the
    // estimate's error is.
    double fixed_min_agreement = 0.7;
    double fixed_min_snr = 4;
    // RMS (8-bit levels) of the pattern, after its error is taken out:
    // fainter is left, stronger is no sensor's offsets.
    double fixed_min_rms = 0.4;
    double fixed_max_rms = 6;
    // Still bands (fixed/still_bands.cpp): a smooth periodic gain or offset
    // along the rows or columns, fixed to the sensor, of a period too long
    // for the pattern above (at least `still_band_min_period` pixels, at
    // least `still_band_min_cycles` periods across the picture). The
    // picture's motion shows at least `still_band_min_travel` of the band's
    // power (none on a still picture: the band is then left); the estimates
    // from the top and bottom of the picture, from the window's halves and
    // from either side of the profile are within `still_band_max_spread` of
    // the band (relative), which stands `fixed_min_snr` times over their
    // error; offsets of `still_band_min_level` levels peak at least, gains
    // from `still_band_min_gain` to band_max_gain. (Light flicker is a few
    // percent; a long sinusoid under 1% of gain is within what a moving
    // picture's own shading leaves: a scrolling fractal gave one of 0.42%.)
    bool still_bands = true;
    double still_band_min_period = 64;
    double still_band_min_cycles = 1.5;
    double still_band_min_travel = 0.02;
    double still_band_max_spread = 0.35;
    double still_band_min_level = 0.5;
    double still_band_min_gain = 0.01;
    double still_band_max_level = 8;

    // A fixed pattern that repeats every whole number of pixels (a thin
    // line every 16 to 64 columns of the sensor) is the same table at every
    // repeat: the estimates folded at its period hold its evidence over all
    // repeats, where unfolded a 1-level line every 32 px is 0.18 levels RMS
    // in the estimate's error. Sought from `fixed_min_period` to
    // comb_max_period where the unfolded pattern is refused, judged by the
    // same rules on the folded estimates, its peak (levels, after its error
    // is taken out) at least `fixed_min_peak` instead of its RMS.
    bool fixed_periodic = true;
    int fixed_min_period = 16;
    // ...and it must be a thin line: its peak squared at least this share of
    // the period times the table's power (one position of the table: 1;
    // what motion leaves of slanted lines of a panned picture folded at 48
    // rows: 0.23; a stripe every 4.58 rows folded at 32: 0.07).
    double fixed_min_line = 0.4;
    double fixed_min_peak = 0.5;
    // Of the periods every rule takes, the shortest whose table holds this
    // share of the most power any holds (beyond its error).
    double fixed_period_share = 0.8;
    // A picture that repeats at that period itself (a tiled or woven
    // texture) leaves a periodic residue wherever its motion is measured
    // a little off: left when the picture's middle frame, the pattern taken
    // out and folded at the period, keeps more than this many times the
    // share of its power a picture that does not repeat keeps (photographs
    // under a line: under 0.4; a panned twill: 12).
    double fixed_max_picture_repeat = 3;

    // ---- the decision trace ---------------------------------------------------------
    // A pattern refused for its strength alone is reported as one that
    // --max-strength could let through only up to this many times the
    // strongest stripe: far stronger ones are surely picture (a cellular
    // automaton's 63-level checkerboard).
    double notice_ceiling = 4;
};

}  // namespace stripe_model
