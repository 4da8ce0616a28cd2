#include "service/caller/text_controls.h"

#include <algorithm>

#include "service/caller/text_controls_table.h"

namespace helper::caller {
namespace {

constexpr bool ascending_and_disjoint() {
    for (std::size_t i = 0; i < text_control_ranges.size(); ++i) {
        if (text_control_ranges[i].first > text_control_ranges[i].last) return false;
        if (i > 0 && text_control_ranges[i - 1].last >= text_control_ranges[i].first) return false;
    }
    return true;
}
static_assert(ascending_and_disjoint(), "the search below needs ordered ranges");

}  // namespace

bool is_text_control(char32_t c) {
    // The first range that ends at or after c is the only one that can hold it.
    const auto range = std::lower_bound(
        text_control_ranges.begin(), text_control_ranges.end(), c,
        [](const CodePointRange& r, char32_t value) { return r.last < value; });
    return range != text_control_ranges.end() && range->first <= c;
}

}  // namespace helper::caller
