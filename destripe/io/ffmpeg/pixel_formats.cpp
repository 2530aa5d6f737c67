/*
 * Connects FFmpeg's pixel formats with the filters' planes. map_planes() decides whether a format
 * can be filtered, records in a PlaneMap which component fills which plane, green first for RGB,
 * and whether the picture's own buffers can serve as the planes. take_planes() uses the map to
 * give a Frame views of a decoded picture, either straight into its buffers or into packed copies,
 * and pack_planes() writes filtered planes back into a picture of any mappable format.
 * plane_shapes() gives each plane's size for the same map, and same_components_format() picks an
 * encoder format close to the input's.
 */
#include "destripe/io/ffmpeg/pixel_formats.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace destripe::ffmpeg {

namespace {

// Only planes 1 and 2 of a non-RGB format with three or more components are subsampled; grey,
// alpha and every RGB plane keep the full size.
bool is_chroma(const PlaneMap& m, int plane) { return m.chroma && !m.rgb && (plane == 1 || plane == 2); }

// The plane of the filters' order that component `c` goes to.
int plane_of(const AVPixFmtDescriptor* d, int c) {
    // YUV and grey keep FFmpeg's component order; for RGB, component 0 goes to plane 2, 1 to 0, 2
    // to 1, and alpha stays 3.
    if (!(d->flags & AV_PIX_FMT_FLAG_RGB) || c == 3) return c;
    return c == 0 ? 2 : c - 1;  // R G B -> G B R
}

int64_t plane_width(const AVPixFmtDescriptor* d, const PlaneMap& m, int plane, int width) {
    // Rounded up: width 1921 with log2_chroma_w 1 gives 961 chroma samples.
    return is_chroma(m, plane) ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
}

int64_t plane_rows(const AVPixFmtDescriptor* d, const PlaneMap& m, int plane, int height) {
    return is_chroma(m, plane) ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
}

}  // namespace

AVPixelFormat without_j(AVPixelFormat f) {
    // The full-range JPEG variants become the plain format of the same layout; every other format
    // comes back unchanged.
    switch (f) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return f;
    }
}

bool map_planes(AVPixelFormat format, PlaneMap& m, std::string& error) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const char* name = d ? d->name : "unknown";
    // The message is set first so that every early false carries it; success clears it.
    error = std::string("the video is in pixel format ") + name +
            ", which destripe cannot filter (it takes YUV, RGB and grey at 8 to 16 bits per component, planar or "
            "packed); convert it first, e.g. with ffmpeg -pix_fmt yuv444p";
    if (!d) return false;
    // Palette, bit-packed, hardware, float and Bayer formats are refused outright.
    const uint64_t refused = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                             AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (d->flags & refused) return false;
    // XYZ is neither YUV nor RGB: no plane of it is a picture's luma. The
    // descriptor of U Y Y V Y Y cannot say where its second luma sample is.
    if (std::strncmp(d->name, "xyz", 3) == 0 || format == AV_PIX_FMT_UYYVYY411) return false;
    if (d->nb_components < 1 || d->nb_components > 4) return false;
    m = PlaneMap{};
    m.format = format;
    m.count = d->nb_components;
    m.bits = d->comp[0].depth;
    m.rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    m.chroma = d->nb_components >= 3;
    // Every component must have this same depth of 8 to 16 bits; mixed depths are refused in the
    // loop below.
    if (m.bits < 8 || m.bits > 16) return false;
    const int bytes = bytes_per_sample(m.bits);
    // direct means the picture's buffers can be used as the planes: 8-bit or little-endian
    // samples, each component alone in its plane in the filters' order, one sample per step, no
    // shift or offset. rgb24 (every component in plane 0) and nv12 (V in plane 1) are not direct.
    m.direct = m.bits == 8 || !(d->flags & AV_PIX_FMT_FLAG_BE);
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        if (comp.depth != m.bits) return false;
        const int plane = plane_of(d, c);
        // component[] is the inverse map: for each filter plane, the FFmpeg component that fills
        // it.
        m.component[plane] = c;
        if (comp.plane != plane || comp.step != bytes || comp.shift != 0 || comp.offset != 0) m.direct = false;
    }
    error.clear();
    return true;
}

std::vector<PlaneShape> plane_shapes(const PlaneMap& m, int width, int height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(m.format);
    std::vector<PlaneShape> shapes;
    // One shape per component, chroma planes rounded up as in plane_width().
    for (int i = 0; i < m.count; ++i) shapes.push_back({plane_width(d, m, i, width), plane_rows(d, m, i, height), m.bits});
    return shapes;
}

