// The Core line splitter, fed the stream in chunks cut where the fuzzer says. The entries do not
// depend on the cuts; each is valid UTF-8 within the size bound; and they are the stream's lines
// (LF-terminated, one CR before the LF dropped, the rest forming a last line), repaired to UTF-8
// and cut between characters into pieces of at most the bound.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "service/hub/core/core_line_splitter.h"
#include "testing/fuzz_check.h"

namespace {

using helper::hub::CoreLineSplitter;
using Entries = std::vector<std::string>;

Entries Split(std::string_view stream, const std::vector<std::size_t>& cuts,
              std::size_t max_entry_bytes) {
    CoreLineSplitter splitter(max_entry_bytes);
    Entries entries;
    std::size_t start = 0;
    const auto take = [&](std::vector<std::string> more) {
        for (auto& entry : more) entries.push_back(std::move(entry));
    };
    for (const std::size_t cut : cuts) {
        take(splitter.feed(stream.substr(start, cut - start)));
        start = cut;
    }
    take(splitter.feed(stream.substr(start)));
    take(splitter.finish());
    return entries;
}

bool IsCharacterStart(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The whole stream at once, by the rules the splitter documents.
Entries Expected(std::string_view stream, std::size_t max_entry_bytes) {
    Entries entries;
    while (!stream.empty()) {
        const auto lf = stream.find('\n');
        std::string_view raw = stream.substr(0, lf);
        stream = lf == std::string_view::npos ? std::string_view{} : stream.substr(lf + 1);
        if (lf != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
        std::string line = helper::repair_utf8(raw);
        while (line.size() > max_entry_bytes) {
            std::size_t cut = max_entry_bytes;
            while (!IsCharacterStart(line[cut])) --cut;
            entries.push_back(line.substr(0, cut));
            line.erase(0, cut);
        }
        entries.push_back(std::move(line));
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Small bounds reach the cutting of long lines; the smallest the splitter allows is 4.
    const std::size_t max_entry_bytes = provider.ConsumeIntegralInRange<std::size_t>(4, 40);
    std::vector<std::size_t> cuts(provider.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (auto& cut : cuts) cut = provider.ConsumeIntegral<std::uint16_t>();
    const std::string stream = provider.ConsumeRemainingBytesAsString();
    for (auto& cut : cuts) cut %= stream.size() + 1;
    std::sort(cuts.begin(), cuts.end());

    const Entries entries = Split(stream, cuts, max_entry_bytes);
    for (const auto& entry : entries) {
        FUZZ_CHECK(entry.size() <= max_entry_bytes);
        FUZZ_CHECK(helper::repair_utf8(entry) == entry);
    }
    FUZZ_CHECK(entries == Split(stream, {}, max_entry_bytes));
    std::vector<std::size_t> every_byte(stream.size());
    for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = i;
    FUZZ_CHECK(entries == Split(stream, every_byte, max_entry_bytes));
    FUZZ_CHECK(entries == Expected(stream, max_entry_bytes));
    return 0;
}
