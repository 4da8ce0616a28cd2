/*
 * Decides whether the helper may be installed where its executable lies. Facts are read through
 * the PlaceSystem and judged by separate decision functions: first the path, then the drive, then
 * each element of the chain from the root down. The first refusal or failed read ends the check,
 * so nothing below it is read.
 */
#include "service/place/place_check.h"

#include "common/text.h"
#include "service/place/place_chain.h"
#include "service/place/place_report.h"

namespace helper::place {
namespace {

constexpr std::uint32_t error_file_not_found = 2;

std::unexpected<ErrorChain> refused(PlaceSystem& system, std::u16string_view folder,
                                    const PlaceRefusal& refusal) {
    const AccountName name = [&system](std::string_view sid) { return system.account_name(sid); };
    // A refusal is headed by advice about the folder, with the finding as its cause; a failed read
    // is headed by the step that failed.
    return std::unexpected(ErrorChain{refusal_advice(folder), {describe_refusal(refusal, name)}});
}

std::unexpected<ErrorChain> unreadable(PlaceSystem& system, std::string step, std::uint32_t code) {
    return std::unexpected(ErrorChain{std::move(step), {system.describe_error(code)}});
}

}  // namespace

Result<> check_install_place(PlaceSystem& system, std::u16string_view image_path) {
    const std::u16string path = system.full_path(image_path);
    const std::u16string folder = folder_of(path);
    // Sees the path both as given and as resolved; everything after it uses the resolved one.
    if (auto refusal = decide_path(image_path, path)) return refused(system, folder, *refusal);

    const auto drive = system.drive(drive_root_of(path));
    if (!drive) {
        return unreadable(system, "read the drive " + utf8_from_utf16(drive_letter_of(path)),
                          drive.error());
    }
    if (auto refusal = decide_drive(drive_letter_of(path), *drive)) {
        return refused(system, folder, *refusal);
    }

    const TrustedAccounts trusted(system.stand_in_for_administrators());
    const SamePath same_path = [&system](std::u16string_view a, std::u16string_view b) {
        return system.same_path(a, b);
    };
    for (const auto& [element_path, role, may_be_absent] : place_chain(path)) {
        const auto element = system.element(element_path);
        // Only the Core, and only with code 2, may be skipped. Code 5 for the Core, or code 2 for
        // helper.exe, falls through to the failure below.
        if (!element && may_be_absent && element.error() == error_file_not_found) continue;
        if (!element) {
            return unreadable(system, "read the access rights of " + utf8_from_utf16(element_path),
                              element.error());
        }
        if (auto refusal = decide_element(*element, role, trusted, same_path)) {
            return refused(system, folder, *refusal);
        }
    }
    return {};
}

}  // namespace helper::place
