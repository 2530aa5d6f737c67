// Runs proof cases through the stripe model and prints, per kind, how much
// of the stripes went (and, for clean clips, how much changed).
//
//   proof_runner [--set tuning|heldout|all] [--kind K[,K...]] [--case NAME]...
//                [--filter TEXT] [--footage F[,F...]] [--seed N] [--count N] [--threads N]
//                [--csv FILE] [--found] [--dump DIR] [--list] [--kinds]
//                [--identity | --oracle | --ideal] [--axis both|any] [--comb on|off]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "catalogue.h"
#include "run_case.h"

namespace {

using namespace proof;

// Every command-line choice. The defaults are the tuning set only, the stripe model as the filter,
// and model settings as default-constructed. A `threads` value of 0 means one worker per hardware
// core; `run` resolves that.
struct Options {
    std::vector<std::string> sets = {"tuning"};
    std::vector<std::string> kinds, names, footage;
    std::string filter, csv, dump;
    CatalogueOptions catalogue;
    int threads = 0;
    stripe_model::Settings settings;
    bool list = false, list_kinds = false, found = false;
    Filter run = Filter::Model;
};

// This text is printed only for --help or -h. Bad options are reported through the exceptions that
// `main` catches, not with this text, so adding an option means changing both `parse` and this
// text.
const char* kUsage =
    "usage: proof_runner [options]\n"
    "  --set tuning|heldout|all   which footage (default tuning)\n"
    "  --kind K[,K...]            only these kinds (--kinds lists them)\n"
    "  --case NAME                only this case (repeatable), e.g. gain/t03\n"
    "  --filter TEXT              only cases whose name or description holds TEXT\n"
    "  --footage F[,F...]         only cases on this footage: photo, texture, text, synthetic\n"
    "  --seed N                   draws of every case (default 1)\n"
    "  --count N                  striped cases per kind and set (default 8; clean: 2.5x)\n"
    "  --threads N                cases run at once (default: every core)\n"
    "  --csv FILE                 one line per case\n"
    "  --found                    print what the model found in each case\n"
    "  --dump DIR                 write each case's clean, striped and output clips (YUV4MPEG2)\n"
    "  --list                     list the cases and stop\n"
    "  --kinds                    list the kinds and stop\n"
    "  --identity, --oracle       score a filter that does nothing, or returns the clean clip\n"
    "  --ideal                    score the striped clip less its stripe exactly, rounded (the most a filter can do)\n"
    "  --axis both|any            the model's stripes: rows and columns, or any angle (default: destripe's)\n"
    "  --comb on|off              the search for whole-pixel periods by their combs (default: the model's)\n";

// Splits at commas and drops empty items. For example, "gain,,noise," gives two entries and an
// empty string gives none, which leaves the --footage filter off.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Walks argv once, left to right. A repeated option overwrites the earlier value, except --case
// and --kind, which accumulate. It returns false only for --help, so `main` exits with 0. A
// missing value, an unknown option or value, or a non-number for std::stoi or std::stoull throws,
// and `main` turns that into exit code 2.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and advances `i`, so the outer loop does not read
        // that value again as an option. It throws if the option is the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--set") {
            const std::string s = value();
            // "all" lists tuning first, so tuning cases come before heldout cases in every table
            // and in the CSV.
            if (s == "all") o.sets = {"tuning", "heldout"};
            else if (s == "tuning" || s == "heldout") o.sets = {s};
            else throw std::invalid_argument("unknown set " + s);
        } else if (a == "--kind") {
            for (const std::string& k : split(value())) {
                // Kind names are checked against the catalogue so that a typo fails at once
                // instead of selecting nothing. Values given to --case and --footage are not
                // checked in this way.
                if (std::none_of(kinds().begin(), kinds().end(), [&](const Kind& x) { return k == x.name; }))
                    throw std::invalid_argument("unknown kind " + k + " (see --kinds)");
                o.kinds.push_back(k);
            }
        } else if (a == "--case") {
            o.names.push_back(value());
        } else if (a == "--footage") {
            o.footage = split(value());
        } else if (a == "--filter") {
            o.filter = value();
        } else if (a == "--seed") {
            // The seed goes to the catalogue. It is also echoed in the summary line and in every
            // CSV row.
            o.catalogue.seed = std::stoull(value());
        } else if (a == "--count") {
            // Values below 1 are raised to 1.
            o.catalogue.count = std::max(1, std::stoi(value()));
        } else if (a == "--threads") {
            // An explicit 0 becomes 1, so the every-core default is reached only by leaving
            // --threads out.
            o.threads = std::max(1, std::stoi(value()));
        } else if (a == "--csv") {
            o.csv = value();
        } else if (a == "--dump") {
            o.dump = value();
        } else if (a == "--found") {
            o.found = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--kinds") {
            o.list_kinds = true;
        } else if (a == "--axis") {
            const std::string v = value();
            if (v != "both" && v != "any") throw std::invalid_argument("--axis must be both or any");
            // The check above lets only "both" or "any" reach this line, so everything but "any"
            // selects rows and columns.
            o.settings.axes = v == "any" ? stripe_model::Axes::Any : stripe_model::Axes::Both;
        } else if (a == "--comb") {
            const std::string v = value();
            if (v != "on" && v != "off") throw std::invalid_argument("--comb must be on or off");
            // The model's own comb-search default is replaced only when --comb is given.
            o.settings.parameters.comb_search = v == "on";
        } else if (a == "--identity") {
            // --identity, --oracle and --ideal all set the same field, so the last one given wins.
            o.run = Filter::Identity;
        } else if (a == "--oracle") {
            o.run = Filter::Oracle;
        } else if (a == "--ideal") {
            o.run = Filter::Ideal;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return false;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return true;
}

