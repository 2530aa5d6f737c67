/*
 * Runs the ffmpeg program through popen to turn pictures, lavfi source graphs and drawn text into
 * float 4:2:0 frames, and to push a clip through an encode and a decode; it also writes clips as
 * YUV4MPEG2 itself. Commands start from ffmpeg(), with paths and graphs wrapped by quote(). Frames
 * come back through read_frames, which throws unless ffmpeg exits with status zero after
 * delivering every frame asked for. Temporary files come from temp_path, and the function that
 * makes one removes it.
 */
#include "ffmpeg_io.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "random.h"

#ifndef FFMPEG_PATH
#error "FFMPEG_PATH must name ffmpeg"
#endif

namespace proof {
namespace {

// Single-quotes s for the shell, turning each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// -nostdin keeps ffmpeg off the terminal, and -y lets it overwrite an output file that temp_path
// has already created.
std::string ffmpeg() { return std::string(FFMPEG_PATH) + " -nostdin -nostats -v error -y "; }

// Reads `frames` 4:2:0 frames of width x height from a command's output, at
// 8 bits (bytes16 false) or 16 bits little-endian.
std::vector<FloatFrame> read_frames(const std::string& cmd, int width, int height, int frames, bool bytes16) {
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run ffmpeg");
    std::vector<FloatFrame> out;
    const int bps = bytes16 ? 2 : 1;
    std::vector<unsigned char> buf;
    for (int f = 0; f < frames; ++f) {
        FloatFrame frame = make_float_frame(width, height);
        bool ok = true;
        for (FloatPlane& p : frame.planes) {
            buf.resize(p.v.size() * size_t(bps));
            if (std::fread(buf.data(), 1, buf.size(), pipe) != buf.size()) {
                ok = false;
                break;
            }
            // At 16 bits the little-endian sample is divided by 256 to bring it into 8-bit levels:
            // bytes 0x00 0x80 give 32768 / 256 = 128.0.
            for (size_t i = 0; i < p.v.size(); ++i)
                p.v[i] = bytes16 ? float((buf[2 * i] | (buf[2 * i + 1] << 8)) / 256.0) : float(buf[i]);
        }
        if (!ok) break;
        out.push_back(std::move(frame));
    }
    // pclose reaps the child before the check. A short read, whose partial frame was left out, and
    // a nonzero exit status both throw.
    const int status = pclose(pipe);
    if (status != 0 || int(out.size()) != frames) throw std::runtime_error("ffmpeg failed: " + cmd);
    return out;
}

// mkstemps fills in the six X's and keeps the suffix, creating the file so the name is taken; an
// unset or empty TMPDIR falls back to /tmp.
std::string temp_path(const std::string& suffix) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/proof-clip-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    close(fd);
    return name.data();
}

const char* kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"};

std::string font_file() {
    for (const char* f : kFonts)
        if (std::ifstream(f).good()) return f;
    return "";
}

}  // namespace

FloatFrame load_picture(const std::string& path, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    // force_original_aspect_ratio=increase scales until both sides are covered, and crop then cuts
    // exactly width x height from the centre.
    const std::string cmd = ffmpeg() + "-i " + quote(path) + " -frames:v 1 -vf \"scale=" + w + ":" + h +
                            ":force_original_aspect_ratio=increase:flags=lanczos,crop=" + w + ":" + h +
                            ",format=yuv420p16le\" -f rawvideo -";
    return read_frames(cmd, width, height, 1, true)[0];
}

std::vector<FloatFrame> lavfi_frames(const std::string& source, const std::string& filters, int width, int height,
                                     int frames) {
    // Filters, when given, run before the scale: with none at 320 x 240 the graph is
    // scale=320:240,format=yuv420p.
    const std::string cmd = ffmpeg() + "-f lavfi -i " + quote(source) + " -frames:v " + std::to_string(frames) +
                            " -vf " + quote((filters.empty() ? "" : filters + ",") + "scale=" + std::to_string(width) +
                                            ":" + std::to_string(height) + ",format=yuv420p") +
                            " -f rawvideo -";
    return read_frames(cmd, width, height, frames, false);
}

bool have_text_font() { return !font_file().empty(); }

