/*
 * Pins down the bytes of the standard message codec, its answer to malformed input, and the
 * ordering and conversion rules of EncodableValue on which map keys rest. Layouts are compared
 * with hex written by hand, because a round trip alone would not notice the same mistake in
 * reading and writing. Input that cannot be decoded is expected to give null, whereas encoding an
 * unsupported custom value is expected to throw. A small derived serializer shows how a new type
 * joins in.
 */
#include "flutter/standard_message_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "flutter/byte_buffer_streams.h"
#include "testing/encodable_value_printer.h"
#include "testing/hex_bytes.h"

namespace flutter {
namespace {

const StandardMessageCodec& Codec() { return StandardMessageCodec::GetInstance(); }

// Copies the buffer out of the returned pointer; an exception from the encoder goes through to the
// test.
std::vector<uint8_t> Encode(const EncodableValue& value) { return *Codec().EncodeMessage(value); }

// One value of every kind the codec carries, nested the way real messages nest them.
EncodableValue EveryKind() {
    return EncodableValue(EncodableList{
        EncodableValue(),
        EncodableValue(true),
        EncodableValue(false),
        EncodableValue(int32_t{-7}),
        EncodableValue(std::numeric_limits<int64_t>::min()),
        EncodableValue(-0.25),
        EncodableValue("h\xC3\xA9llo"),
        EncodableValue(std::vector<uint8_t>{0, 1, 255}),
        EncodableValue(std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 3}),
        EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::max()}),
        EncodableValue(std::vector<double>{1.5, -2.0}),
        EncodableValue(std::vector<float>{0.5f, 3.0f}),
        EncodableValue(EncodableMap{
            {EncodableValue(int32_t{1}), EncodableValue(EncodableList{EncodableValue("x")})},
            {EncodableValue("k"), EncodableValue(EncodableMap{})},
        }),
        EncodableValue(EncodableList{}),
    });
}

TEST(StandardMessageCodecTest, EveryKindOfValueSurvivesTheRoundTrip) {
    const EncodableValue original = EveryKind();
    // First the elements one by one, so a failure points at a single kind. The whole list
    // afterwards puts the same values at other offsets, where their padding differs.
    for (const EncodableValue& element : std::get<EncodableList>(original)) {
        const auto decoded = Codec().DecodeMessage(Encode(element));
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(*decoded, element);
        // Compares the variant alternative as well, so an int32 that came back as an int64 would
        // be noticed.
        EXPECT_EQ(decoded->index(), element.index());
    }
    const auto decoded = Codec().DecodeMessage(Encode(original));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, original);
}

TEST(StandardMessageCodecTest, SpecialDoublesKeepTheirBits) {
    // The smallest subnormal would be lost if something flushed it to zero on the way.
    for (const double value : {std::numeric_limits<double>::infinity(), -0.0,
                               std::numeric_limits<double>::denorm_min()}) {
        const auto decoded = Codec().DecodeMessage(Encode(EncodableValue(value)));
        ASSERT_NE(decoded, nullptr);
        // -0.0 == 0.0 holds for doubles, so only the sign bit can show that the zero stayed
        // negative.
        EXPECT_EQ(std::signbit(std::get<double>(*decoded)), std::signbit(value));
        EXPECT_EQ(std::get<double>(*decoded), value);
    }
    const auto nan = Codec().DecodeMessage(Encode(EncodableValue(std::nan(""))));
    ASSERT_NE(nan, nullptr);
    // A NaN is unequal even to itself as a double, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(std::get<double>(*nan)));
}

// A value and its bytes. The layout test uses the pair in both directions, the large integer test
// only for decoding.
struct LayoutCase {
    const char* name;
    EncodableValue value;
    std::vector<uint8_t> bytes;
};

