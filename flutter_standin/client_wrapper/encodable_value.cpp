/*
 * Gives EncodableValue the single three-way order behind its comparison operators and so behind
 * EncodableMap's keys. Compare ranks values of different alternatives by index alone, walks lists
 * and maps element by element, calling itself for nested values, and visits the remaining
 * alternatives. Floating-point content goes through CompareReal, alone or inside vectors.
 */
#include "flutter/encodable_value.h"

#include <compare>
#include <cstddef>

namespace flutter {
namespace {

template <typename T>
int CompareOrdered(const T& lhs, const T& rhs) {
    // Needs only `<` from T; when neither side is less, the two count as equal.
    if (lhs < rhs) {
        return -1;
    }
    return rhs < lhs ? 1 : 0;
}

// IEEE's total order, in which -0 and +0 stay equal and so do NaNs of one sign. With `<` a NaN
// would equal every number, which is no order a map can keep: keys went missing.
template <typename Real>
int CompareReal(Real lhs, Real rhs) {
    const std::weak_ordering order = std::weak_order(lhs, rhs);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <typename Sequence, typename ElementCompare>
int CompareSequences(const Sequence& lhs, const Sequence& rhs, ElementCompare compare) {
    auto left = lhs.begin();
    auto right = rhs.begin();
    for (; left != lhs.end() && right != rhs.end(); ++left, ++right) {
        if (const int order = compare(*left, *right); order != 0) {
            return order;
        }
    }
    // A strict prefix sorts first: {1, 2} against {1, 2, 3} ends the loop with left exhausted and
    // gives -1.
    if (left == lhs.end()) {
        return right == rhs.end() ? 0 : -1;
    }
    return 1;
}

}  // namespace

int EncodableValue::Compare(const EncodableValue& lhs, const EncodableValue& rhs) {
    // An int32_t 5 sorts before an int64_t 3, so equal numbers of different widths are distinct
    // keys. Past this check, std::get on rhs matches lhs's alternative.
    if (lhs.index() != rhs.index()) {
        return lhs.index() < rhs.index() ? -1 : 1;
    }
    if (const auto* left = std::get_if<EncodableList>(&lhs)) {
        return CompareSequences(*left, std::get<EncodableList>(rhs), Compare);
    }
    if (const auto* left = std::get_if<EncodableMap>(&lhs)) {
        return CompareSequences(
            *left, std::get<EncodableMap>(rhs),
            [](const EncodableMap::value_type& a, const EncodableMap::value_type& b) {
                // Values matter only when the keys tie.
                const int keys = Compare(a.first, b.first);
                return keys != 0 ? keys : Compare(a.second, b.second);
            });
    }
    return std::visit(
        [&rhs](const auto& left) -> int {
            using Alternative = std::decay_t<decltype(left)>;
            // std::visit instantiates this lambda for every alternative, so lists and maps need a
            // branch although they returned earlier.
            if constexpr (std::is_same_v<Alternative, EncodableList> ||
                          std::is_same_v<Alternative, EncodableMap>) {
                return 0;  // handled above
            } else if constexpr (std::is_same_v<Alternative, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<Alternative, double>) {
                return CompareReal(left, std::get<double>(rhs));
            } else if constexpr (std::is_same_v<Alternative, std::vector<double>> ||
                                 std::is_same_v<Alternative, std::vector<float>>) {
                return CompareSequences(left, std::get<Alternative>(rhs),
                                        [](auto a, auto b) { return CompareReal(a, b); });
            } else {
                // A CustomEncodableValue compares by address here, so both sides must stay
                // references; a copy of one is unequal to it.
                return CompareOrdered(left, std::get<Alternative>(rhs));
            }
        },
        static_cast<const super&>(lhs));
}

}  // namespace flutter
