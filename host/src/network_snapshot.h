#pragma once

#include <string>
#include <vector>

// One survey of the machine's network state, as the user interface receives it.
struct NetworkSnapshot {
    // True exactly when an interface was selected, wired or wireless.
    bool wifi = false;
    // UTF-8 friendly name of the selected interface; empty when none was selected.
    std::string iface;
    // The qualifying addresses of every eligible adapter, in adapter and then address order.
    std::vector<std::string> ipv6;
};