TEST(StandardMessageCodecTest, ValuesHaveTheStandardLayout) {
    // Padding counts from the start of the message, not of the value. In "float64 after odd
    // offset" the double's type is at 3, so four bytes of padding fill 4 to 7 and the number
    // starts at 8. The empty float32 list is padded as well, from 5 to 7, although no element
    // follows. The aligned int32 list has its elements at 4 anyway and gets no padding. Map
    // entries appear as iface, ipv6, wifi, not in the order in which they are listed.
    const LayoutCase cases[] = {
        {"null", EncodableValue(), Hex("00")},
        {"true", EncodableValue(true), Hex("01")},
        {"false", EncodableValue(false), Hex("02")},
        {"int32", EncodableValue(int32_t{-2}), Hex("03 fe ff ff ff")},
        // The variant's own width decides, not the magnitude.
        {"small int64", EncodableValue(int64_t{1}), Hex("04 01 00 00 00 00 00 00 00")},
        {"int64", EncodableValue(int64_t{0x0102030405060708}), Hex("04 08 07 06 05 04 03 02 01")},
        {"float64 padded to 8", EncodableValue(1.0),
         Hex("06 00 00 00 00 00 00 00  00 00 00 00 00 00 f0 3f")},
        {"string", EncodableValue("hi"), Hex("07 02 68 69")},
        {"empty string", EncodableValue(""), Hex("07 00")},
        {"bytes", EncodableValue(std::vector<uint8_t>{1, 2}), Hex("08 02 01 02")},
        {"int32 list at offset 2", EncodableValue(std::vector<int32_t>{1}),
         Hex("09 01 00 00 01 00 00 00")},
        {"int64 list at offset 2", EncodableValue(std::vector<int64_t>{1}),
         Hex("0a 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00")},
        {"float64 list at offset 2", EncodableValue(std::vector<double>{1.0}),
         Hex("0b 01 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f")},
        {"float32 list at offset 2", EncodableValue(std::vector<float>{1.0f}),
         Hex("0e 01 00 00 00 00 80 3f")},
        // After an odd offset: list tag, count, true, then the typed list's tag and count at 3
        // and 4.
        {"int32 list after odd offset",
         EncodableValue(
             EncodableList{EncodableValue(true), EncodableValue(std::vector<int32_t>{2})}),
         Hex("0c 02 01 09 01 00 00 00 02 00 00 00")},
        {"float32 list after odd offset",
         EncodableValue(EncodableList{EncodableValue(true), EncodableValue(std::vector<float>{})}),
         Hex("0c 02 01 0e 00 00 00 00")},
        {"int64 list after odd offset",
         EncodableValue(
             EncodableList{EncodableValue(true), EncodableValue(std::vector<int64_t>{-1})}),
         Hex("0c 02 01 0a 01 00 00 00 ff ff ff ff ff ff ff ff")},
        {"float64 list after odd offset",
         EncodableValue(
             EncodableList{EncodableValue(true), EncodableValue(std::vector<double>{2.0})}),
         Hex("0c 02 01 0b 01 00 00 00 00 00 00 00 00 00 00 40")},
        {"float64 after odd offset",
         EncodableValue(EncodableList{EncodableValue(), EncodableValue(-2.0)}),
         Hex("0c 02 00 06 00 00 00 00 00 00 00 00 00 00 00 c0")},
        {"already aligned int32 list",
         EncodableValue(EncodableList{EncodableValue(std::vector<int32_t>{5})}),
         Hex("0c 01 09 01 05 00 00 00")},
        {"snapshot map in key order",
         EncodableValue(EncodableMap{
             {EncodableValue("wifi"), EncodableValue(true)},
             {EncodableValue("ipv6"),
              EncodableValue(EncodableList{EncodableValue("2409:8a1e::5")})},
             {EncodableValue("iface"), EncodableValue("eth0")},
         }),
         Hex("0d 03"
             " 07 05 69 66 61 63 65  07 04 65 74 68 30"
             " 07 04 69 70 76 36  0c 01 07 0c 32 34 30 39 3a 38 61 31 65 3a 3a 35"
             " 07 04 77 69 66 69  01")},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.value), c.bytes);
        // Decodes the bytes from the table, not those just produced, so that reading is tested
        // independently of writing.
        const auto decoded = Codec().DecodeMessage(c.bytes);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(*decoded, c.value);
    }
}

