#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flutter/byte_streams.h"

namespace flutter {

// Reads a message held in memory; never reads outside [bytes, bytes + size).
class ByteBufferStreamReader : public ByteStreamReader {
public:
    ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    uint8_t ReadByte() override;
    void ReadBytes(uint8_t* buffer, size_t length) override;
    void ReadAlignment(uint8_t alignment) override;

    size_t remaining() const { return size_ - position_; }

private:
    void Take(size_t length);

    const uint8_t* bytes_;
    size_t size_;
    size_t position_ = 0;
};

// Appends to a buffer whose start is the start of the message (alignment counts from there).
class ByteBufferStreamWriter : public ByteStreamWriter {
public:
    explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

    void WriteByte(uint8_t byte) override;
    void WriteBytes(const uint8_t* bytes, size_t length) override;
    void WriteAlignment(uint8_t alignment) override;

private:
    std::vector<uint8_t>* buffer_;
};

}  // namespace flutter
