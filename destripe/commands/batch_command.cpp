/*
 * Filters several inputs into one output folder. Every input and every output name are checked
 * together, and the folder is created, before any file is written. Each input then runs through
 * filter_one with its own copy of the options, unless its output exists and overwriting is not set
 * to always. A status above 128 is treated as a signal: the rest of the inputs are counted as not
 * started, and the batch exits with that signal's status. Otherwise the exit status is 1 if any
 * file failed.
 */
#include "destripe/commands/batch_command.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "destripe/commands/filter_command.h"
#include "destripe/commands/program.h"
#include "destripe/io/output_file.h"
#include "destripe/pipeline/interrupt.h"
#include "filter/filter_settings.h"

namespace destripe {

std::string output_in_folder(const std::string& folder, const std::string& input, const std::string& format) {
    // When input holds no '/', npos + 1 wraps to 0 and the whole input is the name.
    std::string name = input.substr(input.find_last_of('/') + 1);
    if (!format.empty()) {
        const size_t dot = name.find_last_of('.');
        // A dot at position 0 keeps a hidden name whole: ".clip" with format mkv becomes
        // ".clip.mkv", while "a/b.y4m" becomes "b.mkv".
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + format;
    }
    // Adds a '/' only when the folder does not already end with one.
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

namespace {

struct Tally {
    int done = 0, skipped = 0, failed = 0, not_started = 0;
};

void say(const std::string& input, const std::string& what) {
    std::fprintf(stderr, "destripe: %s: %s\n", bcf::printable(input).c_str(), what.c_str());
}

}  // namespace

int run_batch(const Options& options, const bcf::Kernels& kernels) {
    const ProgramSettings& program = options.program;
    std::string error;
    std::vector<RunFile> inputs, outputs;
    for (const std::string& input : program.inputs) {
        // Standard input has no file name to name its output after.
        if (input == "-") return fail("standard input cannot go into an output folder: give the input files by name");
        inputs.push_back(run_file("input", input));
        outputs.push_back(run_file("output", output_in_folder(program.output, input, program.format)));
    }
    // One check for the whole batch before anything is written: two inputs
    // of the same name from different folders would share an output.
    if (!check_distinct(inputs, outputs, error)) return fail(error);
    std::error_code ec;
    std::filesystem::create_directories(program.output, ec);
    if (ec) return fail("cannot create the folder " + bcf::printable(program.output) + ": " + ec.message());

    Tally tally;
    int signal = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i].name;
        const std::string& output = outputs[i].name;
        if (signal) {
            say(input, "not started");
            ++tally.not_started;
            continue;
        }
        // With overwrite set to always, existing outputs are remade. Otherwise an existing output
        // counts as already done.
        if (program.overwrite != Overwrite::Always && key_of_path(output).exists) {
            say(input, "skipped: " + bcf::printable(output) + " exists (-y makes it again)");
            ++tally.skipped;
            continue;
        }
        // Each file gets its own copy of the options, so per-file changes never reach the next
        // input.
        Options one = options;
        one.program.output_folder = false;
        one.program.input = input;
        one.program.output = output;
        one.program.overwrite = Overwrite::Always;  // decided above
        one.program.run_line = false;               // the batch's own line below
        uint64_t frames = 0;
        set_message_subject(input);
        const int status = filter_one(one, kernels, &frames);
        set_message_subject("");
        if (status == 0) {
            say(input, "done: " + std::to_string(frames) + " frame(s) into " + bcf::printable(output));
            ++tally.done;
        } else if (status > 128) {
            signal = status - 128;
        } else {
            ++tally.failed;
        }
    }
    std::fprintf(stderr, "destripe: %zu file(s): %d done, %d skipped, %d failed%s\n", inputs.size(), tally.done,
                 tally.skipped, tally.failed,
                 signal ? (", " + std::to_string(tally.not_started) + " not started (stopped)").c_str() : "");
    if (signal) return 128 + signal;
    // Skipped files do not count as failures.
    return tally.failed > 0 ? 1 : 0;
}

}  // namespace destripe