// Type 5 is an integer too large for 64 bits, sent as its decimal text: it decodes as that text,
// inside containers too. Nothing here encodes it.
TEST(StandardMessageCodecTest, LargeIntegerDecodesAsItsText) {
    // The first number is 2 to the power of 64, one more than an unsigned 64-bit integer holds;
    // its 20 digits give the size byte 14.
    const LayoutCase cases[] = {
        {"alone", EncodableValue("18446744073709551616"),
         Hex("05 14 31 38 34 34 36 37 34 34 30 37 33 37 30 39 35 35 31 36 31 36")},
        {"negative in a list", EncodableValue(EncodableList{EncodableValue("-10")}),
         Hex("0c 01 05 03 2d 31 30")},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Codec().DecodeMessage(c.bytes);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(*decoded, c.value);
    }
    // The size promises five digits and only two follow.
    EXPECT_EQ(Codec().DecodeMessage(Hex("05 05 31 32")), nullptr) << "text longer than the message";
}

TEST(StandardMessageCodecTest, SizesSwitchWidthAt254And65536) {
    // `header` is the type byte and the size together, which is everything before the text.
    struct SizeCase {
        size_t length;
        std::vector<uint8_t> header;
    };
    // 253, fd, is the last size that fits in one byte, as fe and ff are markers. 254 therefore
    // becomes fe and the 16-bit fe 00, 65535 fills those 16 bits, and 65536 needs ff and 00 00 01
    // 00, low byte first.
    const SizeCase cases[] = {
        {253, Hex("07 fd")},
        {254, Hex("07 fe fe 00")},
        {65535, Hex("07 fe ff ff")},
        {65536, Hex("07 ff 00 00 01 00")},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.length);
        const EncodableValue text(std::string(c.length, 'a'));
        const std::vector<uint8_t> encoded = Encode(text);
        // An assertion that ends the test, because the next check cuts header.size() bytes off the
        // front and needs them to be there.
        ASSERT_EQ(encoded.size(), c.header.size() + c.length);
        EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.begin() + c.header.size()),
                  c.header);
        const auto decoded = Codec().DecodeMessage(encoded);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(*decoded, text);
    }
}

TEST(StandardMessageCodecTest, EveryTruncationOfAMessageFailsCleanly) {
    const std::vector<uint8_t> whole = Encode(EveryKind());
    // Starts at the empty message and stops one byte short of the whole, which is valid. A proper
    // prefix can never be complete, since the outer list states its count first and so misses at
    // least part of its last element.
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Codec().DecodeMessage(whole.data(), length), nullptr);
    }
}

TEST(StandardMessageCodecTest, MalformedMessagesDecodeToNull) {
    struct BadCase {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The bad inputs fail at different places. The huge float64 list has its size up to offset 5
    // and its padding at 6 and 7, which leaves one byte for the first eight-byte element. In the
    // last case the double's type is at 2, so five bytes of padding are due and only two come. The
    // huge sizes also check that nothing is allocated on the strength of a count alone.
    std::vector<BadCase> cases = {
        {"unknown type", Hex("0f")},
        {"unknown high type", Hex("ff")},
        {"trailing bytes", Hex("00 00")},
        {"string longer than the message", Hex("07 05 61 62")},
        {"32-bit size far beyond the message", Hex("08 ff ff ff ff ff 01 02")},
        {"16-bit size cut short", Hex("07 fe 01")},
        {"huge float64 list", Hex("0b ff ff ff ff ff 00 00 00")},
        {"huge list of nothing", Hex("0c ff ff ff ff ff")},
        {"map with a key but no value", Hex("0d 01 07 01 61")},
        {"unknown type inside a list", Hex("0c 02 00 0f")},
        {"padding missing before a double", Hex("0c 01 06 00 00")},
    };
    // Lists opened far deeper than any real message nests.
    cases.push_back({"deep nesting", std::vector<uint8_t>(100000, 0x0c)});
    // In the deep case a list takes one 0c as its type and the next as its count of 12, so a level
    // uses two bytes. The nesting limit of 256 stops the reader after 512 bytes, long before the
    // input ends.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Codec().DecodeMessage(c.bytes), nullptr);
    }
    // An empty message has no type byte, so it is malformed and not a null value.
    EXPECT_EQ(Codec().DecodeMessage(nullptr, 0), nullptr);
}

// The counterpart of the deep nesting case: the limit must not hit legitimate messages. 100 lists
// around a leaf make 101 levels, well under 256.
TEST(StandardMessageCodecTest, ModerateNestingStillDecodes) {
    EncodableValue value("leaf");
    for (int depth = 0; depth < 100; ++depth) {
        // Wraps the value so far in one more list, so the leaf ends up innermost.
        value = EncodableValue(EncodableList{value});
    }
    const auto decoded = Codec().DecodeMessage(Encode(value));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, value);
}

