// The "destripe" MLT filter. Three ways to run, chosen by its properties:
//
//   results=FILE   subtract the saved stripe model in FILE (destripe's model
//                  file, written by `destripe analyze --save-model` or by
//                  this filter's analysis);
//   analyze=1      the analysis pass: fit the stripe model to every frame in
//                  order and, after the last one, write it to `filename`
//                  and set `results` (frames pass through unchanged);
//   otherwise      the block cosine filter with `frequency`, `width`,
//                  `threshold` (or `bands`) and `compatible`, on luma.
//
// Errors (a model that does not fit the clip, bad settings) are logged once
// each as one line, and the frames pass through unchanged.
#include <mlt-7/framework/mlt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "filter/block_cosine_filter.h"
#include "filter/filter_settings.h"
#include "fitted_model.h"
#include "image_planes.h"

namespace mltdestripe {
namespace {

struct State {
    bcf::Kernels kernels;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const bcf::Setup>> setups;  // by settings
    std::string model_path;
    std::shared_ptr<const stripe_model::SavedModel> model;
    std::string model_error;
    std::chrono::steady_clock::time_point model_tried;
    std::shared_ptr<Analysis> analysis;
    std::set<std::string> logged;
};

State& state(mlt_filter filter) { return *static_cast<State*>(filter->child); }

const char* get(mlt_properties p, const char* name) {
    const char* v = mlt_properties_get(p, name);
    return v ? v : "";
}

void log_once(mlt_filter filter, const std::string& message) {
    State& s = state(filter);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.logged.insert(message).second) return;
    }
    mlt_log_error(MLT_FILTER_SERVICE(filter), "%s\n", message.c_str());
}

// The block filter's tables for the current settings; null with `error`.
std::shared_ptr<const bcf::Setup> block_setup(mlt_filter filter, std::string& error) {
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    const std::string bands = get(p, "bands");
    const std::string key = std::string(get(p, "frequency")) + "/" + get(p, "width") + "/" + get(p, "threshold") +
                            "/" + bands + "/" + get(p, "compatible");
    State& s = state(filter);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.setups.find(key);
        if (found != s.setups.end()) return found->second;
    }
    bcf::FilterSettings settings;
    settings.mode = bcf::Mode::Precise;
    bool ok = true;
    const auto take = [&](const char* name, const std::string& value) {
        if (ok && !value.empty()) ok = bcf::parse_setting(settings, name, value, &error);
    };
    if (bands.empty()) {
        take("frequency", get(p, "frequency"));
        take("width", get(p, "width"));
    } else {
        size_t start = 0;
        while (ok && start < bands.size()) {
            size_t end = bands.find_first_of(" ,;", start);
            if (end == std::string::npos) end = bands.size();
            take("band", bands.substr(start, end - start));
            start = end + 1;
        }
    }
    take("threshold", get(p, "threshold"));
    if (ok && mlt_properties_get_int(p, "compatible")) ok = bcf::parse_setting(settings, "compatible", "", &error);
    if (ok) ok = bcf::finish_settings(settings, &error);
    if (!ok) return nullptr;
    auto setup = std::make_shared<bcf::Setup>();
    bcf::build_setup(*setup, settings.bands, settings.band_count, settings.mode);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.setups.size() > 64) s.setups.clear();  // settings animated over a clip
    s.setups[key] = setup;
    return setup;
}

// The clip the filter sits on: the producer that made the frame (the whole
// clip when that is a cut of it).
mlt_producer clip_of(mlt_frame frame) {
    mlt_producer producer = mlt_frame_get_original_producer(frame);
    if (producer && mlt_producer_is_cut(producer)) producer = mlt_producer_cut_parent(producer);
    return producer;
}

// A relative model path as an editor's project stores it: relative to the
// working directory, or else to the folder of the clip (where the analysis
// puts it by default, and where projects usually are).
std::string resolve(mlt_filter filter, const std::string& path) {
    if (path.empty() || path[0] == '/' || ::access(path.c_str(), F_OK) == 0) return path;
    const char* clip = mlt_properties_get(MLT_FILTER_PROPERTIES(filter), "_clip_resource");
    const std::string folder = clip ? std::string(clip) : std::string();
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? path : folder.substr(0, slash + 1) + path;
}

// The saved model named by `results`, loaded once (again after `reload`).
std::shared_ptr<const stripe_model::SavedModel> saved_model(mlt_filter filter, const std::string& path, std::string& error) {
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    State& s = state(filter);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (mlt_properties_get_int(p, "reload")) {
        mlt_properties_set_int(p, "reload", 0);
        s.model_path.clear();
    }
    // A model that could not be read is tried again now and then: an
    // editor may name the file before its analysis job has written it.
    const auto now = std::chrono::steady_clock::now();
    if (path != s.model_path || (!s.model && now - s.model_tried > std::chrono::seconds(2))) {
        auto loaded = std::make_shared<stripe_model::SavedModel>();
        s.model_error.clear();
        if (!stripe_model::load_model_file(resolve(filter, path), *loaded, s.model_error)) loaded.reset();
        s.model = loaded;
        s.model_path = path;
        s.model_tried = now;
    }
    error = s.model_error;
    return s.model;
}