// A case is kept when it passes every filter that was given, and an empty filter admits
// everything. --filter is a plain, case-sensitive substring test on the name or the description.
// For example, "--kind gain --filter t0" keeps gain cases whose name or description contains "t0".
bool chosen(const Options& o, const ProofCase& c) {
    if (!o.kinds.empty() && std::find(o.kinds.begin(), o.kinds.end(), c.kind) == o.kinds.end()) return false;
    if (!o.names.empty() && std::find(o.names.begin(), o.names.end(), c.name) == o.names.end()) return false;
    if (!o.footage.empty() && std::find(o.footage.begin(), o.footage.end(), c.source.footage()) == o.footage.end())
        return false;
    if (!o.filter.empty() && c.name.find(o.filter) == std::string::npos &&
        c.description.find(o.filter) == std::string::npos)
        return false;
    return true;
}

// Takes the vector by value, so sorting leaves the caller's order alone. An even count averages
// the middle pair: {1,4,2,3} sorts to {1,2,3,4} and gives 2.5. The only caller passes a non-empty
// vector.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Quotes the text and doubles each quote inside it, so a"b becomes "a""b". Only the free-text
// columns (found, description, error) go through here, because they can hold commas.
std::string csv_field(const std::string& s) {
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Prints one row per case. `results[i]` belongs to `cases[i]`. Clean cases show only the RMS
// change and whether the output is byte for byte equal to the input, with dashes in the stripe
// columns.
void print_cases(const std::vector<ProofCase>& cases, const std::vector<CaseResult>& results, bool found) {
    std::printf("%-16s %8s %8s %7s %7s %6s  %s\n", "case", "removed", "means", "stripe", "change", "same",
                "description");
    for (size_t i = 0; i < cases.size(); ++i) {
        const ProofCase& c = cases[i];
        const CaseResult& r = results[i];
        if (!r.error.empty()) {
            std::printf("%-16s ERROR %s\n", c.name.c_str(), r.error.c_str());
            continue;
        }
        const Score& s = r.score;
        // NaN < 0 is false, so a void case is never flagged as worse. It gets the VOID flag
        // instead. A negative judged figure means the output ended further from clean than the
        // striped input was.
        const bool worse = !c.clean() && judged(c, s) < 0;
        const char* flag = worse ? "  WORSE" : !c.clean() && std::isnan(judged(c, s)) ? "  VOID (no stripe left)" : "";
        if (c.clean())
            std::printf("%-16s %8s %8s %7s %7.3f %6s  %s\n", c.name.c_str(), "-", "-", "-", s.change_rms,
                        s.identical ? "yes" : "no", c.description.c_str());
        else
            std::printf("%-16s %8.3f %8.3f %7.2f %7.3f %6s  %s%s\n", c.name.c_str(), s.removed, s.removed_means,
                        s.stripe_rms, s.change_rms, s.identical ? "yes" : "no", c.description.c_str(), flag);
        // With --found, each finding goes on its own indented line under the case's row.
        if (found)
            for (const std::string& f : r.found) std::printf("%16s   found %s\n", "", f.c_str());
    }
}

// The table per kind: striped kinds by the judged figure, clean clips by
// how many stayed byte for byte and the largest change.
void print_kinds(const std::vector<ProofCase>& cases, const std::vector<CaseResult>& results) {
    // Each striped kind shows its clip count, the median, minimum and maximum of the judged
    // figure, and how many cases came out negative.
    std::printf("\n%-12s %6s %8s %8s %8s %6s   %s\n", "kind", "clips", "median", "min", "max", "worse",
                "(compressed: on column/row means; clean: identical, max RMS change, over 0.25)");
    // Kinds are printed in catalogue order. A kind is skipped when it has neither usable values
    // nor errors. A striped kind whose cases all failed or were all void also prints no row,
    // because its `v` is empty.
    for (const Kind& k : kinds()) {
        std::vector<double> v;
        int worse = 0, identical = 0, over = 0, errors = 0, voids = 0;
        double max_change = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].kind != k.name) continue;
            if (!results[i].error.empty()) {
                ++errors;
                continue;
            }
            const Score& s = results[i].score;
            if (cases[i].clean()) {
                // The bool adds as 0 or 1, which counts the clean clips the filter left untouched.
                identical += s.identical;
                // `change_rms` is already in 8-bit code units, so 0.25 means a quarter of an 8-bit
                // step whatever the clip's bit depth.
                over += s.change_rms > 0.25;
                max_change = std::max(max_change, s.change_rms);
                v.push_back(s.change_rms);
            } else if (std::isnan(judged(cases[i], s))) {
                ++voids;
            } else {
                v.push_back(judged(cases[i], s));
                worse += v.back() < 0;
            }
        }
        if (v.empty() && !errors) continue;
        std::string err = errors ? "  (" + std::to_string(errors) + " failed to run)" : "";
        if (voids) err += "  (" + std::to_string(voids) + " with no stripe left after rounding or the codec, not counted)";
        // The clean row leaves the median, min and max columns blank, even though `v` holds the
        // change figures. It reports counts and the largest change instead.
        if (std::string(k.name) == "clean")
            std::printf("%-12s %6zu %8s %8s %8s %6s   %d identical, max RMS change %.3f, %d over 0.25%s\n", k.name,
                        v.size(), "", "", "", "", identical, max_change, over, err.c_str());
        else if (!v.empty())
            std::printf("%-12s %6zu %8.3f %8.3f %8.3f %6d%s\n", k.name, v.size(), median(v),
                        *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), worse,
                        err.c_str());
    }
}

