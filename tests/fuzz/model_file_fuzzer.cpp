// libFuzzer target: the saved model's reader. Whatever the file holds, it is
// refused with one line or read into a model that applies to a plane of its
// size without reading or writing outside it, and that writes back to the
// same text it reads as.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stripe_model/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    stripe_model::SavedModel model;
    std::string error;
    if (!stripe_model::parse_model(text, "fuzz", model, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();  // one line, always
        return 0;
    }
    // What was read writes back as a file that reads the same.
    stripe_model::SavedModel again;
    if (!stripe_model::parse_model(stripe_model::format_model(model), "again", again, error) ||
        stripe_model::format_model(again) != stripe_model::format_model(model))
        __builtin_trap();
    // Apply the first frame to planes of the declared sizes (kept small).
    if (model.models.empty()) return 0;
    for (size_t i = 0; i < model.planes.size(); ++i) {
        const stripe_model::SavedPlane& p = model.planes[i];
        if (p.width * p.height > (int64_t{1} << 16)) continue;
        // Mid-grey samples: bytes at 8 bits, 16-bit words above.
        std::vector<uint16_t> words(size_t(p.width * p.height), uint16_t(1u << (model.bits - 1)));
        std::vector<uint8_t> bytes(size_t(p.width * p.height), 128);
        void* samples = model.bits == 8 ? static_cast<void*>(bytes.data()) : static_cast<void*>(words.data());
        const stripe_model::Plane plane{samples, p.width, p.height, p.width, model.bits};
        stripe_model::apply(model.models[0][i], plane, plane);
    }
    return 0;
}
