#include "destripe/io/y4m.h"

#include <cstdio>

namespace y4m {
namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";

// One row per name accepted after 'C': the subsampling, the bits per sample and whether a fourth,
// alpha plane follows.
struct ColourSpace {
    std::string_view name;
    Subsampling subsampling;
    int bits;
    bool alpha;
};

// Every colour space ffmpeg writes.
constexpr ColourSpace kColourSpaces[] = {
    {"420jpeg", Subsampling::S420, 8, false},  {"420mpeg2", Subsampling::S420, 8, false},
    {"420paldv", Subsampling::S420, 8, false}, {"420", Subsampling::S420, 8, false},
    {"411", Subsampling::S411, 8, false},      {"422", Subsampling::S422, 8, false},
    {"444", Subsampling::S444, 8, false},      {"444alpha", Subsampling::S444, 8, true},
    {"mono", Subsampling::Mono, 8, false},     {"mono9", Subsampling::Mono, 9, false},
    {"mono10", Subsampling::Mono, 10, false},  {"mono12", Subsampling::Mono, 12, false},
    {"mono16", Subsampling::Mono, 16, false},  {"420p9", Subsampling::S420, 9, false},
    {"420p10", Subsampling::S420, 10, false},  {"420p12", Subsampling::S420, 12, false},
    {"420p14", Subsampling::S420, 14, false},  {"420p16", Subsampling::S420, 16, false},
    {"422p9", Subsampling::S422, 9, false},    {"422p10", Subsampling::S422, 10, false},
    {"422p12", Subsampling::S422, 12, false},  {"422p14", Subsampling::S422, 14, false},
    {"422p16", Subsampling::S422, 16, false},  {"444p9", Subsampling::S444, 9, false},
    {"444p10", Subsampling::S444, 10, false},  {"444p12", Subsampling::S444, 12, false},
    {"444p14", Subsampling::S444, 14, false},  {"444p16", Subsampling::S444, 16, false},
};

// Larger numbers are refused as they are read; the frame size computed from
// the two is checked for 64-bit overflow and against the frame size limit.
constexpr int64_t kMaxDimension = (int64_t{1} << 31) - 1;

// An empty string is refused here, so parse_count never turns "" into 0.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Unsigned decimal; false on anything else or on overflow past `max`.
bool parse_count(std::string_view s, int64_t max, int64_t& out) {
    if (!all_digits(s)) return false;
    int64_t v = 0;
    for (char c : s) {
        // The check runs after every digit, so with the limits used here v stays far below int64
        // overflow. For example, "2147483648" against 2^31-1 fails on its last digit.
        v = v * 10 + (c - '0');
        if (v > max) return false;
    }
    out = v;
    return true;
}

// Only validates; the numbers are thrown away. With allow_zero (pixel aspect), "0:0" and "0:7"
// pass and "3:0" fails. Without it (frame rate), both parts must be positive, as in "30000:1001".
bool parse_ratio(std::string_view s, bool allow_zero) {
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    int64_t num, den;
    const int64_t max = int64_t{1} << 31;
    if (!parse_count(s.substr(0, colon), max, num) || !parse_count(s.substr(colon + 1), max, den)) return false;
    if (allow_zero) return den > 0 || num == 0;  // "0:0" means unknown
    return num > 0 && den > 0;
}

// A token for an error message: at most 40 bytes, non-printable bytes as '?'.
std::string quoted(std::string_view token) {
    std::string s = "\"";
    for (char c : token.substr(0, 40)) s += (c < 0x20 || c == 0x7F) ? '?' : c;
    if (token.size() > 40) s += "...";
    return s + "\"";
}

// The caller passes only 'W' or 'H' tokens, so any tag other than 'W' is named height. The order
// of checks picks the message: "W" is empty, "W-5" is not positive, "W1x" is not a number,
// "W3000000000" is too large, and "W0" is not positive.
bool dimension(std::string_view token, int64_t& out, std::string& error) {
    const char tag = token[0];
    const std::string_view value = token.substr(1);
    const char* what = tag == 'W' ? "width" : "height";
    if (value.empty()) {
        error = std::string("empty ") + what + " " + quoted(token);
        return false;
    }
    if (value[0] == '-') {
        error = std::string(what) + " must be positive, not " + quoted(token);
        return false;
    }
    if (!all_digits(value)) {
        error = std::string(what) + " is not a number: " + quoted(token);
        return false;
    }
    if (!parse_count(value, kMaxDimension, out)) {
        error = std::string(what) + " is too large: " + quoted(token);
        return false;
    }
    if (out == 0) {
        error = std::string(what) + " must be positive, not " + quoted(token);
        return false;
    }
    return true;
}

// The builtins return true on overflow, hence the negation.
bool checked_mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool checked_add(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Frame size without overflow; false when it does not fit in 64 bits.
bool frame_size(const Layout& l, uint64_t& out) {
    const uint64_t bps = uint64_t(l.bytes_per_sample());
    uint64_t luma, chroma, total;
    if (!checked_mul(uint64_t(l.width), uint64_t(l.height), luma) || !checked_mul(luma, bps, luma)) return false;
    if (!checked_mul(uint64_t(l.chroma_width()), uint64_t(l.chroma_height()), chroma) ||
        !checked_mul(chroma, bps, chroma) || !checked_mul(chroma, 2, chroma))
        return false;
    if (!checked_add(luma, chroma, total)) return false;
    if (l.alpha && !checked_add(total, luma, total)) return false;
    out = total;
    return true;
}

}  // namespace

// Odd widths round up: a width of 5 gives 3 at 4:2:0 or 4:2:2 and 2 at 4:1:1. The return after the
// switch covers a value outside the enum.
int64_t Layout::chroma_width() const {
    switch (subsampling) {
        case Subsampling::S420:
        case Subsampling::S422: return (width + 1) / 2;
        case Subsampling::S411: return (width + 3) / 4;
        case Subsampling::S444: return width;
        case Subsampling::Mono: return 0;
    }
    return 0;
}

// Only 4:2:0 halves the rows; 4:2:2 and 4:1:1 keep the full height.
int64_t Layout::chroma_height() const {
    switch (subsampling) {
        case Subsampling::S420: return (height + 1) / 2;
        case Subsampling::Mono: return 0;
        default: return height;
    }
}

// The multiplication is unchecked; layouts from parse_stream_header have already passed
// frame_size.
uint64_t Layout::luma_bytes() const { return uint64_t(width) * uint64_t(height) * uint64_t(bytes_per_sample()); }

// frame_size leaves `size` untouched on overflow, so an overflowing layout reports 0 bytes.
uint64_t Layout::frame_bytes() const {
    uint64_t size = 0;
    frame_size(*this, size);
    return size;
}

// 444alpha gives 3 + 1 = 4 planes; mono gives 1.
int Layout::plane_count() const { return (subsampling == Subsampling::Mono ? 1 : 3) + (alpha ? 1 : 0); }

// Index 0 is luma, 1 and 2 chroma, and 3 alpha with luma dimensions, after both chroma planes. For
// example, at 1920x1080 4:2:0 8-bit, plane 2 starts at 2073600 + 518400 = 2592000.
destripe::PlaneView Layout::plane(uint8_t* frame, int index) const {
    const bool chroma = index == 1 || index == 2;
    destripe::PlaneView p;
    p.width = chroma ? chroma_width() : width;
    p.rows = chroma ? chroma_height() : height;
    p.bits = bits;
    p.row_stride = ptrdiff_t(p.width * bytes_per_sample());
    uint64_t offset = 0;
    if (index >= 1) offset += luma_bytes();
    const uint64_t chroma_bytes = uint64_t(chroma_width()) * uint64_t(chroma_height()) * uint64_t(bytes_per_sample());
    if (index >= 2) offset += chroma_bytes;
    if (index >= 3) offset += chroma_bytes;
    p.data = frame + offset;
    return p;
}

// A null frame pointer is enough: only the sizes and bits of each plane are taken.
std::vector<destripe::PlaneShape> Layout::plane_shapes() const {
    std::vector<destripe::PlaneShape> shapes;
    for (int i = 0; i < plane_count(); ++i) {
        const destripe::PlaneView p = plane(nullptr, i);
        shapes.push_back({p.width, p.rows, p.bits});
    }
    return shapes;
}

// Reports the first control byte and its position. Tab (0x09) counts as one, and bytes from 0x80
// are allowed because the test is on unsigned char.
bool check_line_bytes(std::string_view line, std::string& error) {
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) {
            char text[80];
            std::snprintf(text, sizeof text, "control byte 0x%02X at position %zu of the line", c, i);
            error = text;
            return false;
        }
    }
    return true;
}