TEST(StandardMessageCodecTest, DuplicateMapKeysKeepTheLastValue) {
    // A map of two entries that both have the key "a", with the int32 1 first and 2 second.
    const auto decoded =
        Codec().DecodeMessage(Hex("0d 02 07 01 61 03 01 00 00 00 07 01 61 03 02 00 00 00"));
    ASSERT_NE(decoded, nullptr);
    const EncodableMap expected{{EncodableValue("a"), EncodableValue(int32_t{2})}};
    EXPECT_EQ(*decoded, EncodableValue(expected));
}

// A point as type 128: two int32s.
struct Point {
    int32_t x;
    int32_t y;
};

// The pattern for adding a type: handle the own type in both overrides and leave the rest to the
// base class. The type byte must be one the standard form does not use, and the two overrides must
// agree on it and on the order of the fields.
class PointSerializer : public StandardCodecSerializer {
public:
    void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
        if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
            // any_cast works on a std::any, hence the inner cast. It throws std::bad_any_cast when
            // the custom value holds something other than a Point.
            const auto& point = std::any_cast<const Point&>(static_cast<const std::any&>(*custom));
            stream->WriteByte(128);
            stream->WriteInt32(point.x);
            stream->WriteInt32(point.y);
            // Without this return the base class would be asked to write the custom value too, and
            // would throw.
            return;
        }
        StandardCodecSerializer::WriteValue(value, stream);
    }

protected:
    EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
        if (type == 128) {
            // The type byte has already been consumed by ReadValue. The coordinates follow without
            // padding, x first, just as WriteValue puts them.
            const int32_t x = stream->ReadInt32();
            const int32_t y = stream->ReadInt32();
            return EncodableValue(CustomEncodableValue(Point{x, y}));
        }
        return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
};

TEST(StandardMessageCodecTest, DerivedSerializerCarriesItsOwnType) {
    // Static because the codec made for it lasts as long as the process and keeps a pointer to it.
    static const PointSerializer serializer;
    const StandardMessageCodec& codec = StandardMessageCodec::GetInstance(&serializer);
    // A serializer gets a codec of its own, and asking again with the same one returns the same
    // object.
    EXPECT_NE(&codec, &Codec());
    EXPECT_EQ(&codec, &StandardMessageCodec::GetInstance(&serializer));

    const EncodableValue message(
        EncodableList{EncodableValue(CustomEncodableValue(Point{3, -4})), EncodableValue("tail")});
    const auto encoded = codec.EncodeMessage(message);
    // 0c 02 opens a list of two, 80 is type 128, then come 3 and -4 as int32s, and the string
    // "tail". The point sits inside a list, so this also proves that the base class calls the
    // override for elements. The string after it shows that reading the point consumed exactly its
    // own bytes.
    EXPECT_EQ(*encoded, Hex("0c 02 80 03 00 00 00 fc ff ff ff 07 04 74 61 69 6c"));

    const auto decoded = codec.DecodeMessage(*encoded);
    ASSERT_NE(decoded, nullptr);
    const auto& list = std::get<EncodableList>(*decoded);
    ASSERT_EQ(list.size(), 2u);
    const auto& custom = std::get<CustomEncodableValue>(list[0]);
    // Checked first so that a wrong type is reported as a failed assertion and not as an exception
    // from any_cast.
    ASSERT_EQ(custom.type(), typeid(Point));
    const auto& point = std::any_cast<const Point&>(static_cast<const std::any&>(custom));
    EXPECT_EQ(point.x, 3);
    EXPECT_EQ(point.y, -4);
    EXPECT_EQ(list[1], EncodableValue("tail"));

    // The standard codec knows neither the value nor the type byte.
    EXPECT_THROW(Codec().EncodeMessage(message), std::invalid_argument);
    // For the standard serializer 80 is an unknown type, so the whole list fails, not just that
    // element.
    EXPECT_EQ(Codec().DecodeMessage(*encoded), nullptr);
}

