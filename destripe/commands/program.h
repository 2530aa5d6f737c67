// What destripe's commands share: messages and exit statuses, the kernel
// level, how the pipeline runs.
//
// Errors in commands/: the only layer that prints errors and chooses the
// exit status. A command returns the status: 0; 1 through fail() ("destripe:
// error: ..." on standard error, one line); 128 + the signal through
// stopped(); 2 for a usage mistake. Warnings and notes are one line each
// ("destripe: warning: ...", "destripe: note: ...").
#pragma once

#include <cstdint>
#include <string>

#include "destripe/io/output_file.h"
#include "destripe/options/options.h"
#include "destripe/pipeline/pipeline.h"
#include "filter/block_cosine_filter.h"

namespace destripe {

// "destripe: error: MESSAGE" on standard error; returns the status, 1.
int fail(const std::string& message);
// A run ended by SIGINT, SIGTERM or SIGHUP: says how far it got (and
// whether it stopped at once, at a second signal); returns 128 + the
// signal.
int stopped(int signal, uint64_t frames, const std::string& outcome);
// fail(), or stopped() when a stop signal is why it failed (a read
// interrupted by the signal is no error of the input).
int fail_or_stopped(const std::string& message, uint64_t frames = 0);
// With several inputs, the messages of one file's run name it:
// "destripe: NAME: error: ..."; "" for none.
void set_message_subject(const std::string& name);

// Ends a run that wrote `out`: renamed to its final name when all went
// well; after an error or a stop, kept (and said so) only when what it
// holds plays, `playable` with some frames, otherwise removed. Returns the
// exit status.
struct RunEnd {
    uint64_t frames = 0;
    bool playable = false;
    std::string error;
    int signal = 0;
};
int finish_output(OutputFile& out, const RunEnd& end);

// The cores this process may run on.
int cores();

// The kernel level: the best the CPU has, or the one asked for (by name, or
// in DESTRIPE_CPU).
bool choose_kernels(const std::string& requested, bcf::Kernels& kernels, std::string& error);

// How the pipeline runs for these settings: --threads (every core when not
// given) and progress on a terminal unless --quiet; `expected_frames` for
// the progress line (0: unknown).
PipelineOptions pipeline_options(const ProgramSettings& program, uint64_t expected_frames);

}  // namespace destripe
