// The saved stripe model's text format: writing, reading and checking.
#include "stripe_model/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace stripe_model {
namespace {

// Limits a file must keep to: far beyond anything a fit produces, and small
// enough that applying a model can neither overflow nor run for ever.
constexpr int64_t kMaxSize = int64_t{1} << 20;  // samples per row or column
// Bounds the clip's frame count, the span and every frame number read, so first frame plus count,
// and first frame plus frames read, stay far inside int64_t.
constexpr int64_t kMaxFrames = int64_t{1} << 40;
constexpr int kMaxLookahead = 1 << 16;
// Counted per plane of one frame: read_stripe refuses the next stripe once that plane already
// holds this many components.
constexpr int kMaxComponents = 64;  // per plane and frame
constexpr int kMaxHarmonics = 64;
// Orders start at 1; a stripe's harmonic count is bounded separately by kMaxHarmonics.
constexpr int kMaxOrder = 1 << 12;
constexpr int kMaxRects = 1 << 12;
// An envelope term beyond this is no strength that changes smoothly.
constexpr double kMaxEnvelope = 8;

// Each word here is one read_header accepts. Any value other than the three named ones is written
// "any", which reading takes only from version 2; version_needed asks for version 2 whenever axes
// is Any.
const char* axes_word(Axes a) {
    return a == Axes::Both ? "both" : a == Axes::Vertical ? "columns" : a == Axes::Horizontal ? "rows" : "any";
}

// Anything neither vertical nor horizontal is written "slanted", the word read_stripe turns into
// Orientation::Oblique from version 2 on.
const char* orientation_word(Orientation o) {
    return o == Orientation::Vertical ? "vertical" : o == Orientation::Horizontal ? "horizontal" : "slanted";
}

// Version 1 files hold neither slanted nor gain stripes; a model without
// them is written as version 1, so that programs that read only that still
// read it.
int version_needed(const SavedModel& m) {
    // Starts at 2 for Any because "any" is read only from version 2. Example: one gain stripe with
    // a flat envelope gives 2; a non-flat envelope in any later component raises it to 3.
    int version = m.settings.axes == Axes::Any ? 2 : 1;
    for (const std::vector<FrameModel>& frame : m.models)
        for (const FrameModel& fm : frame)
            for (const Component& c : fm.components) {
                // A table needs version 4, the highest this returns, so no later component can
                // change the answer and the scan stops here.
                if (!c.table.empty()) return 4;
                if (!c.envelope.flat()) version = std::max(version, 3);
                if (c.orientation == Orientation::Oblique || c.effect == Effect::Gain) version = std::max(version, 2);
            }
    return version;
}

// to_chars without a precision writes the shortest text that reads back as the same double, so
// parse_model's from_chars recovers the value exactly; 64 characters hold any such form.
void put(std::string& out, double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out += ' ';
    out.append(buffer, r.ptr);
}

// An int64_t needs at most 20 characters with its sign, so 32 always suffice.
void put(std::string& out, int64_t v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out += ' ';
    out.append(buffer, r.ptr);
}

// Every field goes out with one space before it, the single separator Words::word expects (it
// refuses two spaces in a row).
void put(std::string& out, const char* word) {
    out += ' ';
    out += word;
}

// Reads one line's words in turn; the first failure is kept as the error.
class Words {
  public:
    // The error string is shared by reference: parse_model hands every line's Words the same one,
    // so once any line fails, every later call returns false.
    Words(std::string_view line, std::string& error) : line_(line), error_(error) {}

