// The filter's description for the editor: name, sliders and callback.
#include "filter_table.h"

#include "filter/filter_settings.h"
#include "process_frame.h"

namespace {

// Texts are Shift-JIS (code page 932), spelled as bytes so that the source
// encoding cannot change them.
constexpr char kName[] = "\x83\x7A\x83\x8B\x83\x6C";                        // ホルネ
constexpr char kInformation[] = "\x83\x7A\x83\x8B\x83\x6C by zemu";           // ホルネ by zemu
constexpr char kFrequencyLabel[] = "\x8E\xFC\x94\x67\x90\x94" "1";            // 周波数1
constexpr char kWidthLabel[] = "\x83\x4A\x83\x62\x83\x67\x95\x9D" "1";        // カット幅1
constexpr char kThresholdLabel[] = "\x82\xB5\x82\xAB\x82\xA2\x92\x6C";        // しきい値
constexpr char kCheckLabel[] = "check0";

// The editor's flag that marks the information text as present.
constexpr uint32_t kFlagInformation = 0x00040000;

// Sliders in order: band centre, band width, threshold (x 20 luma units).
constexpr const char* kTrackNames[3] = {kFrequencyLabel, kWidthLabel, kThresholdLabel};
constexpr int32_t kTrackDefaults[3] = {bcf::kFrequencyRange.fallback, bcf::kWidthRange.fallback,
                                      bcf::kThresholdRange.fallback};
constexpr int32_t kTrackMinimums[3] = {bcf::kFrequencyRange.minimum, bcf::kWidthRange.minimum,
                                      bcf::kThresholdRange.minimum};
constexpr int32_t kTrackMaximums[3] = {bcf::kFrequencyRange.maximum, bcf::kWidthRange.maximum,
                                      bcf::kThresholdRange.maximum};

// No check boxes, but the editor still gets one-entry arrays.
constexpr const char* kCheckNames[1] = {kCheckLabel};
constexpr int32_t kCheckDefaults[1] = {0};

// Read-only: the module never writes its table. Every field not set here,
// the editor's further fields included, is zero.
const FilterTable kTable = {
    kFlagInformation,
    0,
    0,
    kName,
    3,
    kTrackNames,
    kTrackDefaults,
    kTrackMinimums,
    kTrackMaximums,
    0,
    kCheckNames,
    kCheckDefaults,
    ProcessFrame,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    kInformation,
    {},
};

}  // namespace

extern "C" FilterTable* GetFilterTable(void) {
    // The editor's interface hands out a non-const pointer; it only reads it.
    return const_cast<FilterTable*>(&kTable);
}
