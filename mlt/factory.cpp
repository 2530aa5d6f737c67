// The module's entry: registers the "destripe" filter and its metadata.
#include <mlt-7/framework/mlt.h>

#include <string>

namespace mltdestripe {
mlt_filter filter_destripe_init(mlt_profile profile, mlt_service_type type, const char* id, char* arg);
}

namespace {

// The service's description, installed in MLT's data folder beside the
// other modules' (MLT_DATA overrides where that is).
mlt_properties metadata(mlt_service_type, const char* id, void*) {
    const char* data = mlt_environment("MLT_DATA");
    const std::string path = std::string(data ? data : "") + "/destripe/filter_" + id + ".yml";
    return mlt_properties_parse_yaml(path.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
    MLT_REGISTER(mlt_service_filter_type, "destripe", mltdestripe::filter_destripe_init);
    MLT_REGISTER_METADATA(mlt_service_filter_type, "destripe", metadata, nullptr);
}
