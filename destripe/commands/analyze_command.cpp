/*
 * Runs the analyze command. It opens the input, then checks and creates the report and plot files
 * before any frame is read, chooses the frames to measure and passes them through the pipeline.
 * Frames come from a video reader, from indexed offsets in a regular YUV4MPEG2 file, from a
 * reservoir drawn from a pipe, or from the whole stream in order. The per-frame function fills a
 * Measured extra on each frame. Accumulate folds those extras, in frame order, into the analyzer,
 * the profile spectrum and the stripe model, and publishes the analyzer's cutoff back to the
 * measuring function through a shared atomic. Accumulate::finish must run before the results are
 * gathered into an Analysis and written.
 */
#include "destripe/commands/analyze_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "destripe/analysis/analysis.h"
#include "destripe/commands/program.h"
#include "destripe/commands/save_model_command.h"
#include "destripe/filters/block_filter.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/files.h"
#include "destripe/io/output_file.h"
#include "destripe/io/video_file.h"
#include "destripe/pipeline/interrupt.h"
#include "destripe/pipeline/pipeline.h"

namespace destripe {

namespace {

// Chosen frames of a YUV4MPEG2 file, read where the index says they are.
class PickedFrames : public FrameSource {
  public:
    // offsets and numbers are parallel: entry i is read at offsets[i] and reported as frame
    // numbers[i].
    PickedFrames(int fd, const y4m::Layout& layout, std::vector<uint64_t> offsets, std::vector<uint64_t> numbers)
        : fd_(fd), layout_(layout), offsets_(std::move(offsets)), numbers_(std::move(numbers)) {}

    // Hands out the entries in order and ends early once a stop signal is set, so the pipeline
    // drains instead of failing.
    Status read(Frame& frame, std::string& error) override {
        if (next_ == offsets_.size() || stop_signal() != 0) return Status::End;
        frame.number = numbers_[next_];
        const uint64_t at = offsets_[next_++];
        // Only the luma plane is read. Anything stored after it at the offset is never touched.
        frame.data.resize(size_t(layout_.luma_bytes()));
        // pread may return fewer bytes than asked, so the loop continues from where the last call
        // stopped until the plane is full.
        for (size_t done = 0; done < frame.data.size();) {
            const ssize_t n = ::pread(fd_, frame.data.data() + done, frame.data.size() - done, off_t(at + done));
            // An interrupted read is retried unless the interruption came with a stop signal. In
            // that case the next check ends quietly.
            if (n < 0 && errno == EINTR && stop_signal() == 0) continue;
            // A zero return means end of file: the file is shorter than it was when its frames
            // were indexed.
            if (n <= 0) {
                if (stop_signal() != 0) return Status::End;
                error = "byte offset " + std::to_string(at + done) + ": reading the input failed: " +
                        (n < 0 ? std::strerror(errno) : "the file got shorter");
                return Status::Failed;
            }
            done += size_t(n);
        }
        frame.plane_count = 1;
        frame.planes[0] = layout_.plane(frame.data.data(), 0);
        return Status::Ok;
    }
    // Reports the luma size only, matching what read fills.
    uint64_t frame_bytes() const override { return layout_.luma_bytes(); }

  private:
    int fd_;
    y4m::Layout layout_;
    std::vector<uint64_t> offsets_, numbers_;
    size_t next_ = 0;
};

// Luma planes kept in memory (drawn from a pipe).
class KeptFrames : public FrameSource {
  public:
    // frames is held by reference, so the vector (kept in run_analyze) must outlive this source.
    KeptFrames(const y4m::Layout& layout, std::vector<Bytes>& frames, std::vector<uint64_t> numbers)
        : layout_(layout), frames_(frames), numbers_(std::move(numbers)) {}
    Status read(Frame& frame, std::string&) override {
        if (next_ == frames_.size() || stop_signal() != 0) return Status::End;
        frame.number = numbers_[next_];
        // The swap moves the plane's bytes into the frame without copying. The kept slot receives
        // the frame's old buffer, so each kept plane is handed out once.
        frame.data.swap(frames_[next_++]);
        frame.plane_count = 1;
        frame.planes[0] = layout_.plane(frame.data.data(), 0);
        return Status::Ok;
    }
    uint64_t frame_bytes() const override { return layout_.luma_bytes(); }

