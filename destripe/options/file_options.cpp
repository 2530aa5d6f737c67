// The options of video file output that are not the encoder's: the
// streams, lossless and strict output.
#include "destripe/options/options.h"
#include "filter/filter_settings.h"

namespace destripe {

bool set_file_option(ProgramSettings& program, const std::string& name, const std::string& value, std::string& error) {
    if (name == "lossless") {
        program.lossless = true;
    } else if (name == "strict") {
        program.strict = true;
    } else if (name == "no-audio") {
        program.no_audio = true;
    } else if (name == "no-subtitles") {
        program.no_subtitles = true;
    } else if (name == "map") {
        if (value.empty() || value == "-") {
            error = "--map needs a stream specifier, such as a, s:0, 2 or -s";
            return false;
        }
        program.maps.push_back(value);
    }
    return true;
}

}  // namespace destripe
