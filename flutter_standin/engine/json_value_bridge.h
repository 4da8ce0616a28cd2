// Translation between the test interface's JSON and the standard codec's values.
#pragma once

#include <nlohmann/json.hpp>

#include "flutter/encodable_value.h"

namespace flutter_standin {

// Typed lists become plain arrays; a map key that is not a string is named by its compact JSON
// text, so every map the host sends stays readable.
nlohmann::ordered_json EncodableToJson(const flutter::EncodableValue& value);

// Integers become int32 when they fit, else int64; an integer beyond int64 becomes a double, the
// codec's only type that can carry it. Object members become string-keyed map entries.
flutter::EncodableValue JsonToEncodable(const nlohmann::ordered_json& json);

// Compact one-line text; bytes that are not UTF-8 are replaced rather than rejected, because a
// host may put any bytes into a string.
std::string DumpCompact(const nlohmann::ordered_json& json);

}  // namespace flutter_standin
