#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flutter/byte_streams.h"
#include "flutter/encodable_value.h"

namespace flutter {

// Writes and reads EncodableValues in the standard binary form: a type byte and its payload.
// A derived serializer adds types of its own by overriding WriteValue (for CustomEncodableValue)
// and ReadValueOfType (for its type bytes), deferring to this class for everything else.
// Malformed input makes ReadValue throw; the codecs turn that into a failed decode.
class StandardCodecSerializer {
public:
    StandardCodecSerializer();
    virtual ~StandardCodecSerializer();

    StandardCodecSerializer(const StandardCodecSerializer&) = delete;
    StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

    static const StandardCodecSerializer& GetInstance();

    // How deep ReadValue follows lists and maps, a value on its own being one level: deeper input
    // is malformed, so that no message can exhaust the stack.
    static constexpr int kMaxNesting = 256;

    // One value: its type byte, then ReadValueOfType.
    EncodableValue ReadValue(ByteStreamReader* stream) const;

    // Throws std::invalid_argument for a CustomEncodableValue, which only a derived serializer
    // knows how to write.
    virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

protected:
    // The payload of a value of the given type; throws std::invalid_argument for an unknown type.
    virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;

    // Sizes of strings, lists and maps: one byte below 254, else 254 + 16 bits or 255 + 32 bits.
    size_t ReadSize(ByteStreamReader* stream) const;
    void WriteSize(size_t size, ByteStreamWriter* stream) const;

    // A size, padding to the element size, then the elements.
    template <typename T>
    std::vector<T> ReadVector(ByteStreamReader* stream) const {
        const size_t count = ReadSize(stream);
        stream->ReadAlignment(static_cast<uint8_t>(sizeof(T)));
        // In slices, so a forged count costs no more memory than the bytes that are really there.
        constexpr size_t kSlice = 1024;
        uint8_t bytes[kSlice * sizeof(T)];
        std::vector<T> values;
        for (size_t done = 0; done < count;) {
            const size_t slice = std::min(kSlice, count - done);
            stream->ReadBytes(bytes, slice * sizeof(T));
            for (size_t i = 0; i < slice; ++i) {
                values.push_back(LoadLittleEndian<T>(bytes + i * sizeof(T)));
            }
            done += slice;
        }
        return values;
    }

    template <typename T>
    void WriteVector(const std::vector<T>& values, ByteStreamWriter* stream) const {
        WriteSize(values.size(), stream);
        stream->WriteAlignment(static_cast<uint8_t>(sizeof(T)));
        for (const T& value : values) {
            uint8_t bytes[sizeof(T)];
            StoreLittleEndian(value, bytes);
            stream->WriteBytes(bytes, sizeof(T));
        }
    }
};

}  // namespace flutter
