// libFuzzer target: analyze's input path on arbitrary bytes: the stream
// header, frames of any layout, the analysis and both reports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "destripe/analysis/analysis.h"
#include "destripe/io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    destripe::Input input = destripe::Input::from_memory(data, size);
    destripe::StreamReader reader(input);
    y4m::StreamHeader header;
    destripe::StreamError error;
    // If the header cannot be read, the input ends here with nothing analyzed. Only a readable
    // header supplies the layout the analyzer is built with.
    if (!reader.read_header(header, error)) return 0;
    destripe::Analyzer analyzer(header.layout);
    std::string line;
    destripe::Bytes frame;
    destripe::FrameMeasure measure;
    // Reading stops at the first result other than Ok, whether the stream ended or failed. `index`
    // counts the frames read, starting at 0.
    for (uint64_t index = 0; reader.read_frame(header, line, frame, error) == destripe::StreamReader::Frame::Ok;
         ++index) {
        const destripe::PlaneView luma = header.layout.plane(frame.data(), 0);
        // Only plane 0, the luma, is measured, each time against the analyzer's own cutoff. The
        // measure is added before the next frame is read into the same buffers.
        analyzer.measure({luma.data, luma.width, luma.rows, luma.row_stride, luma.bits}, index, analyzer.cutoff(),
                         measure);
        analyzer.add(measure);
    }
    // `finish` runs once after the loop, even when no frame was read. Both reports and the verdict
    // are built only to run their code, and their results are discarded.
    const destripe::Analysis a = analyzer.finish();
    (void)destripe::report_text(a);
    (void)destripe::report_json(a);
    (void)destripe::verdict(a);
    return 0;
}
