/*
 * Makes one case's clean, striped and ideal clips, passes the striped clip through the chosen
 * filter, and times those two steps separately. It then scores the output against the clean and
 * striped clips and can write all three clips to disk. Any std::exception thrown along the way is
 * caught and kept in `error`, so a failing case returns a result with its default score and does
 * not stop the runner's other workers.
 */
#include "run_case.h"

#include <chrono>
#include <exception>

#include "ffmpeg_io.h"
#include "model_filter.h"

namespace proof {

CaseResult run_case(const ProofCase& c, Filter filter, const std::string& dump_dir,
                    const stripe_model::Settings& settings) {
    CaseResult r;
    try {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        const CaseClips clips = make_clips(c);
        const auto t1 = clock::now();
        Clip out;
        switch (filter) {
            case Filter::Model: {
                ModelRun run = run_model(clips.striped, c.all_planes, settings);
                out = std::move(run.out);
                r.found = std::move(run.found);
                break;
            }
            case Filter::Identity: out = clips.striped; break;
            case Filter::Oracle: out = clips.clean; break;
            case Filter::Ideal: out = clips.ideal; break;
        }
        const auto t2 = clock::now();
        r.seconds_make = std::chrono::duration<double>(t1 - t0).count();
        r.seconds_filter = std::chrono::duration<double>(t2 - t1).count();
        // Only luma is scored unless the case stripes all planes.
        r.score = score(clips.clean, clips.striped, out, c.all_planes ? 3 : 1);
        if (!dump_dir.empty()) {
            std::string base = c.name;
            // Slashes in the case name become dashes, so gain/t03 is written as gain-t03-clean.y4m
            // directly inside `dump_dir`.
            for (char& ch : base)
                if (ch == '/') ch = '-';
            write_y4m(clips.clean, dump_dir + "/" + base + "-clean.y4m");
            write_y4m(clips.striped, dump_dir + "/" + base + "-striped.y4m");
            write_y4m(out, dump_dir + "/" + base + "-out.y4m");
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

}  // namespace proof
