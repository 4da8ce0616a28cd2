/*
 * Reads and writes the raw bytes of encoded messages. The reader's methods move forward through
 * Take, which checks the length first, so a message that ends early throws and leaves the position
 * unchanged. The writer appends to a buffer it reaches through a pointer. Both count alignment
 * from the start of their buffer, so padding written is padding skipped.
 */
#include "flutter/byte_buffer_streams.h"

#include <cstring>
#include <stdexcept>

namespace flutter {

void ByteBufferStreamReader::Take(size_t length) {
    // Comparing with what is left avoids a sum that could wrap for a huge length.
    if (length > remaining()) {
        throw std::out_of_range("encoded message ends early");
    }
    position_ += length;
}

uint8_t ByteBufferStreamReader::ReadByte() {
    const size_t at = position_;
    Take(1);
    return bytes_[at];
}

void ByteBufferStreamReader::ReadBytes(uint8_t* buffer, size_t length) {
    const size_t at = position_;
    Take(length);
    // memcpy must not get a null pointer, even for zero bytes.
    if (length > 0) {
        std::memcpy(buffer, bytes_ + at, length);
    }
}

void ByteBufferStreamReader::ReadAlignment(uint8_t alignment) {
    if (alignment > 1) {
        const size_t misalignment = position_ % alignment;
        if (misalignment != 0) {
            // At position 5 with alignment 8, 3 bytes are skipped; their values are not checked.
            Take(alignment - misalignment);
        }
    }
}

void ByteBufferStreamWriter::WriteByte(uint8_t byte) { buffer_->push_back(byte); }

void ByteBufferStreamWriter::WriteBytes(const uint8_t* bytes, size_t length) {
    buffer_->insert(buffer_->end(), bytes, bytes + length);
}

void ByteBufferStreamWriter::WriteAlignment(uint8_t alignment) {
    if (alignment > 1) {
        while (buffer_->size() % alignment != 0) {
            buffer_->push_back(0);
        }
    }
}

}  // namespace flutter