    // Splits at single spaces. Example "ab 7": first word "ab", pos_ becomes 3; second: find gives
    // npos, end clamps to 4, word "7", pos_ becomes 5, past the end, so at_end and done see the
    // line used up.
    bool word(std::string_view& out) {
        if (!error_.empty()) return false;
        if (pos_ >= line_.size()) return fail("the line ends too early");
        const size_t end = std::min(line_.find(' ', pos_), line_.size());
        out = line_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (out.empty()) return fail("two spaces in a row");
        return true;
    }
    bool keyword(std::string_view expected) {
        std::string_view w;
        if (!word(w)) return false;
        if (w != expected) return fail("expected \"" + std::string(expected) + "\"");
        return true;
    }
    // from_chars must consume the whole word, so "12x" or an empty tail is refused; the range is
    // inclusive at both ends.
    bool whole(int64_t& out, int64_t lo, int64_t hi, const char* what) {
        std::string_view w;
        if (!word(w)) return false;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        if (r.ec != std::errc() || r.ptr != w.data() + w.size()) return fail(std::string(what) + " is not a whole number");
        if (out < lo || out > hi)
            return fail(std::string(what) + " must be between " + std::to_string(lo) + " and " + std::to_string(hi));
        return true;
    }
    // Narrows only after the range check, so callers give bounds that fit Int, such as 0 to 3 for
    // an int plane index.
    template <typename Int>
    bool whole(Int& out, int64_t lo, int64_t hi, const char* what) {
        int64_t v = 0;
        if (!whole(v, lo, hi, what)) return false;
        out = Int(v);
        return true;
    }
    // from_chars for double accepts infinities and NaN, so isfinite rejects them; the negated
    // range test would also reject NaN.
    bool real(double& out, double lo, double hi, const char* what) {
        std::string_view w;
        if (!word(w)) return false;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(out))
            return fail(std::string(what) + " is not a number");
        if (!(out >= lo && out <= hi)) return fail(std::string(what) + " is out of range");
        return true;
    }
    // Looks ahead without recording an error, so read_stripe can tell whether optional trailing
    // tags follow.
    bool at_end() const { return pos_ >= line_.size(); }
    // Every record must be read to its last word; leftover words become the line's error.
    bool done() {
        if (!error_.empty()) return false;
        if (pos_ < line_.size()) return fail("unexpected words at the end of the line");
        return true;
    }
    // Keeps only the first message and always returns false, so callers can write return
    // w.fail(...).
    bool fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

  private:
    std::string_view line_;
    size_t pos_ = 0;
    std::string& error_;
};

// The caller has already read the tag; this reads the rest of a clip, settings or plane line into
// m.
bool read_header(Words& w, std::string_view tag, int version, SavedModel& m) {
    if (tag == "clip") {
        std::string_view chroma;
        if (!w.whole(m.width, 1, kMaxSize, "the width") || !w.whole(m.height, 1, kMaxSize, "the height") ||
            !w.whole(m.bits, 8, 16, "the bits per sample") || !w.word(chroma) ||
            !w.whole(m.frames, 0, kMaxFrames, "the frame count"))
            return false;
        // A layout's name: letters and digits (420, gray, 2x1).
        if (chroma.size() > 16 ||
            chroma.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
                std::string_view::npos)
            return w.fail("the chroma layout must be a word of letters and digits");
        // Copied because the view points into the file text, which does not outlive parse_model.
        m.chroma = std::string(chroma);
        return true;
    }
    if (tag == "settings") {
        std::string_view axes;
        if (!w.word(axes)) return false;
        if (axes == "both")
            m.settings.axes = Axes::Both;
        else if (axes == "columns")
            m.settings.axes = Axes::Vertical;
        else if (axes == "rows")
            m.settings.axes = Axes::Horizontal;
        else if (axes == "any" && version >= 2)
            m.settings.axes = Axes::Any;
        else
            return w.fail(version >= 2 ? "the axes must be both, columns, rows or any"
                                       : "the axes must be both, columns or rows");
        // The fields come in the order format_model writes them: look-ahead, strength limit,
        // shortest and longest period.
        return w.whole(m.settings.lookahead, 0, kMaxLookahead, "the look-ahead") &&
               w.real(m.settings.max_strength, 0, 1e6, "the strength limit") &&
               w.real(m.settings.min_period, 0, 1e9, "the shortest period") &&
               w.real(m.settings.max_period, 0, 1e9, "the longest period");
    }
    // "plane"
    SavedPlane p;
    if (!w.whole(p.index, 0, 3, "the plane index") || !w.whole(p.width, 1, kMaxSize, "the plane width") ||
        !w.whole(p.height, 1, kMaxSize, "the plane height"))
        return false;
    // Luma must come first with index 0 and indices must rise: 0,1,2 is read, 0,2,1 or a first
    // plane of 1 is refused, so find_plane meets each index once.
    if (m.planes.empty() ? p.index != 0 : p.index <= m.planes.back().index)
        return w.fail("planes must come in order, luma (0) first");
    m.planes.push_back(p);
    return true;
}

