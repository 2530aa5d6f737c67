// YUV4MPEG2 stream and frame headers: parsing, validation and frame layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "destripe/pipeline/plane.h"

namespace y4m {

inline constexpr size_t kMaxLine = 1024;                  // header and FRAME lines, without '\n'
inline constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 30;  // refuse frames above 1 GiB

enum class Subsampling { S420, S411, S422, S444, Mono };

struct Layout {
    int64_t width = 0, height = 0;
    Subsampling subsampling = Subsampling::S420;
    int bits = 8;          // bits per sample, 8 to 16
    bool alpha = false;    // a fourth, full-size plane after Cr
    int bytes_per_sample() const { return bits > 8 ? 2 : 1; }
    int64_t chroma_width() const;
    int64_t chroma_height() const;
    uint64_t luma_bytes() const;   // the first plane
    uint64_t frame_bytes() const;  // every plane
    // Planes in stream order: luma, then Cb and Cr unless mono, then alpha.
    int plane_count() const;
    // Plane `index` of a frame held in `frame`.
    destripe::PlaneView plane(uint8_t* frame, int index) const;
    // Every plane's shape, in stream order.
    std::vector<destripe::PlaneShape> plane_shapes() const;
};

// A parsed stream header. `line` is the header exactly as read (without the
// newline), written back unchanged.
struct StreamHeader {
    std::string line;
    Layout layout;
    std::string colour_space;  // the C tag's value, or "" when absent
};

// Parses and validates a stream header line (without its newline; a '\r'
// before it is allowed and kept in `line`). On failure returns false and a
// one-line description in `error`.
bool parse_stream_header(std::string_view line, StreamHeader& out, std::string& error);

// Validates a FRAME line (without its newline, a '\r' before it allowed):
// "FRAME" and optional tags.
bool check_frame_header(std::string_view line, std::string& error);

// Checks a line for bytes that have no place in a header; returns false with
// a description of the first one.
bool check_line_bytes(std::string_view line, std::string& error);

}  // namespace y4m
