// The destripe MLT module through MLT's own API: the settings every editor
// shows (the service metadata, Kdenlive's effect description, Shotcut's
// filter) against the core's table. (The images themselves are checked
// through melt, tests/mlt/melt_test.sh.)
#include <gtest/gtest.h>
#include <mlt-7/framework/mlt.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "filter/filter_settings.h"

#if !defined(MLT_SOURCE_DIR) || !defined(MLT_REPOSITORY_DIR) || !defined(MLT_DATA_DIR)
#error "MLT_SOURCE_DIR, MLT_REPOSITORY_DIR and MLT_DATA_DIR must name the module's sources and the build's MLT folders"
#endif

namespace {

class Mlt : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The build tree's repository: MLT's modules and this one.
        setenv("MLT_REPOSITORY", MLT_REPOSITORY_DIR, 1);
        setenv("MLT_DATA", MLT_DATA_DIR, 1);
        repository_ = mlt_factory_init(nullptr);
        profile_ = mlt_profile_init(nullptr);
    }
    static void TearDownTestSuite() {
        mlt_profile_close(profile_);
        mlt_factory_close();
    }

    static mlt_repository repository_;
    static mlt_profile profile_;
};

mlt_repository Mlt::repository_ = nullptr;
mlt_profile Mlt::profile_ = nullptr;

// The block filter's settings as the service metadata, Kdenlive's effect
// and Shotcut's filter describe them: the core's ranges and defaults.
TEST_F(Mlt, EveryEditorShowsTheCoresRangesAndDefaults) {
    mlt_properties metadata = mlt_repository_metadata(repository_, mlt_service_filter_type, "destripe");
    ASSERT_NE(metadata, nullptr);
    auto parameters = static_cast<mlt_properties>(mlt_properties_get_data(metadata, "parameters", nullptr));
    ASSERT_NE(parameters, nullptr);
    std::ifstream kdenlive(std::string(MLT_SOURCE_DIR) + "/kdenlive/destripe_block.xml");
    std::stringstream xml;
    xml << kdenlive.rdbuf();
    std::ifstream shotcut(std::string(MLT_SOURCE_DIR) + "/shotcut/destripe/ui.qml");
    std::stringstream qml;
    qml << shotcut.rdbuf();
    int found = 0;
    for (const bcf::SettingRange& range : {bcf::kFrequencyRange, bcf::kWidthRange, bcf::kThresholdRange}) {
        SCOPED_TRACE(range.name);
        for (int i = 0; i < mlt_properties_count(parameters); ++i) {
            auto p = static_cast<mlt_properties>(mlt_properties_get_data_at(parameters, i, nullptr));
            if (std::string(mlt_properties_get(p, "identifier")) != range.name) continue;
            ++found;
            EXPECT_EQ(mlt_properties_get_int(p, "minimum"), range.minimum);
            EXPECT_EQ(mlt_properties_get_int(p, "maximum"), range.maximum);
            EXPECT_EQ(mlt_properties_get_int(p, "default"), range.fallback);
        }
        const std::regex parameter("name=\"" + std::string(range.name) + "\" default=\"" + std::to_string(range.fallback) +
                                   "\" min=\"" + std::to_string(range.minimum) + "\" max=\"" +
                                   std::to_string(range.maximum) + "\"");
        EXPECT_TRUE(std::regex_search(xml.str(), parameter)) << "Kdenlive's description";
        const std::regex slider("objectName: '" + std::string(range.name) + "Slider'[^}]*minimumValue: " +
                                std::to_string(range.minimum) + "[^}]*maximumValue: " + std::to_string(range.maximum));
        EXPECT_TRUE(std::regex_search(qml.str(), slider)) << "Shotcut's filter";
    }
    EXPECT_EQ(found, 3);
    // And the filter starts from the defaults.
    mlt_filter filter = mlt_factory_filter(profile_, "destripe", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "threshold"), bcf::kThresholdRange.fallback);
    mlt_filter_close(filter);
}

}  // namespace
