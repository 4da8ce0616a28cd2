#include "flutter/encodable_value.h"

#include <cstddef>

namespace flutter {
namespace {

template <typename T>
int CompareOrdered(const T& lhs, const T& rhs) {
    if (lhs < rhs) {
        return -1;
    }
    return rhs < lhs ? 1 : 0;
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
    if (left == lhs.end()) {
        return right == rhs.end() ? 0 : -1;
    }
    return 1;
}

}  // namespace

int EncodableValue::Compare(const EncodableValue& lhs, const EncodableValue& rhs) {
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
                const int keys = Compare(a.first, b.first);
                return keys != 0 ? keys : Compare(a.second, b.second);
            });
    }
    return std::visit(
        [&rhs](const auto& left) -> int {
            using Alternative = std::decay_t<decltype(left)>;
            if constexpr (std::is_same_v<Alternative, EncodableList> ||
                          std::is_same_v<Alternative, EncodableMap>) {
                return 0;  // handled above
            } else if constexpr (std::is_same_v<Alternative, std::monostate>) {
                return 0;
            } else {
                return CompareOrdered(left, std::get<Alternative>(rhs));
            }
        },
        static_cast<const super&>(lhs));
}

}  // namespace flutter
