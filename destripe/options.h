// Command-line options of destripe.
#pragma once

#include <string>
#include <vector>

#include "filter/block_cosine_filter.h"

namespace destripe {

struct Options {
    enum class Command { Filter, Analyze, Demo, Help, Version };
    Command command = Command::Filter;

    // The bands to remove: the three slider options make one; --band adds
    // up to kMaxBands of its own instead.
    bcf::Sliders sliders;
    std::vector<bcf::Band> bands;
    bcf::Mode mode = bcf::Mode::Compatible;
    enum class Show { Filtered, Removed };
    Show show = Show::Filtered;
    int amplify = 8;

    // analyze
    int frames = 0;  // 0: every frame
    bool json = false;
    std::string plot;

    std::string input = "-";
    std::string output = "-";
    int threads = 0;       // 0: every core
    std::string cpu;       // "" or a level name
    bool quiet = false;
    std::string demo_dir = ".";
};

// Parses argv. Returns false with a one-line message on a usage error.
bool parse_options(int argc, const char* const* argv, Options& out, std::string& error);

const char* help_text();

}  // namespace destripe
