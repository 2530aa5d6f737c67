// Region: a stripe whose strength changes smoothly across the picture.
//
// Picture texture that happens to hold a periodic pattern varies in strength
// from group of cells to group of cells without order; a stripe that is
// stronger on one side (light falling off through a grille, a sensor's
// gain shading) varies by a low-order function of the position, the same
// for every group at that position. The groups' gains are fitted by a plane
// (and, where the data ask for it, a quadratic) over the picture: when that
// envelope explains most of their variation, the consistency is judged on
// what is left around it, and the envelope goes with the stripe.
#pragma once

#include <string>
#include <vector>

#include "stripe_model/parameters.h"
#include "stripe_model/stripe_model.h"

namespace stripe_model {

// The groups of cells the consistency is judged on.
struct GainGroups {
    std::vector<double> gain, weight;  // least-squares gain of the pattern, and its weight
    std::vector<double> u, v;          // centre, -1 to 1 over the picture's width and height
};

struct EnvelopeFit {
    bool taken = false;
    Envelope envelope;           // normalised to 1 on average over the picture
    std::vector<double> fitted;  // per group, the envelope's gain (taken only)
    double flat_spread = 0;      // the groups' spread around one gain
    double spread = 0;           // ...and around the envelope
    std::string figures;         // why it was taken or not, in words
};

// `centre`: the groups' median gain, what the flat spread is relative to.
EnvelopeFit fit_envelope(const GainGroups& g, double centre, const Parameters& p);

}  // namespace stripe_model
