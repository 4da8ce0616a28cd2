// The standard message and method codecs' decoders, each given the same bytes.
// - A message decodes exactly when the bytes lay out one value as the wire format says (known
//   types, nothing cut short or left over, nesting within the serializer's limit); a method call
//   when they lay out a string and one more value; a reply envelope when they lay out 0 and a
//   value, or 1, a string, a string or null, and a value.
// - Whatever decodes, written out again, decodes to a value that writes out to the very same bytes.
// - The encoder writes one form only: sizes in their shortest form, zeros as padding, map keys
//   once each and in map order, an empty error message as null. A decoder may accept the others,
//   but input already in that form comes out again byte for byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flutter/byte_buffer_streams.h"
#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_result.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"
#include "testing/fuzz_check.h"

namespace {

using flutter::EncodableValue;
using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxNesting = flutter::StandardCodecSerializer::kMaxNesting;

enum Type : std::uint8_t {
    kNull,
    kTrue,
    kFalse,
    kInt32,
    kInt64,
    kLargeInt,
    kFloat64,
    kString,
    kUInt8List,
    kInt32List,
    kInt64List,
    kFloat64List,
    kList,
    kMap,
    kFloat32List,
};

// Walks the bytes as the format lays them out, apart from the codec, and notes any form the
// encoder would not have written.
class WireLayout {
public:
    explicit WireLayout(const Bytes& bytes) : bytes_(bytes) {}

    bool canonical() const { return canonical_; }
    bool at_end() const { return position_ == bytes_.size(); }

    // One value; false when the bytes do not lay one out. `type` receives its type byte.
    bool Value(int depth, std::uint8_t* type = nullptr) {
        std::uint8_t t = 0;
        if (depth > kMaxNesting || !Byte(t)) return false;
        if (type != nullptr) *type = t;
        std::size_t count = 0;
        switch (t) {
            case kNull:
            case kTrue:
            case kFalse:
                return true;
            case kInt32:
                return Skip(4);
            case kInt64:
                return Skip(8);
            case kFloat64:
                return Padding(8) && Skip(8);
            case kLargeInt:  // decimal text, read as a string and written back as one
                canonical_ = false;
                return Size(count) && Elements(count, 1);
            case kString:
            case kUInt8List:
                return Size(count) && Elements(count, 1);
            case kInt32List:
            case kFloat32List:
                return Size(count) && Padding(4) && Elements(count, 4);
            case kInt64List:
            case kFloat64List:
                return Size(count) && Padding(8) && Elements(count, 8);
            case kList:
                if (!Size(count) || count > Remaining()) return false;
                for (std::size_t i = 0; i < count; ++i) {
                    if (!Value(depth + 1)) return false;
                }
                return true;
            case kMap: {
                if (!Size(count) || count > Remaining() / 2) return false;
                std::optional<EncodableValue> previous;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t key_at = position_;
                    if (!Value(depth + 1)) return false;
                    EncodableValue key = KeyAt(key_at);
                    if (previous && !(*previous < key)) canonical_ = false;
                    previous = std::move(key);
                    if (!Value(depth + 1)) return false;
                }
                return true;
            }
            default:
                return false;
        }
    }

    // The message of an error envelope: null, or a string (written as null when empty).
    bool ErrorMessage() {
        const std::size_t at = position_;
        std::uint8_t type = 0;
        if (!Value(1, &type) || (type != kNull && !IsText(type))) return false;
        if (type == kString && bytes_[at + 1] == 0) canonical_ = false;
        return true;
    }

    static bool IsText(std::uint8_t type) { return type == kString || type == kLargeInt; }

    bool Byte(std::uint8_t& out) {
        if (Remaining() < 1) return false;
        out = bytes_[position_++];
        return true;
    }

private:
    std::size_t Remaining() const { return bytes_.size() - position_; }

    bool Skip(std::size_t count) {
        if (Remaining() < count) return false;
        position_ += count;
        return true;
    }
    bool Elements(std::size_t count, std::size_t width) {
        return count <= Remaining() / width && Skip(count * width);
    }
    bool Size(std::size_t& out) {
        std::uint8_t first = 0;
        if (!Byte(first)) return false;
        if (first < 254) {
            out = first;
            return true;
        }
        const std::size_t width = first == 254 ? 2 : 4;
        if (Remaining() < width) return false;
        out = 0;
        for (std::size_t i = 0; i < width; ++i)
            out |= std::size_t{bytes_[position_ + i]} << (8 * i);
        position_ += width;
        if (out < (width == 2 ? 254u : 65536u)) canonical_ = false;
        return true;
    }
    // Padding counts from the start of the message.
    bool Padding(std::size_t alignment) {
        while (position_ % alignment != 0) {
            std::uint8_t pad = 0;
            if (!Byte(pad)) return false;
            if (pad != 0) canonical_ = false;
        }
        return true;
    }
    // The codec's reading of the key that starts at `at`, for the order of map keys. The reader
    // starts at a multiple of 8 before it so that padding falls where it does in the message.
    EncodableValue KeyAt(std::size_t at) const {
        const std::size_t base = at - at % 8;
        flutter::ByteBufferStreamReader reader(bytes_.data() + base, bytes_.size() - base);
        std::uint8_t skipped[8];
        reader.ReadBytes(skipped, at - base);
        return flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader);
    }

    const Bytes& bytes_;
    std::size_t position_ = 0;
    bool canonical_ = true;
};

