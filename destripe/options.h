// Command-line options of destripe.
#pragma once

#include <string>
#include <vector>

#include "filter/block_cosine_filter.h"

namespace destripe {

struct Options {
    enum class Command { Filter, Demo, Help, Version };
    Command command = Command::Filter;

    bcf::Sliders sliders;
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
