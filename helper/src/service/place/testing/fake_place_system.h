#pragma once

// A PlaceSystem scripted by a test. Every element it is not told about answers as what the setup
// program makes: owned by Administrators, SYSTEM and Administrators with full control and Users
// with read and run, on a local fixed drive. It records the paths it was asked to read.

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "service/place/place_decision.h"
#include "service/place/place_system.h"

namespace helper::place {

// So that a failing comparison shows the refusal.
inline void PrintTo(const PlaceRefusal& refusal, std::ostream* out) {
    *out << "{reason " << static_cast<int>(refusal.reason) << ", place "
         << utf8_from_utf16(refusal.place) << ", elsewhere " << utf8_from_utf16(refusal.elsewhere)
         << ", account " << refusal.account << ", value 0x" << std::hex << refusal.value << std::dec
         << "}";
}

}  // namespace helper::place

namespace helper::place::testing {

inline constexpr std::string_view everyone_sid = "S-1-1-0";
inline constexpr std::string_view users_sid = "S-1-5-32-545";
inline constexpr std::string_view user_sid = "S-1-5-21-1111-2222-3333-1001";
inline constexpr std::uint32_t full_control = 0x1F01FF;
inline constexpr std::uint32_t read_and_run = 0x1200A9;
inline constexpr std::uint32_t modify = 0x1301BF;
inline constexpr std::uint8_t object_and_container_inherit = 0x03;

// What the setup program gives its folder, and what the files in it inherit.
inline ElementFacts protected_element(std::u16string path) {
    ElementFacts element;
    element.path = path;
    element.final_path = std::move(path);
    element.owner = std::string(administrators_sid);
    element.access_list = std::vector<AccessEntry>{
        {access_allowed_ace_type, object_and_container_inherit, full_control,
         std::string(system_sid)},
        {access_allowed_ace_type, object_and_container_inherit, full_control,
         std::string(administrators_sid)},
        {access_allowed_ace_type, object_and_container_inherit, read_and_run,
         std::string(users_sid)},
    };
    return element;
}

class FakePlaceSystem final : public PlaceSystem {
public:
    // Answers for particular paths: facts, or a Windows error code.
    std::map<std::u16string, CallResult<ElementFacts>> elements;
    // What full_path makes of a path; a path not listed stays as it is.
    std::map<std::u16string, std::u16string> full_paths;
    CallResult<DriveFacts> drive_answer = DriveFacts{drive_fixed, u"\\Device\\HarddiskVolume3"};
    std::string stand_in;
    std::map<std::string, std::string> account_names;

    std::vector<std::u16string> drives_read;
    std::vector<std::u16string> elements_read;

    std::u16string full_path(std::u16string_view path) override {
        const auto found = full_paths.find(std::u16string(path));
        return found == full_paths.end() ? std::u16string(path) : found->second;
    }
    CallResult<DriveFacts> drive(std::u16string_view root) override {
        drives_read.emplace_back(root);
        return drive_answer;
    }
    CallResult<ElementFacts> element(std::u16string_view path) override {
        elements_read.emplace_back(path);
        const auto found = elements.find(std::u16string(path));
        if (found != elements.end()) return found->second;
        return protected_element(std::u16string(path));
    }
    std::string stand_in_for_administrators() override { return stand_in; }
    std::string account_name(std::string_view sid) override {
        const auto found = account_names.find(std::string(sid));
        return found == account_names.end() ? std::string(sid) : found->second;
    }
    bool same_path(std::u16string_view a, std::u16string_view b) override {
        return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return fold(x) == fold(y); });
    }
    std::string describe_error(std::uint32_t code) override {
        return "system text " + std::to_string(code) + " (os error " + std::to_string(code) + ")";
    }

private:
    static char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }
};

}  // namespace helper::place::testing
