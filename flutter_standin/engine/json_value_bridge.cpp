/*
 * Converts recursively between Flutter's codec values and nlohmann JSON, and prints JSON as one
 * line of text. EncodableToJson tries the value's possible types in turn and leaves maps to
 * MapToJson, which calls it again for each entry; JsonToEncodable switches on the JSON type and
 * sorts integers by size. Each nesting level costs one more round of calls, so stack use grows
 * with depth. A trip there and back can change types: a typed list returns as a general list, and
 * a key such as 3 returns as the string "3".
 */
#include "json_value_bridge.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace flutter_standin {
namespace {

template <class Number>
nlohmann::ordered_json ArrayOf(const std::vector<Number>& numbers) {
    // Made an array explicitly, because a default JSON value is null and an empty list would then
    // print as null instead of [].
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Number number : numbers) {
        array.push_back(number);
    }
    return array;
}

// A string key is used as it is, without quotes. Other keys take their JSON text: the list holding
// "a" becomes the name ["a"], and a null key becomes null.
std::string MemberName(const flutter::EncodableValue& key) {
    if (const auto* text = std::get_if<std::string>(&key)) {
        return *text;
    }
    return DumpCompact(EncodableToJson(key));
}

// Members are added in the map's key order, and ordered_json keeps that order. Keys that yield the
// same name share one member, which holds the later entry.
nlohmann::ordered_json MapToJson(const flutter::EncodableMap& map) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, entry] : map) {
        object[MemberName(key)] = EncodableToJson(entry);
    }
    return object;
}

// Both bounds are inclusive: 2147483647 stays int32, 2147483648 becomes int64.
flutter::EncodableValue IntegerValue(std::int64_t number) {
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
        return flutter::EncodableValue(static_cast<std::int32_t>(number));
    }
    return flutter::EncodableValue(number);
}

// The JSON parser stores integers without a minus sign as unsigned, so even a plain 1 comes
// through here and is then narrowed by IntegerValue.
flutter::EncodableValue UnsignedValue(std::uint64_t number) {
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return IntegerValue(static_cast<std::int64_t>(number));
    }
    // A double cannot hold every such integer: 18446744073709551615 is rounded to
    // 18446744073709551616.
    return flutter::EncodableValue(static_cast<double>(number));
}

}  // namespace

// get_if matches the exact stored type, without conversions, so a number is not taken for a bool
// and the order of these tests does not affect the result.
nlohmann::ordered_json EncodableToJson(const flutter::EncodableValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag;
    if (const auto* number = std::get_if<std::int32_t>(&value)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    if (const auto* number = std::get_if<double>(&value)) return *number;
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) return ArrayOf(*bytes);
    if (const auto* numbers = std::get_if<std::vector<std::int32_t>>(&value))
        return ArrayOf(*numbers);
    if (const auto* numbers = std::get_if<std::vector<std::int64_t>>(&value))
        return ArrayOf(*numbers);
    if (const auto* numbers = std::get_if<std::vector<double>>(&value)) return ArrayOf(*numbers);
    // JSON numbers are stored as doubles, so a float shows its widened value: 0.1f prints as
    // 0.10000000149011612.
    if (const auto* numbers = std::get_if<std::vector<float>>(&value)) return ArrayOf(*numbers);
    if (const auto* list = std::get_if<flutter::EncodableList>(&value)) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& element : *list) {
            array.push_back(EncodableToJson(element));
        }
        return array;
    }
    if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) return MapToJson(*map);
    // Null, and custom values, which the standard codec never produces.
    return nullptr;
}

flutter::EncodableValue JsonToEncodable(const nlohmann::ordered_json& json) {
    switch (json.type()) {
        case nlohmann::ordered_json::value_t::boolean:
            return flutter::EncodableValue(json.get<bool>());
        case nlohmann::ordered_json::value_t::number_integer:
            return IntegerValue(json.get<std::int64_t>());
        case nlohmann::ordered_json::value_t::number_unsigned:
            return UnsignedValue(json.get<std::uint64_t>());
        case nlohmann::ordered_json::value_t::number_float:
            return flutter::EncodableValue(json.get<double>());
        case nlohmann::ordered_json::value_t::string:
            return flutter::EncodableValue(json.get<std::string>());
        case nlohmann::ordered_json::value_t::array: {
            flutter::EncodableList list;
            for (const auto& element : json) {
                list.push_back(JsonToEncodable(element));
            }
            return flutter::EncodableValue(std::move(list));
        }
        case nlohmann::ordered_json::value_t::object: {
            flutter::EncodableMap map;
            for (const auto& [name, member] : json.items()) {
                map[flutter::EncodableValue(name)] = JsonToEncodable(member);
            }
            return flutter::EncodableValue(std::move(map));
        }
        // Covers JSON null, and also the library's binary and discarded values, which have no
        // counterpart here.
        default:
            return flutter::EncodableValue();
    }
}

std::string DumpCompact(const nlohmann::ordered_json& json) {
    // An indent of -1 puts everything on one line, and line breaks inside strings are escaped.
    // With the library's default error handler, dump would throw on invalid UTF-8.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace flutter_standin
