#pragma once

#include <string>
#include <vector>

#include "service/windows/service_events.h"

namespace helper::service::testing {

// The Event Log as a list of what was written, for code that writes from one thread.
class RecordedEvents final : public ServiceEventLog {
public:
    struct Entry {
        ServiceEvent event;
        std::string text;
        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries;

    void report(ServiceEvent event, const std::string& text) override {
        entries.push_back({event, text});
    }
};

}  // namespace helper::service::testing