// frame holds one FrameModel per declared plane, in the same slots as m.planes, so the plane's
// slot picks both its size and its model.
bool read_stripe(Words& w, int version, SavedModel& m, std::vector<FrameModel>& frame) {
    int index = 0;
    if (!w.whole(index, 0, 3, "the plane index")) return false;
    const int slot = m.find_plane(index);
    if (slot < 0) return w.fail("plane " + std::to_string(index) + " was not declared");
    const SavedPlane& plane = m.planes[size_t(slot)];
    FrameModel& fm = frame[size_t(slot)];
    // Counts the stripes this frame's plane already holds, so the limit applies per plane and
    // frame.
    if (int(fm.components.size()) >= kMaxComponents) return w.fail("too many stripes in one plane");
    Component c;
    std::string_view orientation;
    if (!w.word(orientation)) return false;
    if (orientation == "vertical")
        c.orientation = Orientation::Vertical;
    else if (orientation == "horizontal")
        c.orientation = Orientation::Horizontal;
    else if (orientation == "slanted" && version >= 2)
        c.orientation = Orientation::Oblique;
    else
        return w.fail(version >= 2 ? "the orientation must be vertical, horizontal or slanted"
                                   : "the orientation must be vertical or horizontal");
    // Version 1 knew additive stripes only.
    if (version >= 2) {
        // Any word other than gain or additive is refused; additive sets nothing here.
        std::string_view effect;
        if (!w.word(effect)) return false;
        if (effect == "gain")
            c.effect = Effect::Gain;
        else if (effect != "additive")
            return w.fail("the effect must be additive or gain");
        // The black level lies within the sample range, 0 to 1023 for 10-bit samples.
        if (!w.real(c.black, 0, std::ldexp(1.0, m.bits) - 1, "the black level")) return false;
        if (c.effect == Effect::Gain && c.orientation == Orientation::Oblique)
            return w.fail("a slanted stripe is additive");
    }
    // A stripe's amplitude never exceeds the sample range.
    const double top = std::ldexp(1.0, m.bits);
    int harmonics = 0, rects = 0;
    // A slanted stripe's frequency is a vector (along x, then y), each part
    // within half a cycle per pixel either way.
    const bool slanted = c.orientation == Orientation::Oblique;
    // Vertical and horizontal frequencies lie in 0 to 0.5; a slanted one is read as x then y, each
    // in -0.5 to 0.5, before the track id and harmonic count.
    if (!w.real(c.frequency, slanted ? -0.5 : 0, 0.5, "the frequency") ||
        (slanted && !w.real(c.frequency_y, -0.5, 0.5, "the frequency")) || !w.whole(c.track, 0, INT32_MAX, "the track") ||
        !w.whole(harmonics, 0, kMaxHarmonics, "the harmonic count"))
        return false;
    // Each harmonic is its order then its cosine and sine amplitudes, each within plus or minus
    // 2^bits, for example 256 for 8-bit samples.
    for (int k = 0; k < harmonics; ++k) {
        Harmonic h;
        if (!w.whole(h.order, 1, kMaxOrder, "a harmonic's order") || !w.real(h.c, -top, top, "an amplitude") ||
            !w.real(h.s, -top, top, "an amplitude"))
            return false;
        c.harmonics.push_back(h);
    }
    // A gain's factor 1 + g must stay above nothing to be divided out.
    if (c.effect == Effect::Gain) {
        // The sum of all |c| + |s| bounds how far the gain can swing. Example: c 0.3 and s 0.4
        // give 0.7 and are read; 0.6 and 0.5 give 1.1 and are refused.
        double peak = 0;
        for (const Harmonic& h : c.harmonics) peak += std::fabs(h.c) + std::fabs(h.s);
        if (!(peak < 1)) return w.fail("a gain stripe's amplitudes must add up to less than 1");
    }
    // Each rectangle lies within the plane; the right and bottom edges are read with the left and
    // top as their lower bounds, so a zero-width or zero-height rectangle passes.
    if (!w.whole(rects, 0, kMaxRects, "the rectangle count")) return false;
    for (int k = 0; k < rects; ++k) {
        Rect r;
        if (!w.whole(r.x0, 0, plane.width, "a rectangle's left edge") ||
            !w.whole(r.y0, 0, plane.height, "a rectangle's top edge") ||
            !w.whole(r.x1, r.x0, plane.width, "a rectangle's right edge") ||
            !w.whole(r.y1, r.y0, plane.height, "a rectangle's bottom edge"))
            return false;
        c.region.push_back(r);
    }
    // Version 3: how its strength changes across the picture, when it does;
    // version 4: a fixed pattern's value at every position.
    std::string_view tag;
    // Optional tags are looked for only from version 3 and only when words remain; otherwise the
    // line must end after the rectangles.
    bool more = version >= 3 && !w.at_end() && w.word(tag);
    if (more && tag == "envelope") {
        Envelope& e = c.envelope;
        if (!w.real(e.x1, -kMaxEnvelope, kMaxEnvelope, "an envelope term") ||
            !w.real(e.x2, -kMaxEnvelope, kMaxEnvelope, "an envelope term") ||
            !w.real(e.y1, -kMaxEnvelope, kMaxEnvelope, "an envelope term") ||
            !w.real(e.y2, -kMaxEnvelope, kMaxEnvelope, "an envelope term"))
            return false;
        if (slanted && !e.flat()) return w.fail("a slanted stripe has the same strength everywhere");
        // After an envelope, a table may follow only in version 4; in version 3 any further word
        // is left for done to refuse.
        more = version >= 4 && !w.at_end() && w.word(tag);
        if (more && tag != "table") return w.fail("expected \"table\"");
    } else if (more && tag != "table") {
        return w.fail(version >= 4 ? "expected \"envelope\" or \"table\"" : "expected \"envelope\"");
    }
    // Reached with a table tag either after an envelope or on its own.
    if (more) {
        if (version < 4) return w.fail("a fixed pattern needs version 4");
        if (slanted || c.effect != Effect::Additive || !c.harmonics.empty())
            return w.fail("a fixed pattern is an additive row or column pattern without harmonics");
        // The table has one value per sample along the stripe's axis: plane width for vertical,
        // height for horizontal; the count must equal that length exactly.
        const int64_t length = c.orientation == Orientation::Vertical ? plane.width : plane.height;
        int64_t count = 0;
        if (!w.whole(count, length, length, "the fixed pattern's length")) return false;
        c.table.resize(size_t(count));
        for (double& v : c.table)
            if (!w.real(v, -top, top, "a fixed pattern's value")) return false;
    }
    // Stored before done checks for trailing words; if that check fails, parse_model returns
    // false, so a partly read stripe never reaches a successful caller.
    fm.components.push_back(std::move(c));
    return w.done();
}

}  // namespace