const flutter::StandardMessageCodec& MessageCodec() {
    return flutter::StandardMessageCodec::GetInstance();
}
const flutter::StandardMethodCodec& MethodCodec() {
    return flutter::StandardMethodCodec::GetInstance();
}

void CheckMessage(const Bytes& bytes) {
    WireLayout layout(bytes);
    const bool laid_out = layout.Value(1) && layout.at_end();
    const auto value = MessageCodec().DecodeMessage(bytes);
    FUZZ_CHECK((value != nullptr) == laid_out);
    if (!value) return;

    const auto written = MessageCodec().EncodeMessage(*value);
    const auto again = MessageCodec().DecodeMessage(*written);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(*MessageCodec().EncodeMessage(*again) == *written);
    if (layout.canonical()) FUZZ_CHECK(*written == bytes);
}

void CheckMethodCall(const Bytes& bytes) {
    WireLayout layout(bytes);
    std::uint8_t name_type = 0;
    const bool laid_out = layout.Value(1, &name_type) && WireLayout::IsText(name_type) &&
                          layout.Value(1) && layout.at_end();
    const auto call = MethodCodec().DecodeMethodCall(bytes);
    FUZZ_CHECK((call != nullptr) == laid_out);
    if (!call) return;

    const auto written = MethodCodec().EncodeMethodCall(*call);
    const auto again = MethodCodec().DecodeMethodCall(*written);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->method_name() == call->method_name());
    FUZZ_CHECK(*MethodCodec().EncodeMethodCall(*again) == *written);
    if (layout.canonical()) FUZZ_CHECK(*written == bytes);
}

// Records what an envelope reports, and how often.
class RecordedReply : public flutter::MethodResult<EncodableValue> {
public:
    enum class Kind { none, success, error, not_implemented };

    Kind kind = Kind::none;
    int reports = 0;
    std::optional<EncodableValue> value;  // the result, or the error details
    std::string code;
    std::string message;

    // The envelope the codec writes for what was reported.
    std::unique_ptr<Bytes> Written() const {
        const EncodableValue* written_value = value ? &*value : nullptr;
        if (kind == Kind::success) return MethodCodec().EncodeSuccessEnvelope(written_value);
        return MethodCodec().EncodeErrorEnvelope(code, message, written_value);
    }

protected:
    void SuccessInternal(const EncodableValue* result) override { Report(Kind::success, result); }
    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const EncodableValue* details) override {
        Report(Kind::error, details);
        code = error_code;
        message = error_message;
    }
    void NotImplementedInternal() override { Report(Kind::not_implemented, nullptr); }

private:
    void Report(Kind reported, const EncodableValue* reported_value) {
        kind = reported;
        ++reports;
        if (reported_value != nullptr) value = *reported_value;
    }
};

bool Decode(const Bytes& bytes, RecordedReply& reply) {
    return MethodCodec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &reply);
}

void CheckEnvelope(const Bytes& bytes) {
    WireLayout layout(bytes);
    bool laid_out = bytes.empty();  // an empty reply: nobody implements the method
    std::uint8_t envelope = 0;
    std::uint8_t code_type = 0;
    if (layout.Byte(envelope) && envelope == 0) {
        laid_out = layout.Value(1) && layout.at_end();
    } else if (envelope == 1) {
        laid_out = layout.Value(1, &code_type) && WireLayout::IsText(code_type) &&
                   layout.ErrorMessage() && layout.Value(1) && layout.at_end();
    }

    RecordedReply reply;
    const bool decoded = Decode(bytes, reply);
    FUZZ_CHECK(decoded == laid_out);
    FUZZ_CHECK(MethodCodec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(),
                                                              nullptr) == decoded);
    FUZZ_CHECK(reply.reports == (decoded ? 1 : 0));
    if (!decoded) return;
    FUZZ_CHECK((reply.kind == RecordedReply::Kind::not_implemented) == bytes.empty());
    if (bytes.empty()) return;

    const auto written = reply.Written();
    RecordedReply again;
    FUZZ_CHECK(Decode(*written, again));
    FUZZ_CHECK(again.kind == reply.kind);
    FUZZ_CHECK(*again.Written() == *written);
    if (layout.canonical()) FUZZ_CHECK(*written == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    CheckMessage(bytes);
    CheckMethodCall(bytes);
    CheckEnvelope(bytes);
    return 0;
}
