// libFuzzer target: the command line. The input is split at NUL bytes into
// arguments; whatever they say, parsing ends with options or one message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "destripe/options/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"destripe"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    destripe::Options options;
    std::string error;
    if (!destripe::parse_options(int(args.size()), argv.data(), options, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();  // one line, always
        return 0;
    }
    if (options.command == destripe::Command::Help) (void)destripe::help_text(options.help_for);
    return 0;
}