// Returns the slot of the plane with this index in m.planes, or -1; the search is linear over the
// few declared planes.
int SavedModel::find_plane(int index) const {
    for (size_t i = 0; i < planes.size(); ++i)
        if (planes[i].index == index) return int(i);
    return -1;
}

// Appended piece by piece: GCC 12 warns wrongly of an overlap in "a" + b + "c".
static std::string out_of_place(std::string_view tag) {
    std::string what = "\"";
    what.append(tag);
    what += "\" out of place";
    return what;
}

// Writes the records in the order parse_model demands: magic and version, clip, settings, span,
// planes, then each frame followed by its stripes, then end. Each record starts with a newline,
// and end ends with one, so every line is terminated as the reader requires.
std::string format_model(const SavedModel& m) {
    std::string out = "destripe-model";
    // Chosen before anything is written, so the version-gated fields below match the version in
    // the header.
    const int version = version_needed(m);
    put(out, int64_t{version});
    out += "\nclip";
    put(out, m.width);
    put(out, m.height);
    put(out, int64_t{m.bits});
    put(out, m.chroma.c_str());
    put(out, m.frames);
    out += "\nsettings";
    put(out, axes_word(m.settings.axes));
    put(out, int64_t{m.settings.lookahead});
    put(out, m.settings.max_strength);
    put(out, m.settings.min_period);
    put(out, m.settings.max_period);
    out += "\nspan";
    // The first frame and the frame count; the reader then expects frames numbered first, first+1
    // and so on, exactly count of them.
    put(out, m.first);
    put(out, int64_t(m.models.size()));
    for (const SavedPlane& p : m.planes) {
        out += "\nplane";
        put(out, int64_t{p.index});
        put(out, p.width);
        put(out, p.height);
    }
    for (size_t f = 0; f < m.models.size(); ++f) {
        out += "\nframe";
        put(out, m.first + int64_t(f));
        // Writes the plane's index, not its slot, and covers only slots present in both the models
        // and the planes.
        for (size_t i = 0; i < m.models[f].size() && i < m.planes.size(); ++i)
            for (const Component& c : m.models[f][i].components) {
                out += "\nstripe";
                put(out, int64_t{m.planes[i].index});
                put(out, orientation_word(c.orientation));
                // Effect and black are written only from version 2, the same condition read_stripe
                // reads them under.
                if (version >= 2) {
                    put(out, c.effect == Effect::Gain ? "gain" : "additive");
                    put(out, c.black);
                }
                put(out, c.frequency);
                if (c.orientation == Orientation::Oblique) put(out, c.frequency_y);
                put(out, int64_t{c.track});
                put(out, int64_t(c.harmonics.size()));
                for (const Harmonic& h : c.harmonics) {
                    put(out, int64_t{h.order});
                    put(out, h.c);
                    put(out, h.s);
                }
                put(out, int64_t(c.region.size()));
                for (const Rect& r : c.region) {
                    put(out, r.x0);
                    put(out, r.y0);
                    put(out, r.x1);
                    put(out, r.y1);
                }
                // A non-flat envelope already made version_needed return at least 3, which the
                // reader requires for this tag.
                if (!c.envelope.flat()) {
                    put(out, "envelope");
                    put(out, c.envelope.x1);
                    put(out, c.envelope.x2);
                    put(out, c.envelope.y1);
                    put(out, c.envelope.y2);
                }
                // A table made version_needed return 4, the version the reader requires for it.
                if (!c.table.empty()) {
                    put(out, "table");
                    put(out, int64_t(c.table.size()));
                    for (double v : c.table) put(out, v);
                }
            }
    }
    // After end, the reader refuses any further line.
    out += "\nend\n";
    return out;
}

