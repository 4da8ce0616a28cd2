/*
 * Checks the full message for each kind of bind failure from a table of cases, with a fake
 * reservation lookup that records the ports it is asked about. Each case therefore tests both the
 * text and whether the lookup was made at all.
 */
#include "service/hub/server/bind_failure.h"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace helper::hub {
namespace {

namespace asio = boost::asio;

TEST(DescribeBindFailure, NamesTheHolderOrTheReservedRanges) {
    struct Case {
        const char* name;
        boost::system::error_code error;
        std::optional<caller::PortHolder> holder;
        bool reservation_reported;
        std::string expected;
    };
    const caller::PortHolder named{1234, u"name.exe"};
    const caller::PortHolder unnamed{1234, u""};
    // Stops before the closing parenthesis, so that a case can add either "): SYSTEM TEXT" or the
    // reservation note first. It also serves below as the prefix that tells which cases should
    // consult the lookup.
    const std::string ranges =
        "port 47890 is refused by the system: it lies in a range that the system reserves, or "
        "another process holds it exclusively (see the reserved ranges with: netsh int ipv4 show "
        "excludedportrange protocol=tcp";
    // Several cases set `reservation_reported` although no reservation should appear in their
    // text: a holder, or an error other than access denied, must keep it out.
    const Case cases[] = {
        {"in use, the holder named", asio::error::address_in_use, named, true,
         "port 47890 is in use by process 1234 (name.exe): SYSTEM TEXT"},
        {"in use, the holder's image unreadable", asio::error::address_in_use, unnamed, false,
         "port 47890 is in use by process 1234: SYSTEM TEXT"},
        {"in use, no holder reported", asio::error::address_in_use, std::nullopt, true,
         "port 47890 is in use by another process: SYSTEM TEXT"},
        {"denied beside another process's exclusive socket", asio::error::access_denied, named,
         true, "port 47890 is in use by process 1234 (name.exe): SYSTEM TEXT"},
        {"denied with no holder: a reserved range", asio::error::access_denied, std::nullopt, false,
         ranges + "): SYSTEM TEXT"},
        {"denied with no holder, the port reserved by an administrator", asio::error::access_denied,
         std::nullopt, true,
         ranges + "; port 47890 has an administered reservation there, marked *): SYSTEM TEXT"},
        {"any other failure", asio::error::no_buffer_space, named, true, "SYSTEM TEXT"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> asked;
        const ReservationLookup lookup = [&](std::uint16_t port) {
            asked.push_back(port);
            return c.reservation_reported;
        };
        EXPECT_EQ(describe_bind_failure(c.error, 47890, c.holder, lookup, "SYSTEM TEXT"),
                  c.expected)
            << c.name;
        // Asked for the bound port, and only where a reservation can explain the refusal.
        const bool ranges_named = c.expected.starts_with(ranges);
        // Comparing the whole list checks the port and the number of calls together: exactly one
        // call with 47890 where the ranges are named, and none elsewhere.
        EXPECT_EQ(asked,
                  ranges_named ? std::vector<std::uint16_t>{47890} : std::vector<std::uint16_t>{})
            << c.name;
    }
}

}  // namespace
}  // namespace helper::hub
