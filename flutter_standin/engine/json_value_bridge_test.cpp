/*
 * Pins both directions of the conversion with one table of cases each. Codec values are converted
 * and compared as printed text, so number format, escaping and member order are checked along with
 * the content. JSON texts are parsed and compared as codec values, which also checks the type
 * chosen for each number.
 */
#include "json_value_bridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

struct ToJsonCase {
    const char* name;
    EncodableValue value;
    // Compared byte for byte, so a change of spacing or member order fails the case.
    std::string expected;
};

// Each direction needs its own fixture, because TestWithParam is bound to one parameter type.
class EncodableToJsonCases : public testing::TestWithParam<ToJsonCase> {};

// Runs the conversion and the printing together; the invalid UTF-8 case depends on the second,
// since the byte is replaced when the text is written.
TEST_P(EncodableToJsonCases, WritesTheExpectedText) {
    EXPECT_EQ(flutter_standin::DumpCompact(flutter_standin::EncodableToJson(GetParam().value)),
              GetParam().expected);
}

// The integers 1 << 40 and 1 << 33 lie outside int32 and show that no digits are lost. The
// string-keyed map is written as wifi, iface, ipv6 but printed as iface, ipv6, wifi, because the
// map sorts its keys. With mixed keys the type decides first: null, then the integer, then the
// list. The stray byte ff comes out as the three bytes ef bf bd, the UTF-8 replacement character.
INSTANTIATE_TEST_SUITE_P(
    Values, EncodableToJsonCases,
    testing::Values(
        ToJsonCase{"null", EncodableValue(), "null"},
        ToJsonCase{"bool", EncodableValue(false), "false"},
        ToJsonCase{"int32", EncodableValue(std::int32_t{-7}), "-7"},
        ToJsonCase{"int64", EncodableValue(std::int64_t{1} << 40), "1099511627776"},
        ToJsonCase{"double", EncodableValue(0.25), "0.25"},
        ToJsonCase{"string", EncodableValue("a \"q\" \xc3\xa4"), "\"a \\\"q\\\" \xc3\xa4\""},
        ToJsonCase{"bytes", EncodableValue(std::vector<std::uint8_t>{0, 255}), "[0,255]"},
        ToJsonCase{"int32_list", EncodableValue(std::vector<std::int32_t>{-1, 2}), "[-1,2]"},
        ToJsonCase{"int64_list", EncodableValue(std::vector<std::int64_t>{std::int64_t{1} << 33}),
                   "[8589934592]"},
        ToJsonCase{"double_list", EncodableValue(std::vector<double>{1.5}), "[1.5]"},
        ToJsonCase{"float_list", EncodableValue(std::vector<float>{0.5f}), "[0.5]"},
        ToJsonCase{
            "nested_list",
            EncodableValue(EncodableList{EncodableValue(1), EncodableValue(EncodableList{})}),
            "[1,[]]"},
        ToJsonCase{
            "string_keys_in_key_order",
            EncodableValue(EncodableMap{{EncodableValue("wifi"), EncodableValue(true)},
                                        {EncodableValue("iface"), EncodableValue("eth0")},
                                        {EncodableValue("ipv6"), EncodableValue(EncodableList{})}}),
            R"({"iface":"eth0","ipv6":[],"wifi":true})"},
        ToJsonCase{"other_keys_by_their_json_text",
                   EncodableValue(EncodableMap{
                       {EncodableValue(3), EncodableValue("int")},
                       {EncodableValue(EncodableList{EncodableValue("a")}), EncodableValue()},
                       {EncodableValue(), EncodableValue(1)}}),
                   R"({"null":1,"3":"int","[\"a\"]":null})"},
        ToJsonCase{"invalid_utf8_is_replaced", EncodableValue(std::string("a\xff")),
                   "\"a\xef\xbf\xbd\""}),
    [](const testing::TestParamInfo<ToJsonCase>& info) { return std::string(info.param.name); });

struct FromJsonCase {
    const char* name;
    const char* json;
    // Equality includes the stored type, so an int64 result would fail a case that expects an
    // int32 of the same value.
    EncodableValue expected;
};

class JsonToEncodableCases : public testing::TestWithParam<FromJsonCase> {};

TEST_P(JsonToEncodableCases, GivesTheCodecValue) {
    // The parser already decides between integer and floating point, so a case covers its choice
    // as well as the conversion. Malformed case text would throw here and fail the test.
    const auto json = nlohmann::ordered_json::parse(GetParam().json);
    EXPECT_EQ(flutter_standin::JsonToEncodable(json), GetParam().expected);
}

// The integer cases stand on both sides of each int32 bound. The minimum is written as -2147483647
// - 1, because 2147483648 without its sign does not fit an int. In "beyond_int64" the converted
// number and the expected literal round to the same double. A 3.0 keeps its type although its
// value is whole. The object lists b before a, which makes no difference once both are map keys.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonToEncodableCases,
    testing::Values(
        FromJsonCase{"null", "null", EncodableValue()},
        FromJsonCase{"bool", "true", EncodableValue(true)},
        FromJsonCase{"int32_max", "2147483647", EncodableValue(std::int32_t{2147483647})},
        FromJsonCase{"int32_min", "-2147483648", EncodableValue(std::int32_t{-2147483647 - 1})},
        FromJsonCase{"above_int32", "2147483648", EncodableValue(std::int64_t{2147483648})},
        FromJsonCase{"below_int32", "-2147483649", EncodableValue(std::int64_t{-2147483649})},
        FromJsonCase{"beyond_int64", "18446744073709551615",
                     EncodableValue(18446744073709551615.0)},
        FromJsonCase{"double", "2.5", EncodableValue(2.5)},
        FromJsonCase{"whole_double_stays_double", "3.0", EncodableValue(3.0)},
        FromJsonCase{"string", R"("x\u00e4")", EncodableValue("x\xc3\xa4")},
        FromJsonCase{"list", R"([1,"a",null])",
                     EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a"),
                                                  EncodableValue()})},
        FromJsonCase{"object", R"({"b":{"c":[]},"a":false})",
                     EncodableValue(EncodableMap{
                         {EncodableValue("a"), EncodableValue(false)},
                         {EncodableValue("b"),
                          EncodableValue(EncodableMap{
                              {EncodableValue("c"), EncodableValue(EncodableList{})}})}})}),
    [](const testing::TestParamInfo<FromJsonCase>& info) { return std::string(info.param.name); });

}  // namespace
