// libFuzzer target: the YUV4MPEG2 reader and the luma path on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "destripe/io/stream.h"
#include "filter/block_cosine_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    destripe::Input input = destripe::Input::from_memory(data, size);
    destripe::StreamReader reader(input);
    y4m::StreamHeader header;
    destripe::StreamError error;
    if (!reader.read_header(header, error)) return 0;

    // The setup is built on the first call and shared by every later input, so all inputs are
    // filtered with the same slider values.
    static const bcf::Setup setup = [] {
        bcf::Setup s;
        bcf::build_setup(s, bcf::Sliders{3, 4, 20});
        return s;
    }();
    static const bcf::Kernels kernels = [] {
        bcf::Kernels k;
        // The kernels are chosen from the flags of the CPU running the fuzzer, so which kernel
        // code is exercised depends on the machine.
        bcf::init_kernels(k, bcf::detect_cpu_flags());
        return k;
    }();
    std::string line;
    destripe::Bytes frame;
    std::vector<int16_t> scratch;
    // Each frame that reads Ok has its luma plane filtered. `scratch` outlives the loop and serves
    // every frame of this input.
    while (reader.read_frame(header, line, frame, error) == destripe::StreamReader::Frame::Ok) {
        const destripe::PlaneView luma = header.layout.plane(frame.data(), 0);
        bcf::filter_samples({luma.data, luma.width, luma.rows, luma.row_stride, luma.bits}, setup, kernels, &scratch);
    }
    (void)error.to_string();
    return 0;
}