  private:
    y4m::Layout layout_;
    std::vector<Bytes>& frames_;
    std::vector<uint64_t> numbers_;
    size_t next_ = 0;
};

// The per-frame results that the measure function attaches to frame.work and that Accumulate
// reads. The same object is reused for later frames in its slot.
struct Measured : FrameExtra {
    FrameMeasure measure;
    stripe_model::FrameStats stats;
    ProfileSpectrum::Profiles profiles;
};

// Takes the measures in frame order into the analyzer and the stripe
// model (whose per-frame models are not needed, only what it finds).
class Accumulate : public FrameSink {
  public:
    // model is null when the stripe model could not be built. sampled chooses whether frame.number
    // (the position in the input) or frame.index is recorded.
    Accumulate(Analyzer& analyzer, ProfileSpectrum& spectrum, stripe_model::Model* model, std::atomic<uint64_t>& cutoff,
               bool sampled)
        : analyzer_(analyzer), spectrum_(spectrum), model_(model), cutoff_(cutoff), sampled_(sampled) {}
    // The analyzer is fed before the cutoff is published, so measures taken after this frame use
    // the updated cutoff. Relaxed ordering is enough because only the value itself is shared.
    bool write(Frame& frame, std::string&) override {
        numbers_.push_back(sampled_ ? frame.number : frame.index);
        Measured& m = static_cast<Measured&>(*frame.work);
        spectrum_.add(m.profiles);
        analyzer_.add(m.measure);
        cutoff_.store(analyzer_.cutoff(), std::memory_order_relaxed);
        if (!model_) return true;
        const std::vector<float>& tiles = m.stats.tile_median;
        // Tile medians are summed per bin only for frames that have them, and tile_frames_ counts
        // those frames for the average.
        if (!tiles.empty()) {
            tile_sum_.resize(tiles.size(), 0.0);
            for (size_t k = 0; k < tiles.size(); ++k) tile_sum_[k] += tiles[k];
            ++tile_frames_;
        }
        model_->push(std::move(m.stats));
        model_->recycle(m.stats);
        // Drains every per-frame model that is ready into one scratch object. Only the model's
        // report and decisions are used later.
        while (model_->next(discarded_)) {
        }
        return true;
    }
    // Called once after the pipeline, before tile_spectrum and the model's report, so that the
    // frames the model still holds are processed.
    void finish() {
        if (!model_) return;
        model_->finish();
        while (model_->next(discarded_)) {
        }
    }

    // The tiles' median power per bin, averaged over the frames; empty
    // where the model had no tiles.
    std::vector<double> tile_spectrum() const {
        std::vector<double> out = tile_sum_;
        // The max(1, …) guards the division when no frame had tiles, in which case out is empty
        // anyway.
        for (double& v : out) v /= double(std::max<int64_t>(1, tile_frames_));
        return out;
    }
    // The frames' places in the input, in the order they came.
    std::vector<uint64_t>& numbers() { return numbers_; }

