/*
 * Turns the raw text of a request (ping query, Content-Type value, start or stop body) into typed
 * parameters, or into an empty optional when anything is off. The media type is read by a small
 * cursor-based parser that must consume the whole value. Both body decoders share one template,
 * which screens the bytes, lets the JSON parser feed a strict event handler, and moves the strings
 * out only after the handler reports a complete record. Results own their strings, so they outlive
 * the input views.
 */
#include "service/hub/api/request_decoding.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/text.h"
#include "service/hub/api/form_urlencoded.h"

namespace helper::hub {
namespace {

// RFC 9110 tchar.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // The view made from the literal leaves out its terminator, so a NUL byte is not a token
    // character.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// A forward-only cursor over a header value. A failed take() leaves the position alone, while a
// failed quoted_string() or parameters() may leave it midway, so the reader is of no further use
// after a refusal.
class MediaTypeReader {
public:
    explicit MediaTypeReader(std::string_view text) : text_(text) {}

    // Returns the longest run of token characters at the cursor, which may be empty; callers must
    // test for that, since no error is signalled. The view points into the text given to the
    // constructor.
    std::string_view token() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_token_char(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void skip_ows() {
        while (pos_ < text_.size() && is_ows(text_[pos_])) ++pos_;
    }
    bool at_end() const { return pos_ == text_.size(); }

    // Checks a quoted string and moves past its closing quote; the content is not returned.
    // Reaching the end of the text before that quote is a failure.
    bool quoted_string() {
        if (!take('"')) return false;
        while (pos_ < text_.size()) {
            // Taken as unsigned, because with a signed char the bytes from 0x80 up would be
            // negative and fall under the control-character test below.
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c == '\\') {
                // A backslash needs a byte after it. That byte is consumed here, so an escaped
                // quote does not end the string.
                if (pos_ == text_.size()) return false;
                const auto escaped = static_cast<unsigned char>(text_[pos_++]);
                if (escaped < 0x20 && escaped != '\t') return false;
                if (escaped == 0x7F) return false;
            } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return false;
            }
        }
        return false;
    }

    // *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] )
    bool parameters() {
        // Each round starts after a complete parameter and accepts only the end or a semicolon,
        // which is why "a=b c" is refused: after the value b, the c is neither.
        for (;;) {
            skip_ows();
            if (at_end()) return true;
            if (!take(';')) return false;
            skip_ows();
            // An empty parameter is allowed. The second semicolon in ";;" is not consumed here;
            // the next round takes it.
            if (at_end() || text_[pos_] == ';') continue;
            // No whitespace is skipped around the equals sign, so "a =b" fails at take('=') and
            // "a= b" fails on an empty value.
            if (token().empty() || !take('=')) return false;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                if (!quoted_string()) return false;
            } else if (token().empty()) {
                return false;
            }
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Collects the string members of one record from SAX events and refuses everything else.
class RecordSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit RecordSax(std::span<const std::string_view> names) : names_(names) {}

    // The closing event alone is not enough: {"address":"a"} ends properly but leaves the second
    // value unset.
    bool complete() const {
        if (!finished_) return false;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (!values_[i]) return false;
        }
        return true;
    }
    // Moves the string out, so call it once per index and only after complete() returned true; an
    // unset value must not be dereferenced.
    std::string take_value(std::size_t index) { return std::move(*values_[index]); }

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        // A second opening event means nesting, which is refused for objects and arrays alike. The
        // one closing event that can arrive is therefore that of the outermost value.
        if (form_ != Form::none) return false;
        form_ = Form::object;
        return true;
    }
    bool key(string_t& name) override {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (name == names_[i]) {
                if (values_[i]) return false;  // duplicate member
                // Remembers which slot the next string fills. Unknown names fall out of the loop
                // and stop the parse.
                pending_ = i;
                return true;
            }
        }
        return false;
    }
    bool end_object() override {
        finished_ = true;
        return true;
    }
    bool start_array(std::size_t) override {
        if (form_ != Form::none) return false;
        form_ = Form::array;
        return true;
    }
    bool end_array() override {
        finished_ = true;
        return true;
    }
    bool string(string_t& value) override {
        if (form_ == Form::object) {
            // The slot index is valid only between a key and its value; it is set back to
            // names_.size() once used.
            if (pending_ >= names_.size()) return false;
            values_[pending_] = std::move(value);
            pending_ = names_.size();
            return true;
        }
        if (form_ == Form::array) {
            // Elements fill the slots in record order. With two names a third string finds
            // next_element_ at 2 and is refused, which also keeps the write inside values_.
            if (next_element_ >= names_.size()) return false;
            values_[next_element_++] = std::move(value);
            return true;
        }
        // A bare string at the top level, with no object or array open, is no record.
        return false;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Form { none, object, array };

    // Not a copy: the array of names must outlive the handler.
    std::span<const std::string_view> names_;
    // Two slots are the most a record can use; decode_record asserts this bound at compile time.
    std::array<std::optional<std::string>, 2> values_;
    Form form_ = Form::none;
    std::size_t pending_ = SIZE_MAX;
    std::size_t next_element_ = 0;
    bool finished_ = false;
};

constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

template <std::size_t N>
std::optional<std::array<std::string, N>> decode_record(
    std::string_view body, const std::array<std::string_view, N>& names) {
    static_assert(N <= 2);
    // nlohmann's reader skips a leading byte-order mark, where JSON text allows only whitespace,
    // and takes a NUL byte, which JSON text never holds, for the end: what followed went unread.
    if (body.starts_with(utf8_byte_order_mark) || body.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    RecordSax sax(names);
    const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &sax,
                                                  nlohmann::json::input_format_t::json,
                                                  /*strict=*/true, /*ignore_comments=*/false);
    // Both tests are needed: the parse result covers syntax, trailing data and refused events,
    // while complete() catches missing members, as in "{}" or "[]".
    if (!parsed || !sax.complete()) return std::nullopt;
    std::array<std::string, N> values;
    for (std::size_t i = 0; i < N; ++i) values[i] = sax.take_value(i);
    return values;
}

// The order is part of the contract: it gives the positions in the array form and the indexes that
// decode_start_body reads.
constexpr std::array<std::string_view, 2> start_members{"address", "sessionId"};
constexpr std::array<std::string_view, 1> stop_members{"sessionId"};

}  // namespace

std::optional<PingParams> decode_ping_query(std::string_view raw_query) {
    auto pairs = parse_form_urlencoded(raw_query);
    // The size test comes first, so front() is not called on an empty list. It also refuses a
    // repeated key, even with equal values.
    if (pairs.size() != 1 || pairs.front().first != "coreSha256") return std::nullopt;
    return PingParams{std::move(pairs.front().second)};
}

bool is_json_media_type(std::string_view content_type) {
    MediaTypeReader reader(content_type);
    reader.skip_ows();
    const auto type = reader.token();
    if (type.empty() || !reader.take('/')) return false;
    const auto subtype = reader.token();
    // Parameters are parsed before the names are compared, so "application/json; charset=" is
    // refused although its type and subtype match. Whatever follows the subtype must be consumed
    // too.
    if (subtype.empty() || !reader.parameters()) return false;
    return equals_ignoring_ascii_case(type, "application") &&
           equals_ignoring_ascii_case(subtype, "json");
}

std::optional<StartParams> decode_start_body(std::string_view body) {
    auto values = decode_record(body, start_members);
    if (!values) return std::nullopt;
    // Index 0 is the address and index 1 the session id, as listed in start_members.
    return StartParams{std::move((*values)[0]), std::move((*values)[1])};
}

std::optional<StopParams> decode_stop_body(std::string_view body) {
    auto values = decode_record(body, stop_members);
    if (!values) return std::nullopt;
    return StopParams{std::move((*values)[0])};
}

}  // namespace helper::hub