// Writes one row per case in the same order as the tables. The judged column is 0 for clean cases,
// and a void case's NaN is printed by snprintf as "nan". The stream state is checked only after
// every row, and a failure throws, which `main` turns into exit code 2 after the tables have
// already been printed.
void write_csv(const std::string& path, const std::vector<ProofCase>& cases, const std::vector<CaseResult>& results,
               uint64_t seed) {
    std::ofstream out(path);
    out << "name,kind,set,footage,seed,width,height,frames,bits,codec,crf,all_planes,removed,removed_means,judged,"
           "stripe_rms,change_rms,identical,seconds_make,seconds_filter,found,description,error\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        const ProofCase& c = cases[i];
        const CaseResult& r = results[i];
        std::string found;
        // All findings share one quoted field, joined by " | ".
        for (const std::string& f : r.found) found += (found.empty() ? "" : " | ") + f;
        char nums[400];
        std::snprintf(nums, sizeof nums, "%.5f,%.5f,%.5f,%.4f,%.4f,%d,%.3f,%.3f", r.score.removed,
                      r.score.removed_means, c.clean() ? 0.0 : judged(c, r.score), r.score.stripe_rms,
                      r.score.change_rms, int(r.score.identical), r.seconds_make, r.seconds_filter);
        out << c.name << "," << c.kind << "," << c.set << "," << c.source.footage() << "," << seed << "," << c.width << "," << c.height << ","
            << c.frames << "," << c.bits << "," << c.codec << "," << c.crf << "," << int(c.all_planes) << "," << nums
            << "," << csv_field(found) << "," << csv_field(c.description) << "," << csv_field(r.error) << "\n";
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// --kinds takes precedence over everything, and --list stops after the cases are selected.
// Otherwise every selected case is run on a pool of workers, the tables and summary are printed,
// and the optional CSV is written. Exit code 1 means at least one case failed to run.
int run(const Options& o) {
    if (o.list_kinds) {
        for (const Kind& k : kinds()) std::printf("%-12s %s\n", k.name, k.what);
        return 0;
    }
    std::vector<ProofCase> cases;
    for (const std::string& set : o.sets) {
        // This is only a note. The catalogue still builds the set, and textures take the pictures'
        // place.
        if (set_pictures(set).empty())
            std::fprintf(stderr, "note: no pictures of the %s set installed; textures take their place\n",
                         set.c_str());
        // The range-for keeps the catalogue's returned vector alive for the whole loop, so moving
        // cases out of it is sound.
        for (ProofCase& c : catalogue(set, o.catalogue))
            if (chosen(o, c)) cases.push_back(std::move(c));
    }
    if (o.list) {
        for (const ProofCase& c : cases)
            std::printf("%-16s %-8s %-9s %3dx%-3d %3d frames  %s\n", c.name.c_str(), c.set.c_str(),
                        c.source.footage(), c.width, c.height, c.frames, c.description.c_str());
        return 0;
    }
    // hardware_concurrency may return 0, so at least one thread is always started.
    const unsigned threads = o.threads ? unsigned(o.threads) : std::max(1u, std::thread::hardware_concurrency());
    std::vector<CaseResult> results(cases.size());
    // Each worker claims indices with an atomic fetch-and-increment, so every case is run exactly
    // once and every `results` slot is written by one thread only. The mutex guards only the
    // `done` count and the progress line.
    std::atomic<size_t> next{0};
    size_t done = 0;
    std::mutex progress;
    // The progress line, written with a carriage return, appears only when stderr is a terminal,
    // so redirected logs stay clean.
    const bool terminal = isatty(2);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // `i` is set inside the condition. A worker stops once the counter passes the case
            // count.
            for (size_t i; (i = next++) < cases.size();) {
                results[i] = run_case(cases[i], o.run, o.dump, o.settings);
                std::lock_guard<std::mutex> hold(progress);
                ++done;
                if (terminal) std::fprintf(stderr, "\r%zu of %zu cases", done, cases.size());
            }
        });
    // All workers are joined before any result is read.
    for (std::thread& t : pool) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (terminal) std::fprintf(stderr, "\n");
    print_cases(cases, results, o.found);
    print_kinds(cases, results);
    double make = 0, filter = 0;
    // These are sums of per-case times across threads, so with several threads they can exceed the
    // wall time.
    for (const CaseResult& r : results) make += r.seconds_make, filter += r.seconds_filter;
    std::printf("\n%zu cases (seed %llu) in %.1f s on %u threads: %.1f s making clips, %.1f s filtering\n",
                cases.size(), static_cast<unsigned long long>(o.catalogue.seed), wall, threads, make, filter);
    if (!o.csv.empty()) write_csv(o.csv, cases, results, o.catalogue.seed);
    // A case that threw inside run_case leaves an error string in its result, and that turns the
    // exit code to 1.
    const bool failed = std::any_of(results.begin(), results.end(), [](const CaseResult& r) { return !r.error.empty(); });
    return failed ? 1 : 0;
}

}  // namespace

// Exit codes are 0 for success, --help and the lists, 1 when any case failed, and 2 for bad
// options, a CSV that cannot be written, or any other exception that escapes `run`.
int main(int argc, char** argv) {
    Options o;
    try {
        if (!parse(argc, argv, o)) return 0;
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "proof_runner: %s\n", e.what());
        return 2;
    }
}
