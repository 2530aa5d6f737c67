// libFuzzer target: the video file path on arbitrary bytes. The bytes are
// written to a file, which FFmpeg opens and decodes, the stripe model
// filters and an encoder writes into Matroska, NUT or YUV4MPEG2 by
// turns; then analyze's frames of the same file are measured and reported.
// The FFmpeg module's code is linked in and called through its entry point,
// as the program calls it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "destripe/analysis/analysis.h"
#include "destripe/filters/filter_choice.h"
#include "destripe/io/video_file_module.h"
#include "destripe/options/options.h"
#include "destripe/pipeline/interrupt.h"
#include "filter/filter_settings.h"

namespace {

const destripe::VideoFileModule& module() {
    static const destripe::VideoFileHost host{destripe::kVideoFileInterface, destripe::stop_signal,
                                              destripe::stop_level, destripe::wait_readable, bcf::printable};
    static destripe::VideoFileModule m;
    static const bool ready = destripe_video_file_module(&host, &m);
    if (!ready) std::abort();
    return m;
}

const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/destripe-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        return std::string(name);
    }();
    return path;
}

void filter(const destripe::OpenedInput& input, const char* output) {
    static const destripe::Options options;  // the defaults: the stripe model
    static const destripe::FilterChoice choice = destripe::choose_filter(options);
    static const bcf::Kernels kernels = destripe::Analyzer::best_kernels();
    destripe::FileFilterJob job;
    job.input = input;
    job.output = folder() + "/" + output;
    job.pipeline.threads = 2;
    job.run = [&](destripe::FrameSource& source, destripe::FrameSink& sink,
                  const std::vector<destripe::PlaneShape>& planes, destripe::PlaneKinds kinds,
                  const destripe::PipelineOptions& pipeline) {
        return destripe::run_chosen_filter(choice, kernels, source, sink, planes, kinds.chroma, pipeline);
    };
    const destripe::FileFilterResult result = module().filter(job);
    if (result.error.find('\n') != std::string::npos) __builtin_trap();  // one line, always
    unlink(job.output.c_str());
}

void analyze(const destripe::OpenedInput& input) {
    y4m::Layout layout;
    uint64_t expected = 0;
    int rotation = 0;
    std::string error;
    std::unique_ptr<destripe::FrameSource> frames = module().analysis_frames(input, 6, layout, expected, rotation, error);
    if (!frames) return;
    destripe::Analyzer analyzer(layout);
    destripe::Frame frame;
    destripe::FrameMeasure measure;
    for (uint64_t index = 0; frames->read(frame, error) == destripe::FrameSource::Status::Ok; ++index) {
        const destripe::PlaneView& luma = frame.planes[0];
        analyzer.measure({luma.data, luma.width, luma.rows, luma.row_stride, luma.bits}, index, analyzer.cutoff(),
                         measure);
        analyzer.add(measure);
    }
    (void)destripe::report_text(analyzer.finish());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/in";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    destripe::OpenedInput input;
    input.name = path;
    input.fd = fd;
    input.regular = fstat(fd, &input.st) == 0;
    static const char* const outputs[] = {"out.mkv", "out.nut", "out.y4m"};
    filter(input, outputs[size % 3]);
    analyze(input);
    close(fd);
    return 0;
}