  private:
    Analyzer& analyzer_;
    ProfileSpectrum& spectrum_;
    stripe_model::Model* model_;
    std::vector<double> tile_sum_;
    int64_t tile_frames_ = 0;
    std::atomic<uint64_t>& cutoff_;
    bool sampled_;
    std::vector<uint64_t> numbers_;
    stripe_model::FrameModel discarded_;
};

// From a pipe the number of frames is unknown until the end: an even
// random draw of `wanted` luma planes as they pass (reservoir sampling),
// kept under 1 GiB.
std::vector<Bytes> draw_from_pipe(InputStream& in, uint64_t wanted, uint64_t& read, std::vector<uint64_t>& numbers,
                                  std::string& warning) {
    const y4m::Layout layout = in.header.layout;
    // The number of luma planes that fit in 1 GiB, at least one. For example, planes of 2,073,600
    // bytes give 1073741824 / 2073600 = 517.
    const uint64_t memory_cap = std::max<uint64_t>(1, (uint64_t{1} << 30) / std::max<uint64_t>(1, layout.luma_bytes()));
    if (wanted > memory_cap) {
        std::fprintf(stderr, "destripe: note: analysing %llu frames drawn from the stream, not %llu (memory)\n",
                     (unsigned long long)memory_cap, (unsigned long long)wanted);
        wanted = memory_cap;
    }
    std::vector<Bytes> kept;
    // A fixed seed makes the same stream yield the same drawn frames on every run.
    std::mt19937_64 rng(1);
    std::string line;
    Bytes frame;
    StreamError error;
    // read counts the frames seen, so on exit it holds the total read.
    for (read = 0;; ++read) {
        if (stop_signal() != 0) break;
        const StreamReader::Frame r = in.reader->read_frame(in.header, line, frame, error);
        if (r == StreamReader::Frame::End) break;
        if (r == StreamReader::Frame::Failed) {
            // A failure caused by a stop signal is not reported as a warning.
            if (stop_signal() == 0) warning = error.to_string();
            break;
        }
        // Only the first luma_bytes of each frame are kept.
        const auto luma_end = frame.begin() + long(layout.luma_bytes());
        if (kept.size() < wanted) {
            kept.emplace_back(frame.begin(), luma_end);
            numbers.push_back(read);
        } else {
            // Reservoir step: frame read (counted from 0) replaces a random slot with probability
            // wanted/(read+1). With wanted 100, frame 199 is kept half the time.
            const uint64_t j = rng() % (read + 1);
            if (j < wanted) {
                kept[j].assign(frame.begin(), luma_end);
                numbers[j] = read;
            }
        }
    }
    // In the stream's order, as the model takes them.
    std::vector<size_t> order(kept.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The reservoir leaves slots in replacement order, so indices are sorted by frame number and
    // both vectors are rebuilt in that order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
    std::vector<Bytes> sorted;
    std::vector<uint64_t> sorted_numbers;
    for (size_t i : order) {
        sorted.push_back(std::move(kept[i]));
        sorted_numbers.push_back(numbers[i]);
    }
    numbers.swap(sorted_numbers);
    return sorted;
}

// Which frames of a YUV4MPEG2 stream: every one; or `wanted` spread evenly
// over a file (found by its FRAME lines, read where they are); or `wanted`
// drawn from a pipe as it passes (kept in `kept`).
std::unique_ptr<FrameSource> stream_frames(InputStream& in, uint64_t wanted, std::vector<Bytes>& kept,
                                           uint64_t& expected, std::string& warning) {
    const y4m::Layout& layout = in.header.layout;
    // A regular file is indexed once, then read only at the chosen offsets.
    if (wanted > 0 && in.regular) {
        std::vector<uint64_t> offsets =
            index_frames(in.fd, in.frames_start(), uint64_t(in.st.st_size), layout.frame_bytes(), warning);
        std::vector<uint64_t> numbers(offsets.size());
        for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
        // When the file holds no more frames than wanted, every indexed frame is taken.
        if (offsets.size() > wanted) {
            std::vector<uint64_t> picked, picked_numbers;
            for (uint64_t j = 0; j < wanted; ++j) {
                // Takes the middle of each of wanted equal parts. With 10 frames and wanted 4,
                // (2j+1)·10/8 gives frames 1, 3, 6 and 8.
                const uint64_t at = (2 * j + 1) * offsets.size() / (2 * wanted);
                picked.push_back(offsets[at]);
                picked_numbers.push_back(at);
            }
            offsets.swap(picked);
            numbers.swap(picked_numbers);
        }
        expected = offsets.size();
        return std::make_unique<PickedFrames>(in.fd, layout, std::move(offsets), std::move(numbers));
    }
    if (wanted > 0) {
        uint64_t read = 0;
        std::vector<uint64_t> numbers;
        kept = draw_from_pipe(in, wanted, read, numbers, warning);
        expected = kept.size();
        return std::make_unique<KeptFrames>(layout, kept, std::move(numbers));
    }
    // wanted 0 means every frame, streamed in order.
    expected = in.expected_frames();
    return std::make_unique<Y4mSource>(*in.reader, in.header);
}

// The report (unless it goes to standard output) and the plot: checked
// against the input and each other, and created before the analysis, so
// that a refusal or a missing folder costs nothing.
bool open_report_files(const Options& options, const InputStream& in, OutputFile& report, OutputFile& plot,
                       std::string& error) {
    const ProgramSettings& program = options.program;
    const std::string& plot_name = options.analyze.plot;
    std::vector<RunFile> written = {run_file("report", program.output)};
    if (!plot_name.empty()) written.push_back(run_file("plot", plot_name));
    // The report and plot are checked against the input by descriptor key and against each other
    // before any file is created.
    if (!check_distinct({{"input", program.input, key_of_descriptor(in.fd)}}, written, error)) return false;
    if (program.output == "-" && standard_stream_was_closed(1)) {
        error = "standard output is closed: give the report file with -o";
        return false;
    }
    const bool can_ask = can_ask_at_terminal();
    for (const auto& [name, file] : {std::pair<const std::string&, OutputFile&>{program.output, report},
                                     std::pair<const std::string&, OutputFile&>{plot_name, plot}}) {
        // An empty name (no plot) and "-" (standard output) need no file.
        if (name.empty() || name == "-") continue;
        // may_write applies the overwrite setting, asking at a terminal when one is available.
        if (!may_write(name, program.overwrite, can_ask, error) || !file.create(name, error)) return false;
    }
    return true;
}

// The plot, then the report, each into its file (the report to standard
// output without -o).
int write_results(const Options& options, const Analysis& analysis, OutputFile& report_file, OutputFile& plot_file) {
    const AnalyzeSettings& settings = options.analyze;
    std::string error;
    if (!settings.plot.empty()) {
        // The descriptor is closed before plot_spectrum writes by path to the temporary writing
        // path. commit then puts the plot in place.
        plot_file.close_descriptor();
        if (!plot_spectrum(analysis, plot_file.writing_path(), error))
            return fail("writing " + bcf::printable(settings.plot) + " failed: " + error);
        if (!plot_file.commit(error)) return fail(error);
    }
    std::string report = settings.json ? report_json(analysis) : report_text(analysis, settings.verbose);
    // Only the text report names the plot file.
    if (!settings.plot.empty() && !settings.json) report += "spectrum plot: " + settings.plot + "\n";
    const bool to_file = options.program.output != "-";
    // Writes to descriptor 1 when the report goes to standard output. Otherwise it writes to the
    // created file, which is committed only after a full write.
    if (!write_all(to_file ? report_file.fd() : 1, report.data(), report.size())) {
        const std::string why = std::strerror(errno);
        return fail(to_file ? "writing " + bcf::printable(options.program.output) + " failed: " + why
                            : "writing the report failed: " + why);
    }
    if (to_file && !report_file.commit(error)) return fail(error);
    return 0;
}

}  // namespace

namespace {

// The stripe model over the analysed frames, for what destripe would
// remove; frames too large for it get the block filter's analysis alone.
struct AnalysisModel {
    stripe_model::Settings settings;
    std::unique_ptr<stripe_model::Layout> layout;
    std::unique_ptr<stripe_model::Model> model;