TEST(EncodableValueTest, OrdersByKindThenContent) {
    EXPECT_LT(EncodableValue(), EncodableValue(false));
    // The kind comes before the content, so an int32 5 is less than an int64 1. As map keys, equal
    // numbers of different width are therefore different keys.
    EXPECT_LT(EncodableValue(int32_t{5}), EncodableValue(int64_t{1}));
    EXPECT_LT(EncodableValue("a"), EncodableValue("b"));
    // A list that is the beginning of another one sorts before it, whatever the extra element is.
    EXPECT_LT(EncodableValue(EncodableList{EncodableValue(1)}),
              EncodableValue(EncodableList{EncodableValue(1), EncodableValue()}));
    EXPECT_FALSE(EncodableValue("a") < EncodableValue("a"));
    // LongValue accepts both integer widths and throws for other kinds; it does not parse text.
    EXPECT_EQ(EncodableValue(int32_t{7}).LongValue(), 7);
    EXPECT_EQ(EncodableValue(int64_t{1} << 40).LongValue(), int64_t{1} << 40);
    EXPECT_THROW(EncodableValue("7").LongValue(), std::bad_variant_access);
}

// A value is made on purpose only: a pointer must not slip in as a bool, nor an integer or text
// where a value was meant. Only a custom value converts unnamed, since it exists to be wrapped.
TEST(EncodableValueTest, ConvertsOnlyWhenNamed) {
    // Checked at compile time: is_convertible asks for implicit conversion, is_constructible also
    // admits an explicit one. The int32_t pair shows the difference, refused without the name and
    // accepted with it.
    static_assert(!std::is_convertible_v<bool, EncodableValue>);
    static_assert(!std::is_convertible_v<int32_t, EncodableValue>);
    static_assert(!std::is_convertible_v<const char*, EncodableValue>);
    static_assert(!std::is_convertible_v<const EncodableValue*, EncodableValue>);
    static_assert(!std::is_convertible_v<std::string, EncodableValue>);
    static_assert(!std::is_convertible_v<EncodableList, EncodableValue>);
    static_assert(std::is_convertible_v<CustomEncodableValue, EncodableValue>);
    static_assert(std::is_constructible_v<EncodableValue, int32_t>);
    static_assert(!std::is_constructible_v<EncodableValue, const EncodableValue*>,
                  "a pointer must not become a bool");
    // A string literal is a pointer, and C++ prefers its built-in conversion to bool over the one
    // to std::string, so this checks that text stays text.
    EXPECT_EQ(EncodableValue("text"), EncodableValue(std::string("text")));
}

// Map keys need an order without exceptions: were a NaN equal to every number, as `<` has it,
// the map below would lose a key when it is decoded again.
TEST(EncodableValueTest, DoublesOrderTotallyWithNaNEqualOnlyToNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Inside a value NaN has a place of its own: different from numbers but equal to itself, so it
    // can be found again as a map key.
    EXPECT_NE(EncodableValue(nan), EncodableValue(1.0));
    EXPECT_EQ(EncodableValue(nan), EncodableValue(nan));
    // The two zeros count as one key, although their encoded bytes differ in the sign.
    EXPECT_EQ(EncodableValue(-0.0), EncodableValue(0.0));
    // The same order has to hold for the elements of typed lists, in double and in float.
    EXPECT_NE(EncodableValue(std::vector<double>{nan}), EncodableValue(std::vector<double>{1.0}));
    EXPECT_NE(EncodableValue(std::vector<float>{std::numeric_limits<float>::quiet_NaN()}),
              EncodableValue(std::vector<float>{1.0f}));

    const auto pair = [](double first, double second) {
        return EncodableValue(EncodableList{EncodableValue(first), EncodableValue(second)});
    };
    // Chosen so that plain `<` would go wrong: NaN would tie with 2 and 0 with 0, which makes
    // (NaN, 0) and (2, 0) the same key, while (1, 1) stays apart from both.
    const EncodableMap map{{pair(1.0, 1.0), EncodableValue(1)},
                           {pair(nan, 0.0), EncodableValue(2)},
                           {pair(2.0, 0.0), EncodableValue(3)}};
    ASSERT_EQ(map.size(), 3u);
    const auto decoded = Codec().DecodeMessage(Encode(EncodableValue(map)));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::get<EncodableMap>(*decoded).size(), 3u);
    // Equal bytes show that the decoded map has the same keys in the same order with the same
    // values, which the size alone does not.
    EXPECT_EQ(Encode(*decoded), Encode(EncodableValue(map)));
}

}  // namespace
}  // namespace flutter
