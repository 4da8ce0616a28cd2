/*
 * Words refused callers as log text and decides when that text comes out. Each refusal first
 * raises the count and replaces the last caller; refused() then returns the text through flush(),
 * or none, in which case the owner calls flush() once due() is reached. flush() itself does not
 * check the interval.
 */
#include "service/hub/server/refusal_log.h"

#include <utility>

#include "service/caller/untrusted_text.h"
#include "service/caller/windows_paths.h"

namespace helper::hub {

RefusalLog::RefusalLog(Clock::duration interval) : interval_(interval) {}

std::optional<std::string> RefusalLog::refused(Clock::time_point now,
                                               const caller::CheckedCaller& caller) {
    ++held_back_;
    last_ = caller;
    if (last_entry_ && now - *last_entry_ < interval_) return std::nullopt;
    return flush(now);
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::due() const {
    // A refusal is held back only after an earlier entry, because the very first one is flushed at
    // once.
    if (held_back_ == 0 || !last_entry_) return std::nullopt;
    return *last_entry_ + interval_;
}

std::optional<std::string> RefusalLog::flush(Clock::time_point now) {
    if (held_back_ == 0) return std::nullopt;
    // The text reads the count, so it is built before the reset.
    std::string text = entry();
    held_back_ = 0;
    last_entry_ = now;
    return text;
}

// "Helper refused 3 callers; the last: process 1234 (name.exe), a process that is not allowed"
std::string RefusalLog::entry() const {
    std::string text = "Helper refused " + std::to_string(held_back_) +
                       (held_back_ == 1 ? " caller" : " callers") + "; the last: ";
    if (last_.pid == 0) {
        text += "no process found";
    } else {
        text += "process " + std::to_string(last_.pid) + " (";
        const auto name = caller::file_name_of(last_.image_path);
        text += name.empty() ? std::string("name unknown") : caller::loggable_name(name);
        text += ")";
    }
    text += ", ";
    text += caller::describe(last_.verdict);
    return text;
}

}  // namespace helper::hub