namespace {

// A line that ends in "\r\n" (written on Windows) reads as if it ended in
// "\n"; the '\r' stays in the line that is written back.
std::string_view without_cr(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

// The C tag: the layout its colour space names.
static bool colour_space(std::string_view token, StreamHeader& h, std::string& error) {
    const std::string_view name = token.substr(1);
    for (const ColourSpace& cs : kColourSpaces)
        if (cs.name == name) {
            h.layout.subsampling = cs.subsampling;
            h.layout.bits = cs.bits;
            h.layout.alpha = cs.alpha;
            h.colour_space = std::string(name);
            return true;
        }
    error = "unknown colour space " + quoted(token);
    return false;
}

// "YUV4MPEG2" with nothing after it passes the magic check and then fails for lack of a width;
// "YUV4MPEG2X" is refused. `out` is assigned only at the end, so on failure the caller's header is
// unchanged.
bool parse_stream_header(std::string_view raw, StreamHeader& out, std::string& error) {
    const std::string_view line = without_cr(raw);
    if (line.substr(0, kMagic.size()) != kMagic || (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
        error = "not a YUV4MPEG2 stream (the input does not start with \"YUV4MPEG2 \")";
        return false;
    }
    if (!check_line_bytes(line, error)) return false;

    StreamHeader h;
    // The raw line is kept, '\r' included, so that the header can be written back as it came.
    h.line = std::string(raw);
    bool have_w = false, have_h = false, have_c = false;
    std::string_view rest = line.substr(kMagic.size());
    // Leading spaces are skipped one per pass, so each token is non-empty and token[0] can be
    // read.
    while (!rest.empty()) {
        if (rest[0] == ' ') {
            rest.remove_prefix(1);
            continue;
        }
        const size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        // `rest` keeps the separating space, which the next pass skips.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        switch (token[0]) {
            case 'W':
            case 'H': {
                bool& seen = token[0] == 'W' ? have_w : have_h;
                if (seen) {
                    error = std::string(token[0] == 'W' ? "width" : "height") + " given twice";
                    return false;
                }
                seen = true;
                if (!dimension(token, token[0] == 'W' ? h.layout.width : h.layout.height, error)) return false;
                break;
            }
            case 'C':
                if (have_c) {
                    error = "colour space given twice";
                    return false;
                }
                have_c = true;
                if (!colour_space(token, h, error)) return false;
                break;
            case 'F':
                if (!parse_ratio(token.substr(1), false)) {
                    error = "malformed frame rate " + quoted(token) + " (expected F<num>:<den>, both positive)";
                    return false;
                }
                break;
            case 'A':
                if (!parse_ratio(token.substr(1), true)) {
                    error = "malformed pixel aspect " + quoted(token) + " (expected A<num>:<den>)";
                    return false;
                }
                break;
            case 'I':
                // Exactly one letter after 'I'; "Ipp" and "I" are refused.
                if (token.size() != 2 || std::string_view("ptbm").find(token[1]) == std::string_view::npos) {
                    error = "malformed interlacing " + quoted(token) + " (expected Ip, It, Ib or Im)";
                    return false;
                }
                break;
            default:
                break;  // X and unknown tags: carried through unchanged
        }
    }
    // A C tag is not required here, only W and H.
    if (!have_w || !have_h) {
        error = std::string("the stream header has no ") + (!have_w ? "width (W)" : "height (H)");
        return false;
    }
    uint64_t size = 0;
    if (!frame_size(h.layout, size)) {
        error = "the frame size overflows 64 bits";
        return false;
    }
    // Tested only after the overflow check, because `size` means nothing when that check fails.
    if (size > kMaxFrameBytes) {
        error = "a frame of " + std::to_string(size) + " bytes exceeds the 1 GiB limit";
        return false;
    }
    out = std::move(h);
    return true;
}

// "FRAME" alone, or "FRAME" followed by a space and parameters, is accepted. The parameters are
// not parsed, only checked for control bytes; "FRAMES" is refused.
bool check_frame_header(std::string_view raw, std::string& error) {
    const std::string_view line = without_cr(raw);
    constexpr std::string_view kFrame = "FRAME";
    if (line.substr(0, kFrame.size()) != kFrame || (line.size() > kFrame.size() && line[kFrame.size()] != ' ')) {
        error = "expected a FRAME line, found " + quoted(line);
        return false;
    }
    return check_line_bytes(line, error);
}

}  // namespace y4m
