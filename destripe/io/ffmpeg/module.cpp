// The FFmpeg module's entry point, and the libraries' messages kept for
// errors instead of printed.
#include "destripe/io/ffmpeg/module.h"

#include <cstdarg>
#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/avutil.h>
}

namespace destripe::ffmpeg {

const VideoFileHost* host = nullptr;

namespace {

// The libraries' own messages would break the one-line error rule: the last
// error they log is kept instead, to explain a failure's code. Some
// decoders only log damage and go on with a concealed picture (FFV1's
// slice checksums): an error from a decoder is kept apart as damage.
std::mutex log_mutex;
std::string last_log;
std::string decoder_damage;

void keep_last_error(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int print_prefix = 0;
    av_log_format_line2(object, level, format, args, line, sizeof line, &print_prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    const AVClass* c = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    const AVClassCategory category = !c ? AV_CLASS_CATEGORY_NA : c->get_category ? c->get_category(object) : c->category;
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log = text;
    if (category == AV_CLASS_CATEGORY_DECODER && decoder_damage.empty()) decoder_damage = text;
}

}  // namespace

std::string take_decoder_damage() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return std::exchange(decoder_damage, {});
}

void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(keep_last_error); });
}

void forget_log() {
    std::lock_guard<std::mutex> lock(log_mutex);
    last_log.clear();
}

std::string explain(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string s = text;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (!last_log.empty() && last_log != s) s += " (" + printable(last_log) + ")";
    last_log.clear();
    return s;
}

}  // namespace destripe::ffmpeg

extern "C" __attribute__((visibility("default"))) bool destripe_video_file_module(const destripe::VideoFileHost* host,
                                                                                  destripe::VideoFileModule* module) {
    if (!host || host->interface != destripe::kVideoFileInterface) return false;
    destripe::ffmpeg::host = host;
    module->filter = destripe::ffmpeg::filter_file;
    module->analysis_frames = destripe::ffmpeg::analysis_frames;
    return true;
}