// Reads line by line, choosing the record by its first word. Every line's Words writes into
// problem, so the first error wins and the loop stops. m is reset first, so it holds only this
// file's records, partly filled when reading fails.
bool parse_model(const std::string& text, const std::string& name, SavedModel& m, std::string& error) {
    m = SavedModel();
    std::string problem;
    size_t pos = 0;
    int64_t number = 0;
    bool ended = false, have_clip = false, have_settings = false, have_span = false;
    int64_t count = 0, version = 0;
    while (pos < text.size() && problem.empty()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline is an error, even an end line: every line must end in a
        // newline.
        if (end == std::string::npos) {
            problem = "the file ends in the middle of a line";
            ++number;
            break;
        }
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++number;
        Words w(line, problem);
        std::string_view tag;
        // An empty line fails here with "the line ends too early" and stops the loop.
        if (!w.word(tag)) break;
        if (ended) {
            w.fail("text after the end");
        } else if (number == 1) {
            if (tag != "destripe-model") {
                w.fail("not a destripe model file");
            } else if (w.whole(version, 0, INT32_MAX, "the version") && (version < 1 || version > kModelFileVersion)) {
                w.fail("model file version " + std::to_string(version) + ", this program reads versions 1 to " +
                       std::to_string(kModelFileVersion));
            }
        } else if (tag == "clip" || tag == "settings" || tag == "plane") {
            // Header records must precede the first frame; clip and settings may appear once each,
            // planes repeatedly.
            if (!m.models.empty() || (tag == "clip" && have_clip) || (tag == "settings" && have_settings)) {
                w.fail(out_of_place(tag));
            } else if (read_header(w, tag, int(version), m)) {
                have_clip |= tag == "clip";
                have_settings |= tag == "settings";
            }
        } else if (tag == "span") {
            // The span needs the clip's frame count. Example: a clip of 100 frames accepts "span
            // 40 60" and refuses "span 40 61".
            if (!have_clip || have_span || !m.models.empty())
                w.fail("\"span\" out of place");
            else if (w.whole(m.first, 0, m.frames, "the first frame") &&
                     w.whole(count, 0, m.frames - m.first, "the frame count"))
                have_span = true;
        } else if (tag == "frame") {
            int64_t frame = 0;
            // Frames need every header, and the luma plane must match the clip's size.
            if (!have_clip || !have_settings || !have_span || m.planes.empty() || m.planes[0].width != m.width ||
                m.planes[0].height != m.height) {
                w.fail("the clip, settings, span and planes must come before the first frame");
            } else if (w.whole(frame, 0, kMaxFrames, "the frame number")) {
                // Frames must be consecutive from first and fewer than count: with first 40 and
                // count 3, only 40, 41, 42 in that order.
                if (frame != m.first + int64_t(m.models.size()) || frame >= m.first + count) {
                    w.fail("frame " + std::to_string(frame) + " out of order");
                } else {
                    // One FrameModel per plane, each stamped with the frame number and bits, so a
                    // frame with no stripe lines still yields empty models.
                    m.models.emplace_back(m.planes.size());
                    for (size_t i = 0; i < m.planes.size(); ++i) {
                        m.models.back()[i].frame = frame;
                        m.models.back()[i].bits = m.bits;
                    }
                }
            }
        } else if (tag == "stripe") {
            if (m.models.empty())
                w.fail("a stripe before the first frame");
            else
                read_stripe(w, int(version), m, m.models.back());
        } else if (tag == "end") {
            ended = true;
        } else {
            // Only the first 32 characters of an unknown tag go into the message.
            w.fail("unknown record \"" + std::string(tag.substr(0, 32)) + "\"");
        }
        // Every record, including end, must have been read to its last word.
        if (problem.empty()) w.done();
    }
    if (problem.empty() && !ended) problem = "the file is cut short (no \"end\" line)";
    if (problem.empty() && !have_span) problem = "the file has no \"span\" line";
    // Fewer frames than the span promised is an error even when end was reached.
    if (problem.empty() && int64_t(m.models.size()) != count)
        problem = "the file has " + std::to_string(m.models.size()) + " frame(s), its span line says " +
                  std::to_string(count);
    if (problem.empty()) return true;
    // The line number is the one being read when the problem arose, or the last line when a check
    // after the loop failed.
    error = name + " line " + std::to_string(number) + ": " + problem;
    return false;
}