void take_planes(Frame& frame, const AVFrame* picture, const PlaneMap& m) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(m.format);
    const int bytes = bytes_per_sample(m.bits);
    frame.plane_count = m.count;
    // The planes point into the picture's own buffers with its line sizes, so the Frame's views
    // last only as long as the picture's data.
    if (m.direct) {
        for (int i = 0; i < m.count; ++i)
            frame.planes[i] = {picture->data[i], plane_width(d, m, i, picture->width),
                               plane_rows(d, m, i, picture->height), picture->linesize[i], m.bits};
        return;
    }
    // Otherwise every plane is copied into frame.data, one after another with rows packed tight;
    // the total is summed before any plane pointer is taken, since a later resize would move the
    // buffer.
    size_t total = 0;
    for (int i = 0; i < m.count; ++i)
        total += size_t(plane_width(d, m, i, picture->width) * plane_rows(d, m, i, picture->height)) * size_t(bytes);
    frame.data.resize(total);
    std::vector<uint16_t> line(size_t(picture->width));
    uint8_t* at = frame.data.data();
    for (int i = 0; i < m.count; ++i) {
        const int64_t w = plane_width(d, m, i, picture->width), rows = plane_rows(d, m, i, picture->height);
        frame.planes[i] = {at, w, rows, ptrdiff_t(w * bytes), m.bits};
        for (int64_t y = 0; y < rows; ++y) {
            uint8_t* row = at + y * w * bytes;
            if (bytes == 2) {
                // Native 16-bit words, which the planes' little-endian words are here.
                av_read_image_line2(row, const_cast<const uint8_t**>(picture->data), picture->linesize, d, 0, int(y),
                                    m.component[i], int(w), 0, 2);
                continue;
            }
            // One-byte samples are read as 16-bit values into `line` and narrowed row by row.
            av_read_image_line2(line.data(), const_cast<const uint8_t**>(picture->data), picture->linesize, d, 0,
                                int(y), m.component[i], int(w), 0, 2);
            for (int64_t x = 0; x < w; ++x) row[x] = uint8_t(line[size_t(x)]);
        }
        at += w * rows * bytes;
    }
}

void pack_planes(const Frame& frame, AVFrame* picture) {
    const AVPixelFormat format = AVPixelFormat(picture->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    PlaneMap m;
    std::string unused;
    // A picture whose format cannot be mapped is left untouched.
    if (!map_planes(format, m, unused)) return;
    // The writer adds bits into what is there: every byte starts at zero,
    // padding included.
    for (int p = 0; p < 4 && picture->data[p]; ++p) {
        // A buffer's row count is the chroma height when it holds any chroma component, as in
        // plane 1 of nv12.
        bool chroma_plane = false;
        for (int c = 0; c < d->nb_components; ++c) chroma_plane |= d->comp[c].plane == p && is_chroma(m, plane_of(d, c));
        const int rows = chroma_plane ? AV_CEIL_RSHIFT(picture->height, d->log2_chroma_h) : picture->height;
        std::memset(picture->data[p], 0, size_t(picture->linesize[p]) * size_t(rows));
    }
    std::vector<uint16_t> line(size_t(picture->width));
    for (int i = 0; i < m.count; ++i) {
        const PlaneView& p = frame.planes[i];
        // A plane deeper than the picture is rounded to its depth and clamped: 10-bit 514 into 8
        // bits is (514 + 2) >> 2 = 129, and 1023 gives 256, held at 255; a shallower plane is
        // written unscaled.
        const int shift = std::max(0, p.bits - m.bits);
        const uint32_t top = (1u << m.bits) - 1;
        for (int64_t y = 0; y < p.rows; ++y) {
            const uint8_t* row = p.data + y * p.row_stride;
            // Samples over 8 bits are 16-bit words in the frame and are copied as they are; 8-bit
            // ones are widened one by one.
            if (p.bits > 8)
                std::memcpy(line.data(), row, size_t(p.width) * 2);
            else
                for (int64_t x = 0; x < p.width; ++x) line[size_t(x)] = row[x];
            if (shift > 0)
                for (uint16_t& v : line) v = uint16_t(std::min(top, (uint32_t(v) + (1u << (shift - 1))) >> shift));
            av_write_image_line2(line.data(), picture->data, picture->linesize, d, 0, int(y), m.component[i],
                                 int(p.width), 2);
        }
    }
}

AVPixelFormat same_components_format(const AVCodec* codec, AVPixelFormat format, int fewer_bits) {
    const AVPixelFormat plain = without_j(format);
    // A codec that lists no formats is given the input's own, JPEG variants made plain.
    if (!codec->pix_fmts) return plain;
    PlaneMap want;
    std::string unused;
    // An input format the filters cannot take has no match.
    if (!map_planes(format, want, unused)) return AV_PIX_FMT_NONE;
    const AVPixFmtDescriptor* wd = av_pix_fmt_desc_get(format);
    AVPixelFormat found = AV_PIX_FMT_NONE;
    int found_bits = 0;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        // The plain input format is taken as soon as the codec lists it, whatever was found before
        // it.
        if (*p == plain) return plain;
        PlaneMap m;
        if (!map_planes(*p, m, unused)) continue;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
        // Subsampling must match only for YUV with chroma; grey and RGB pass.
        const bool subsampled_alike = !want.chroma || want.rgb ||
                                      (d->log2_chroma_w == wd->log2_chroma_w && d->log2_chroma_h == wd->log2_chroma_h);
        // A candidate needs the same component count and RGB-ness and a depth from want.bits -
        // fewer_bits up to want.bits; the deepest wins, the first listed among equals. Example:
        // 10-bit 4:2:0 with fewer_bits 2, against a codec listing 8-bit and 12-bit 4:2:0, gets the
        // 8-bit one, 12 being too deep.
        const bool deep_enough = m.bits <= want.bits && m.bits >= want.bits - fewer_bits;
        if (m.count == want.count && m.rgb == want.rgb && deep_enough && subsampled_alike && m.bits > found_bits) {
            found = *p;
            found_bits = m.bits;
        }
    }
    // AV_PIX_FMT_NONE when no listed format qualifies.
    return found;
}

}  // namespace destripe::ffmpeg