FloatFrame text_page(int width, int height, int font_size, double line_spacing, uint64_t seed) {
    const std::string font = font_file();
    if (font.empty()) return make_float_frame(width, height);
    static const std::vector<std::string> words = {
        "the", "stripe", "of", "light", "and", "paper", "under", "a", "lamp", "moves", "slowly", "over", "lines",
        "which", "were", "drawn", "by", "hand", "in", "ink", "on", "grey", "fibres", "field", "river", "window",
        "north", "garden", "letters", "camera", "evening", "music", "number", "seven", "quiet", "harbour"};
    Random rng(seed);
    const std::string text_file = temp_path(".txt");
    {
        std::ofstream t(text_file);
        // Enough lines to fill the height, plus two: height 240, font 17 and spacing 5 give 240 /
        // 22 = 10, plus 2 is 12.
        const int lines = int(height / (font_size + line_spacing)) + 2;
        for (int l = 0; l < lines; ++l) {
            // Words are added while the line is narrower than width plus one font size, counting
            // each character as half the font size, so the line runs past the right edge: width
            // 320 with font 17 needs 40 characters (40 * 17 / 2 = 340 >= 337).
            std::string line;
            while (int(line.size()) * font_size / 2 < width + font_size) line += rng.pick(words) + " ";
            t << line << "\n";
        }
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string cmd = ffmpeg() + "-f lavfi -i color=c=0xE6E0D0:size=" + size +
                            " -frames:v 1 -vf \"drawtext=fontfile=" + font + ":textfile=" + text_file +
                            ":fontsize=" + std::to_string(font_size) + ":line_spacing=" +
                            std::to_string(int(line_spacing)) + ":x=" + std::to_string(font_size / 2) +
                            ":y=" + std::to_string(font_size / 3) +
                            ":fontcolor=0x282020,format=yuv420p16le\" -f rawvideo -";
    std::vector<FloatFrame> f;
    // The text file is removed on failure too, and the error is rethrown.
    try {
        f = read_frames(cmd, width, height, 1, true);
    } catch (...) {
        std::remove(text_file.c_str());
        throw;
    }
    std::remove(text_file.c_str());
    return f[0];
}

Clip round_trip(const Clip& clip, const std::string& codec, int crf) {
    if (clip.bits != 8 && clip.bits != 10) throw std::invalid_argument("round trips are at 8 or 10 bits");
    const std::string pix = clip.bits == 8 ? "yuv420p" : "yuv420p10le";
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    const std::string coded = temp_path(".mkv");
    const std::string quiet = codec == "libx265" ? " -x265-params log-level=error" : "";
    // Samples go in on stdin as raw planes at a fixed 25 frames a second, one byte each at 8 bits
    // and two little-endian bytes each at 10 bits.
    const std::string encode = ffmpeg() + "-f rawvideo -pix_fmt " + pix + " -s " + size + " -r 25 -i - -c:v " +
                               codec + quiet + " -preset medium -crf " + std::to_string(crf) + " -pix_fmt " + pix +
                               " " + coded;
    FILE* in = popen(encode.c_str(), "w");
    if (!in) throw std::runtime_error("cannot run ffmpeg");
    std::vector<unsigned char> buf;
    for (const Clip::Frame& f : clip.frames)
        for (const std::vector<uint16_t>& p : f) {
            buf.clear();
            for (uint16_t v : p) {
                buf.push_back(uint8_t(v & 0xff));
                if (clip.bits > 8) buf.push_back(uint8_t(v >> 8));
            }
            std::fwrite(buf.data(), 1, buf.size(), in);
        }
    // A failed encode removes the partial file and throws before any decode is tried.
    if (pclose(in) != 0) {
        std::remove(coded.c_str());
        throw std::runtime_error("encoding failed: " + encode);
    }
    const std::string decode = ffmpeg() + "-i " + coded + " -f rawvideo -pix_fmt " + pix + " -";
    FILE* out = popen(decode.c_str(), "r");
    // The result starts as a copy, so sizes, depth and frame count carry over and only the samples
    // are overwritten from the decoder.
    Clip result = clip;
    bool ok = out != nullptr;
    for (Clip::Frame& f : result.frames)
        for (std::vector<uint16_t>& p : f) {
            if (!ok) break;
            buf.resize(p.size() * (clip.bits > 8 ? 2 : 1));
            ok = std::fread(buf.data(), 1, buf.size(), out) == buf.size();
            for (size_t i = 0; ok && i < p.size(); ++i)
                p[i] = clip.bits > 8 ? uint16_t(buf[2 * i] | (buf[2 * i + 1] << 8)) : buf[i];
        }
    if (out && pclose(out) != 0) ok = false;
    std::remove(coded.c_str());
    if (!ok) throw std::runtime_error("decoding failed: " + decode);
    return result;
}

void write_y4m(const Clip& clip, const std::string& path) {
    // The header declares 25:1 frames, progressive scan, square pixels and C420jpeg at 8 bits or
    // C420p plus the depth otherwise, such as C420p10; samples above 8 bits take two little-endian
    // bytes.
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << clip.width << " H" << clip.height << " F25:1 Ip A1:1 C"
        << (clip.bits == 8 ? "420jpeg" : "420p" + std::to_string(clip.bits)) << "\n";
    std::vector<unsigned char> buf;
    for (const Clip::Frame& f : clip.frames) {
        out << "FRAME\n";
        for (const std::vector<uint16_t>& p : f) {
            buf.clear();
            for (uint16_t v : p) {
                buf.push_back(uint8_t(v & 0xff));
                if (clip.bits > 8) buf.push_back(uint8_t(v >> 8));
            }
            out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
        }
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace proof
