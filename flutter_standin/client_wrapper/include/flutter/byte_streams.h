#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace flutter {

// Numbers travel little-endian whatever the machine's own order.
template <typename T>
T LoadLittleEndian(const uint8_t* bytes) {
    static_assert(std::is_arithmetic_v<T>);
    using Bits = std::conditional_t<
        sizeof(T) == 8, uint64_t,
        std::conditional_t<sizeof(T) == 4, uint32_t,
                           std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        bits |= static_cast<Bits>(static_cast<Bits>(bytes[i]) << (8 * i));
    }
    return std::bit_cast<T>(bits);
}

template <typename T>
void StoreLittleEndian(T value, uint8_t* bytes) {
    static_assert(std::is_arithmetic_v<T>);
    using Bits = std::conditional_t<
        sizeof(T) == 8, uint64_t,
        std::conditional_t<sizeof(T) == 4, uint32_t,
                           std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
    const Bits bits = std::bit_cast<Bits>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

// Source of encoded bytes. Reading past the end throws (std::out_of_range); the codecs turn that
// into a failed decode.
class ByteStreamReader {
public:
    virtual ~ByteStreamReader() = default;

    virtual uint8_t ReadByte() = 0;
    virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;
    // Skips the padding up to the next multiple of `alignment` from the start of the message.
    virtual void ReadAlignment(uint8_t alignment) = 0;

    int32_t ReadInt32() { return Read<int32_t>(); }
    int64_t ReadInt64() { return Read<int64_t>(); }
    double ReadDouble() { return Read<double>(); }

private:
    template <typename T>
    T Read() {
        uint8_t bytes[sizeof(T)];
        ReadBytes(bytes, sizeof(T));
        return LoadLittleEndian<T>(bytes);
    }
};

// Sink of encoded bytes.
class ByteStreamWriter {
public:
    virtual ~ByteStreamWriter() = default;

    virtual void WriteByte(uint8_t byte) = 0;
    virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;
    // Writes zero bytes up to the next multiple of `alignment` from the start of the message.
    virtual void WriteAlignment(uint8_t alignment) = 0;

    void WriteInt32(int32_t value) { Write(value); }
    void WriteInt64(int64_t value) { Write(value); }
    void WriteDouble(double value) { Write(value); }

private:
    template <typename T>
    void Write(T value) {
        uint8_t bytes[sizeof(T)];
        StoreLittleEndian(value, bytes);
        WriteBytes(bytes, sizeof(T));
    }
};

}  // namespace flutter