// Read in binary, so line ends reach parse_model unchanged and a carriage return is not silently
// dropped.
bool load_model_file(const std::string& path, SavedModel& model, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return parse_model(text.str(), path, model, error);
}

// Writes a temporary file beside path and renames it over path only after every step succeeded, so
// on POSIX readers see either the old file or the whole new one.
bool save_model_file(const std::string& path, const SavedModel& model, std::string& error) {
    const std::string text = format_model(model);
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the Xs in place, which is why it is given the string's mutable buffer; the
    // file it creates is readable only by its owner.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    int failure = 0;
    // Short writes are continued and interrupted ones retried; a write of zero bytes is reported
    // as ENOSPC so the loop cannot spin.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(n);
    }
    // Widens the owner-only mode of the temporary file to the usual 0644; the first failure of any
    // step is the one reported.
    if (::fchmod(fd, 0644) != 0 && failure == 0) failure = errno;
    // A failing close counts too, since write errors can surface there.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure == 0) return true;
    ::unlink(temp.c_str());
    error = "cannot write " + path + ": " + std::strerror(failure);
    return false;
}

// Compares the model with the clip it is to be applied to: frame size, bits, each of the model's
// planes present with the same size, and the frame count when the clip knows it.
bool check_model_fits(const SavedModel& model, const ClipShape& clip, std::string& error) {
    const auto size = [](int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); };
    if (model.width != clip.width || model.height != clip.height) {
        error = "the model was fitted on " + size(model.width, model.height) + " frames, these are " +
                size(clip.width, clip.height);
        return false;
    }
    if (model.bits != clip.bits) {
        error = "the model was fitted on " + std::to_string(model.bits) + "-bit samples, these have " +
                std::to_string(clip.bits);
        return false;
    }
    for (const SavedPlane& p : model.planes) {
        // Takes the last plane with a matching index.
        const SavedPlane* have = nullptr;
        for (const SavedPlane& q : clip.planes)
            if (q.index == p.index) have = &q;
        if (!have || have->width != p.width || have->height != p.height) {
            const std::string plane = "plane " + std::to_string(p.index);
            error = "the model was fitted on " + model.chroma + " chroma (" + plane + " is " + size(p.width, p.height) +
                    "), these frames' " + (have ? plane + " is " + size(have->width, have->height) : "have no " + plane);
            return false;
        }
    }
    // A negative frame count means the clip's length is unknown, and the frame check is skipped.
    if (clip.frames >= 0 && clip.frames != model.frames) {
        error = "the model has " + std::to_string(model.frames) + " frame(s), the clip " + std::to_string(clip.frames);
        return false;
    }
    return true;
}

}  // namespace stripe_model
