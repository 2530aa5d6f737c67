// The proof cases: for each kind of stripe a number of cases drawn from the
// run's seed, in two sets that share no footage:
//
//   tuning    pictures of mate-backgrounds and gnome-backgrounds, drawn
//             textures and ffmpeg sources with the tuning set's draws
//   heldout   photographs of lomiri-wallpapers-16.04, paper and canvas
//             scans of mypaint-data-extras, pages of text, and other ffmpeg
//             sources and texture draws
//
// A case's name is kind/set-letter and index ("gain/t03", "slanted/h00"):
// the same name is the same clip for the same seed.
#pragma once

#include <string>
#include <vector>

#include "proof_case.h"

namespace proof {

struct Kind {
    const char* name;
    const char* what;
};
const std::vector<Kind>& kinds();

struct CatalogueOptions {
    uint64_t seed = 1;
    int count = 8;  // striped cases per kind and set; clean cases: 2.5 times as many
};

// Every case of `set` ("tuning" or "heldout"); a set whose footage is not
// installed gets the cases that need none.
std::vector<ProofCase> catalogue(const std::string& set, const CatalogueOptions& options);

// The picture files a set draws from (sorted), for --list.
std::vector<std::string> set_pictures(const std::string& set);

}  // namespace proof