// The analysis pass this frame belongs to, started on its first frame.
std::shared_ptr<Analysis> analysis_for(mlt_filter filter, mlt_frame frame, std::string& error) {
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    State& s = state(filter);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.analysis) return s.analysis;
    AnalysisSettings settings;
    const std::string axes = get(p, "axes"), planes = get(p, "planes");
    if (axes == "columns")
        settings.axes = stripe_model::Axes::Vertical;
    else if (axes == "rows")
        settings.axes = stripe_model::Axes::Horizontal;
    else if (axes == "both")
        settings.axes = stripe_model::Axes::Both;
    else if (!axes.empty() && axes != "any")
        error = "axes must be both, columns, rows or any, not \"" + bcf::printable(axes) + "\"";
    if (planes == "all")
        settings.all_planes = true;
    else if (!planes.empty() && planes != "luma")
        error = "planes must be luma or all, not \"" + bcf::printable(planes) + "\"";
    mlt_producer clip = clip_of(frame);
    const int64_t length = clip ? mlt_producer_get_length(clip) : 0;
    // The stretch of the clip the pass runs over: the filter's own in and
    // out points when it has them, else the producer's.
    mlt_producer source = mlt_frame_get_original_producer(frame);
    int64_t first = mlt_filter_get_in(filter), last = mlt_filter_get_out(filter);
    if (last <= 0 && source) {
        first = mlt_producer_get_in(source);
        last = mlt_producer_get_out(source);
    }
    // Editors may ask for a frame past the end.
    if (source) last = std::min<int64_t>(last, mlt_producer_get_out(source));
    last = std::min(last, length - 1);
    settings.path = get(p, "filename");
    if (settings.path.empty()) {
        const char* resource = clip ? mlt_properties_get(MLT_PRODUCER_PROPERTIES(clip), "resource") : nullptr;
        settings.path = std::string(resource ? resource : "destripe") +
                        (first == 0 && last == length - 1
                             ? std::string()
                             : "." + std::to_string(first) + "-" + std::to_string(last)) +
                        ".stripes";
    }
    if (!error.empty() || length <= 0 || last < first) {
        if (error.empty()) error = "the clip's length is not known, so the analysis cannot tell its last frame";
        return nullptr;
    }
    s.analysis = std::make_shared<Analysis>(settings, first, last, length);
    return s.analysis;
}

int get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int writable) {
    mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    const std::string results = get(p, "results");
    const bool analyze = results.empty() && mlt_properties_get_int(p, "analyze");
    std::string error;

    std::shared_ptr<const stripe_model::SavedModel> model;
    std::shared_ptr<const bcf::Setup> setup;
    if (!results.empty() && !mlt_properties_get(p, "_clip_resource")) {
        mlt_producer clip = clip_of(frame);
        const char* resource = clip ? mlt_properties_get(MLT_PRODUCER_PROPERTIES(clip), "resource") : nullptr;
        if (resource) mlt_properties_set(p, "_clip_resource", resource);
    }
    if (!results.empty()) {
        model = saved_model(filter, results, error);
    } else if (!analyze) {
        setup = block_setup(filter, error);
    }
    if (!error.empty()) {
        log_once(filter, error);
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    // Samples as the model was fitted on them; for the block filter, any
    // YUV image (its threshold is on a 12-bit scale at every depth).
    if (model)
        *format = model->bits > 8 ? mlt_image_yuv422p16
                  : model->find_plane(1) >= 0 && model->chroma == "420" ? mlt_image_yuv420p
                  : model->find_plane(1) >= 0                          ? mlt_image_yuv422
                  : *format == mlt_image_yuv420p                       ? mlt_image_yuv420p
                                                                       : mlt_image_yuv422;
    else if (*format != mlt_image_none && !supported_format(*format))
        *format = mlt_image_yuv422;
    const int status = mlt_frame_get_image(frame, image, format, width, height, analyze ? writable : 1);
    if (status != 0 || !*image) return status;
    PlaneView planes[3];
    if (!image_planes(*image, *format, *width, *height, planes)) {
        log_once(filter, std::string("cannot work on ") + mlt_image_format_name(*format) + " images");
        return 0;
    }
    const int64_t position = mlt_frame_original_position(frame);
    if (model) {
        if (!apply_saved(*model, position, planes, error)) log_once(filter, results + ": " + error);
    } else if (analyze) {
        std::shared_ptr<Analysis> analysis = analysis_for(filter, frame, error);
        if (analysis && analysis->add(position, planes, error) && error.empty())
            mlt_properties_set(p, "results", analysis->settings().path.c_str());
        if (!error.empty()) log_once(filter, error);
    } else {
        DensePlane luma(planes[0]);
        const bcf::SamplePlane plane{luma.data(), planes[0].width, planes[0].height, luma.row_bytes(), planes[0].bits};
        bcf::filter_samples(plane, *setup, state(filter).kernels);
        luma.put_back();
    }
    return 0;
}

mlt_frame process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, get_image);
    return frame;
}

void close_filter(mlt_filter filter) {
    delete static_cast<State*>(filter->child);
    filter->child = nullptr;
    filter->parent.close = nullptr;
    mlt_service_close(&filter->parent);
}

}  // namespace

mlt_filter filter_destripe_init(mlt_profile, mlt_service_type, const char*, char* arg) {
    mlt_filter filter = mlt_filter_new();
    if (!filter) return nullptr;
    State* s = new (std::nothrow) State;
    if (!s) {
        mlt_filter_close(filter);
        return nullptr;
    }
    bcf::init_kernels(s->kernels, bcf::detect_cpu_flags());
    filter->child = s;
    filter->process = process;
    filter->close = close_filter;
    mlt_properties p = MLT_FILTER_PROPERTIES(filter);
    // The sliders' defaults, from the core's table.
    mlt_properties_set_int(p, "frequency", bcf::kFrequencyRange.fallback);
    mlt_properties_set_int(p, "width", bcf::kWidthRange.fallback);
    mlt_properties_set_int(p, "threshold", bcf::kThresholdRange.fallback);
    mlt_properties_set_int(p, "compatible", 0);
    if (arg) mlt_properties_set(p, "results", arg);
    return filter;
}

}  // namespace mltdestripe
