// Built without Cairo: analyze says so instead of drawing.
#include "destripe/analysis/analysis.h"

namespace destripe {

bool plot_spectrum(const Analysis&, const std::string&, std::string& error) {
    error = "this destripe was built without plots (DESTRIPE_PLOT=OFF)";
    return false;
}

}  // namespace destripe
