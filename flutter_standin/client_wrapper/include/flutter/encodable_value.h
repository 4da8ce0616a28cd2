#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// A value of an application-defined type. Only a serializer that knows the type can put it on the
// wire; the standard serializer refuses it.
class CustomEncodableValue {
public:
    explicit CustomEncodableValue(const std::any& value) : value_(value) {}

    operator std::any&() { return value_; }
    operator const std::any&() const { return value_; }
    const std::type_info& type() const noexcept { return value_.type(); }

    // Identity, not content: std::any has no ordering of its own, and map keys need one.
    bool operator==(const CustomEncodableValue& other) const { return this == &other; }
    bool operator<(const CustomEncodableValue& other) const { return this < &other; }

private:
    std::any value_;
};

// CustomEncodableValue comes before the recursive alternatives on purpose: it has no <=>, so the
// variant's own <=> is ruled out before its constraint has to look into vectors and maps of
// EncodableValue (which would make the constraint depend on itself). EncodableValue orders itself.
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>,
                 CustomEncodableValue, EncodableList, EncodableMap, std::vector<float>>;

// A value that the standard codec carries. It is the variant itself, so std::get, std::get_if,
// std::holds_alternative and std::visit work on it directly.
class EncodableValue : public EncodableValueVariant {
public:
    using super = EncodableValueVariant;
    using super::operator=;

    explicit EncodableValue() = default;

    // Without these a string literal would become a bool.
    explicit EncodableValue(const char* text) : super(std::string(text)) {}
    EncodableValue& operator=(const char* text) {
        super::operator=(std::string(text));
        return *this;
    }

    // A custom value exists only to be wrapped, so it converts without being named.
    EncodableValue(const CustomEncodableValue& value) : super(value) {}

    // Every other conversion must be spelled out: an implicit one would let a pointer turn into a
    // bool value, or a value of the wrong type slip into a call unnoticed. (The variant's own
    // converting constructor is not inherited: it would stay implicit.)
    template <class T,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<T>, EncodableValue> &&
                                       std::is_constructible_v<super, T>>>
    constexpr explicit EncodableValue(T&& value) noexcept(std::is_nothrow_constructible_v<super, T>)
        : super(std::forward<T>(value)) {}

    template <class T, class... Args>
    constexpr explicit EncodableValue(std::in_place_type_t<T> type, Args&&... args)
        : super(type, std::forward<Args>(args)...) {}

    template <std::size_t I, class... Args>
    constexpr explicit EncodableValue(std::in_place_index_t<I> index, Args&&... args)
        : super(index, std::forward<Args>(args)...) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

    // An integer of either width as 64 bits; throws std::bad_variant_access for other types.
    int64_t LongValue() const {
        if (const auto* narrow = std::get_if<int32_t>(this)) {
            return *narrow;
        }
        return std::get<int64_t>(*this);
    }

    // Order of map keys: by alternative first, then by content.
    friend bool operator<(const EncodableValue& lhs, const EncodableValue& rhs) {
        return Compare(lhs, rhs) < 0;
    }
    friend bool operator==(const EncodableValue& lhs, const EncodableValue& rhs) {
        return Compare(lhs, rhs) == 0;
    }
    friend bool operator!=(const EncodableValue& lhs, const EncodableValue& rhs) {
        return Compare(lhs, rhs) != 0;
    }
    friend bool operator>(const EncodableValue& lhs, const EncodableValue& rhs) {
        return Compare(lhs, rhs) > 0;
    }
    friend bool operator<=(const EncodableValue& lhs, const EncodableValue& rhs) {
        return Compare(lhs, rhs) <= 0;
    }
    friend bool operator>=(const EncodableValue& lhs, const EncodableValue& rhs) {
        return Compare(lhs, rhs) >= 0;
    }

private:
    // Negative, zero or positive as lhs sorts before, with or after rhs.
    static int Compare(const EncodableValue& lhs, const EncodableValue& rhs);
};

}  // namespace flutter
