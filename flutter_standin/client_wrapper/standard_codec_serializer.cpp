/*
 * Turns EncodableValues into bytes and back, recursing through lists and maps. Reading starts in
 * ReadValue, which takes the type byte and counts the nesting, and goes on in ReadValueOfType,
 * which calls ReadValue again for elements, keys and entries. Writing picks the type from the
 * variant's alternative in WriteValue. Elements pass through the virtual methods again, so types
 * added by a derived serializer also work inside containers. Both directions must agree on type
 * numbers, size form and padding, so a change to one needs the same change in the other.
 */
#include "flutter/standard_codec_serializer.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace flutter {
namespace {

// These numbers are the wire format shared with the Dart side, so existing ones must not be
// renumbered. kLargeInt is only read; WriteValue never emits it.
enum class WireType : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUInt8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// A first size byte below 254 is the size itself, which is why a size of 254 already needs the
// longer form.
constexpr uint8_t kSize16Marker = 254;
constexpr uint8_t kSize32Marker = 255;

// Lists and maps nest by recursion; a message of nothing but list openers must not exhaust the
// stack.
thread_local int nesting = 0;

// Counts one level for the lifetime of a ReadValue call. The destructor takes the level back when
// an exception unwinds too, so a malformed message leaves the thread's count at zero for the next
// one.
class NestingGuard {
public:
    NestingGuard() {
        // Tested before the increment: a throwing constructor gets no destructor call, so the
        // count must still be unchanged. At 256 open levels the next is refused, so a value inside
        // 255 lists still passes.
        if (nesting >= StandardCodecSerializer::kMaxNesting) {
            throw std::invalid_argument("encoded value nests too deeply");
        }
        ++nesting;
    }
    ~NestingGuard() { --nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

void WriteType(WireType type, ByteStreamWriter* stream) {
    stream->WriteByte(static_cast<uint8_t>(type));
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;
StandardCodecSerializer::~StandardCodecSerializer() = default;

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
    // Built on first use, and only once even when several threads arrive together.
    static const StandardCodecSerializer instance;
    return instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
    // Must be held until ReadValueOfType returns, as that is where nested values are read and
    // counted on top of this one.
    NestingGuard guard;
    const uint8_t type = stream->ReadByte();
    return ReadValueOfType(type, stream);
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
    // The enum has a fixed underlying type, so casting an unlisted byte is well defined; it
    // matches no case and reaches the throw at the end.
    switch (static_cast<WireType>(type)) {
        case WireType::kNull:
            return EncodableValue();
        case WireType::kTrue:
            return EncodableValue(true);
        case WireType::kFalse:
            return EncodableValue(false);
        case WireType::kInt32:
            return EncodableValue(stream->ReadInt32());
        case WireType::kInt64:
            return EncodableValue(stream->ReadInt64());
        case WireType::kFloat64:
            // Skips the padding that puts the eight bytes at a multiple of 8 from the start of the
            // message. For a double on its own, the type is at 0, padding at 1 to 7 and the number
            // at 8.
            stream->ReadAlignment(8);
            return EncodableValue(stream->ReadDouble());
        // A large integer comes as its decimal text; C++ has no type for it, so it stays text.
        case WireType::kLargeInt:
        case WireType::kString: {
            // The bytes are taken over as they are, without a check that they form valid UTF-8.
            const std::vector<uint8_t> bytes = ReadVector<uint8_t>(stream);
            return EncodableValue(std::string(bytes.begin(), bytes.end()));
        }
        case WireType::kUInt8List:
            return EncodableValue(ReadVector<uint8_t>(stream));
        // Padding comes between the count and the elements. An int32 list at the start has its
        // type at 0, a one-byte count at 1, two bytes of padding, and its elements from 4 on.
        case WireType::kInt32List:
            return EncodableValue(ReadVector<int32_t>(stream));
        case WireType::kInt64List:
            return EncodableValue(ReadVector<int64_t>(stream));
        case WireType::kFloat64List:
            return EncodableValue(ReadVector<double>(stream));
        case WireType::kFloat32List:
            return EncodableValue(ReadVector<float>(stream));
        case WireType::kList: {
            // Every element takes at least one byte, so a forged count runs out of input, not
            // memory.
            const size_t count = ReadSize(stream);
            // The list grows without reserve(count), since the count is as yet only a claim of the
            // message and can be as high as 4294967295.
            EncodableList list;
            for (size_t i = 0; i < count; ++i) {
                list.push_back(ReadValue(stream));
            }
            return EncodableValue(std::move(list));
        }
        case WireType::kMap: {
            const size_t count = ReadSize(stream);
            EncodableMap map;
            for (size_t i = 0; i < count; ++i) {
                // Two separate statements fix the order, key before value; as arguments of one
                // call they could be read in either order.
                EncodableValue key = ReadValue(stream);
                EncodableValue value = ReadValue(stream);
                // A key that occurs twice keeps its last value, where insert would keep the first.
                map.insert_or_assign(std::move(key), std::move(value));
            }
            return EncodableValue(std::move(map));
        }
    }
    // An unknown type gives no hint how long its payload is, so it cannot be skipped and the whole
    // message fails.
    throw std::invalid_argument("unsupported encoded type " + std::to_string(type));
}

// Longer forms are accepted for small sizes as well: fe 05 00 reads as 5. The size is not compared
// with the remaining input here; reading the contents finds that out.
size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
    const uint8_t first = stream->ReadByte();
    if (first < kSize16Marker) {
        return first;
    }
    if (first == kSize16Marker) {
        uint8_t bytes[2];
        stream->ReadBytes(bytes, sizeof bytes);
        return LoadLittleEndian<uint16_t>(bytes);
    }
    // Only 255 is left at this point, so four bytes of size follow.
    uint8_t bytes[4];
    stream->ReadBytes(bytes, sizeof bytes);
    return LoadLittleEndian<uint32_t>(bytes);
}

// Picks the shortest form that fits: 253 gives fd, 254 gives fe fe 00, and 65536 gives ff 00 00 01
// 00. A size beyond 32 bits has no form and throws.
void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
    if (size < kSize16Marker) {
        stream->WriteByte(static_cast<uint8_t>(size));
    } else if (size <= std::numeric_limits<uint16_t>::max()) {
        stream->WriteByte(kSize16Marker);
        uint8_t bytes[2];
        StoreLittleEndian(static_cast<uint16_t>(size), bytes);
        stream->WriteBytes(bytes, sizeof bytes);
    } else if (size <= std::numeric_limits<uint32_t>::max()) {
        stream->WriteByte(kSize32Marker);
        uint8_t bytes[4];
        StoreLittleEndian(static_cast<uint32_t>(size), bytes);
        stream->WriteBytes(bytes, sizeof bytes);
    } else {
        throw std::length_error("value too large to encode");
    }
}

// The type byte goes out before the contents, so when a nested element throws, the bytes written
// up to then stay in the stream and the caller has to discard them.
void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
    if (value.IsNull()) {
        WriteType(WireType::kNull, stream);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        WriteType(*flag ? WireType::kTrue : WireType::kFalse, stream);
    } else if (const auto* number = std::get_if<int32_t>(&value)) {
        WriteType(WireType::kInt32, stream);
        stream->WriteInt32(*number);
    } else if (const auto* wide = std::get_if<int64_t>(&value)) {
        WriteType(WireType::kInt64, stream);
        stream->WriteInt64(*wide);
    } else if (const auto* real = std::get_if<double>(&value)) {
        WriteType(WireType::kFloat64, stream);
        // Comes after the type byte and before the number, exactly where ReadValueOfType skips it.
        stream->WriteAlignment(8);
        stream->WriteDouble(*real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        WriteType(WireType::kString, stream);
        WriteSize(text->size(), stream);
        stream->WriteBytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
        WriteType(WireType::kUInt8List, stream);
        WriteVector(*bytes, stream);
    } else if (const auto* int32s = std::get_if<std::vector<int32_t>>(&value)) {
        WriteType(WireType::kInt32List, stream);
        WriteVector(*int32s, stream);
    } else if (const auto* int64s = std::get_if<std::vector<int64_t>>(&value)) {
        WriteType(WireType::kInt64List, stream);
        WriteVector(*int64s, stream);
    } else if (const auto* doubles = std::get_if<std::vector<double>>(&value)) {
        WriteType(WireType::kFloat64List, stream);
        WriteVector(*doubles, stream);
    } else if (const auto* floats = std::get_if<std::vector<float>>(&value)) {
        WriteType(WireType::kFloat32List, stream);
        WriteVector(*floats, stream);
    } else if (const auto* list = std::get_if<EncodableList>(&value)) {
        WriteType(WireType::kList, stream);
        WriteSize(list->size(), stream);
        for (const EncodableValue& element : *list) {
            // A virtual call, so an override sees the elements too and can write custom values
            // inside a list.
            WriteValue(element, stream);
        }
    } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
        WriteType(WireType::kMap, stream);
        WriteSize(map->size(), stream);
        // Entries go out in the map's own key order, so equal contents give the same bytes
        // whatever the order of insertion.
        for (const auto& [key, entry] : *map) {
            WriteValue(key, stream);
            WriteValue(entry, stream);
        }
    } else {
        // A derived serializer has to handle its custom values before it defers to this method.
        throw std::invalid_argument("the standard codec cannot encode a custom value");
    }
}

}  // namespace flutter