    // If either constructor throws invalid_argument, both layout and model stay null. The
    // per-frame measure and Accumulate then skip the model.
    AnalysisModel(const ModelOptions& options, const y4m::Layout& frames) {
        settings.axes = model_axes(options.axis);
        settings.max_strength = options.max_strength;
        try {
            layout = std::make_unique<stripe_model::Layout>(frames.width, frames.height, frames.bits, settings);
            model = std::make_unique<stripe_model::Model>(*layout);
        } catch (const std::invalid_argument&) {
            layout.reset();
        }
    }
    // Does nothing without a model, so fitted_ran stays false and the report holds the block
    // filter's analysis alone.
    void report(Analysis& analysis) const {
        if (!model) return;
        analysis.fitted = model->report();
        analysis.fitted_ran = true;
        analysis.decisions = model->decisions();
        analysis.strength_notice = stripe_model::strength_notice(analysis.decisions, settings.max_strength);
    }
};

}  // namespace

int run_analyze(const Options& options, const bcf::Kernels& kernels) {
    // Saving a model is its own command and bypasses everything below.
    if (!options.model_file.save.empty()) return run_save_model(options, kernels);
    const AnalyzeSettings& settings = options.analyze;
    std::string error;
    InputStream in;
    if (!in.start(options.program.input, error)) return fail_or_stopped(error);
    OutputFile report_file, plot_file;
    // The files are created before the header is read, so that a refusal costs no reading.
    if (!open_report_files(options, in, report_file, plot_file, error)) return fail(error);
    // A video file seeks to the frames it gives.
    const uint64_t wanted = uint64_t(settings.frames);
    uint64_t expected = 0;
    y4m::Layout layout;
    std::unique_ptr<FrameSource> file_frames;
    int rotation = 0;
    // A video file gives its frame source and layout at once. A YUV4MPEG2 stream only has its
    // header read here, and its source is chosen below.
    if (!in.is_y4m()) {
        file_frames = video_frames_for_analysis(in.opened(), wanted, layout, expected, rotation, error);
        if (!file_frames) return fail_or_stopped(error);
    } else {
        if (!in.read_header(error)) return fail_or_stopped(error);
        layout = in.header.layout;
    }
    Analyzer analyzer(layout, kernels);

    std::unique_ptr<FrameSource> source;
    std::vector<Bytes> kept;
    std::string warning;
    const bool from_file = file_frames != nullptr;
    if (from_file)
        source = std::move(file_frames);
    else
        source = stream_frames(in, wanted, kept, expected, warning);

    const AnalysisModel fit(options.model, layout);
    const stripe_model::Layout* model_layout = fit.layout.get();
    stripe_model::Model* model = fit.model.get();

    // The shared cutoff starts at the analyzer's initial value. Each measured frame reads it, and
    // the sink updates it after each frame.
    std::atomic<uint64_t> cutoff{analyzer.cutoff()};
    const FrameFunction measure = [&](Frame& frame, Scratch&) {
        // A frame's slot keeps its measure's storage for the next frame.
        Measured* m = dynamic_cast<Measured*>(frame.work.get());
        if (!m) {
            frame.work = std::make_unique<Measured>();
            m = static_cast<Measured*>(frame.work.get());
        }
        const PlaneView& luma = frame.planes[0];
        analyzer.measure(sample_plane(luma), frame.index, cutoff.load(std::memory_order_relaxed), m->measure);
        // The stripe model takes its stride in samples, not bytes. For example, a 3840-byte stride
        // of 16-bit samples is 1920.
        const stripe_model::ConstPlane plane{luma.data, luma.width, luma.rows,
                                        luma.row_stride / bytes_per_sample(luma.bits), luma.bits};
        if (model_layout) stripe_model::measure(*model_layout, plane, m->stats, int64_t(frame.index));
        ProfileSpectrum::measure(luma, m->profiles);
    };
    ProfileSpectrum spectrum(layout.width, layout.height);
    // The input positions are recorded whenever frames were picked (from a video file or with a
    // frame count). For the whole stream, the pipeline's frame index is recorded.
    Accumulate sink(analyzer, spectrum, model, cutoff, from_file || wanted > 0);
    const PipelineOptions pipeline = pipeline_options(options.program, expected);
    const PipelineResult result = run_pipeline(*source, sink, measure, pipeline);
    // A stop signal ends the command without a report, whatever was measured.
    if (const int signal = stop_signal()) return stopped(signal, result.frames_written, "no report");
    if (!result.error.empty()) {
        // A bad or cut-short input still leaves the frames before it to
        // report on; running out of memory or threads does not.
        if (!result.input_failed) return fail(result.error);
        warning = result.error;
    }
    // Nothing written means nothing to analyse. The input's own warning is more telling when there
    // is one.
    if (result.frames_written == 0)
        return fail(warning.empty() ? "the stream holds no complete frame: nothing to analyse" : warning);
    if (!warning.empty())
        std::fprintf(stderr, "destripe: warning: %s; analysing the %llu frame(s) before it\n", warning.c_str(),
                     (unsigned long long)result.frames_written);

    // Must come before the model's report below, which reads what the model found from every
    // frame.
    sink.finish();
    Analysis analysis = analyzer.finish(pipeline.threads);
    fit.report(analysis);
    // tile_spectrum is taken only when a model ran, so the field stays unset otherwise.
    if (fit.model) analysis.tile_spectrum = sink.tile_spectrum();
    analysis.rotation = rotation;
    // Moves the numbers out of the sink, which is not used afterwards.
    analysis.frame_numbers = std::move(sink.numbers());
    analysis.list_indices = settings.blocks;
    analysis.column_spectrum = spectrum.vertical();
    analysis.row_spectrum = spectrum.horizontal();
    return write_results(options, analysis, report_file, plot_file);
}

}  // namespace destripe
