// The start and stop body decoders. A body decodes exactly when it is one JSON object with the
// record's members (each once, each a string) or one array of as many strings, with nothing but
// JSON whitespace around it; what decodes is what a plain JSON reading holds; every record
// survives being written out in either form and read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "service/hub/api/request_decoding.h"
#include "testing/fuzz_check.h"

namespace {

using helper::hub::decode_start_body;
using helper::hub::decode_stop_body;
using Json = nlohmann::json;
using Values = std::vector<std::string>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
const std::vector<std::string> kStartMembers = {"address", "sessionId"};
const std::vector<std::string> kStopMembers = {"sessionId"};

std::optional<Values> StartValues(std::string_view body) {
    auto params = decode_start_body(body);
    if (!params) return std::nullopt;
    return Values{params->address, params->session_id};
}

std::optional<Values> StopValues(std::string_view body) {
    auto params = decode_stop_body(body);
    if (!params) return std::nullopt;
    return Values{params->session_id};
}

// The record as an ordinary JSON reading sees it: the members by name (a repeated name counts
// twice), or the array's strings in order.
std::optional<Values> ReadPlainly(std::string_view body, const std::vector<std::string>& members) {
    // JSON text has neither, but nlohmann's reader skips a leading mark and stops at a NUL.
    if (body.starts_with(kByteOrderMark) || body.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t member_count = 0;
    const Json::parser_callback_t count_members = [&](int depth, Json::parse_event_t event, Json&) {
        if (depth == 1 && event == Json::parse_event_t::key) ++member_count;
        return true;
    };
    const Json json = Json::parse(body, count_members, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
    Values values;
    if (json.is_object()) {
        if (member_count != members.size() || json.size() != members.size()) return std::nullopt;
        for (const auto& name : members) {
            const auto member = json.find(name);
            if (member == json.end() || !member->is_string()) return std::nullopt;
            values.push_back(member->get<std::string>());
        }
        return values;
    }
    if (json.is_array()) {
        if (json.size() != members.size()) return std::nullopt;
        for (const auto& element : json) {
            if (!element.is_string()) return std::nullopt;
            values.push_back(element.get<std::string>());
        }
        return values;
    }
    return std::nullopt;
}

// A decoded body stops decoding when anything but JSON whitespace is put before or after it.
template <class Decode>
void CheckNothingAround(const std::string& body, const Values& values, Decode decode) {
    FUZZ_CHECK(decode(" \t\r\n" + body + "\n\r\t ") == values);
    FUZZ_CHECK(!decode(std::string(kByteOrderMark) + body));
    const std::string_view trailers[] = {"x",    "0", "{}",           "[]",
                                         "\"\"", "/", kByteOrderMark, std::string_view("\0", 1)};
    for (const auto trailer : trailers) FUZZ_CHECK(!decode(body + std::string(trailer)));
}

// Every way of writing the record reads back as the record.
template <class Decode>
void CheckWrittenForms(const Values& values, const std::vector<std::string>& members,
                       Decode decode) {
    Json object = Json::object();
    Json reversed = Json::object();
    Json array = Json::array();
    for (std::size_t i = 0; i < members.size(); ++i) {
        object[members[i]] = values[i];
        array.push_back(values[i]);
    }
    // nlohmann::json sorts members by name; written by hand they come in the other order too.
    std::string reversed_text = "{";
    for (std::size_t i = members.size(); i-- > 0;) {
        reversed_text += Json(members[i]).dump() + ":" + Json(values[i]).dump();
        if (i > 0) reversed_text += ",";
    }
    reversed_text += "}";
    for (const bool ascii : {false, true}) {
        FUZZ_CHECK(decode(object.dump(-1, ' ', ascii)) == values);
        FUZZ_CHECK(decode(object.dump(2, ' ', ascii)) == values);
        FUZZ_CHECK(decode(array.dump(-1, ' ', ascii)) == values);
    }
    FUZZ_CHECK(decode(reversed_text) == values);
}

std::string RepairedText(FuzzedDataProvider& provider) {
    return helper::repair_utf8(provider.ConsumeRandomLengthString(256));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);

    const auto start = StartValues(body);
    const auto stop = StopValues(body);
    FUZZ_CHECK(start == ReadPlainly(body, kStartMembers));
    FUZZ_CHECK(stop == ReadPlainly(body, kStopMembers));
    FUZZ_CHECK(!(start && stop));  // the records have different member counts
    if (start) {
        CheckNothingAround(body, *start, StartValues);
        CheckWrittenForms(*start, kStartMembers, StartValues);
    }
    if (stop) {
        CheckNothingAround(body, *stop, StopValues);
        CheckWrittenForms(*stop, kStopMembers, StopValues);
    }

    // Records of any text, not only those the body happens to hold.
    FuzzedDataProvider provider(data, size);
    const std::string address = RepairedText(provider);
    const std::string session_id = RepairedText(provider);
    CheckWrittenForms({address, session_id}, kStartMembers, StartValues);
    CheckWrittenForms({session_id}, kStopMembers, StopValues);
    return 0;
}
