#include "service/hub/server/bind_failure.h"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

namespace asio = boost::asio;

TEST(DescribeBindFailure, NamesTheHolderOrTheReservedRanges) {
    struct Case {
        const char* name;
        boost::system::error_code error;
        std::optional<caller::PortHolder> holder;
        std::string expected;
    };
    const caller::PortHolder named{1234, u"name.exe"};
    const caller::PortHolder unnamed{1234, u""};
    const Case cases[] = {
        {"in use, the holder named", asio::error::address_in_use, named,
         "port 47890 is in use by process 1234 (name.exe): SYSTEM TEXT"},
        {"in use, the holder's image unreadable", asio::error::address_in_use, unnamed,
         "port 47890 is in use by process 1234: SYSTEM TEXT"},
        {"in use, no holder reported", asio::error::address_in_use, std::nullopt,
         "port 47890 is in use by another process: SYSTEM TEXT"},
        {"denied beside another process's exclusive socket", asio::error::access_denied, named,
         "port 47890 is in use by process 1234 (name.exe): SYSTEM TEXT"},
        {"denied with no holder: a reserved range", asio::error::access_denied, std::nullopt,
         "port 47890 is refused by the system: it lies in a range that the system reserves, or "
         "another process holds it exclusively (see the reserved ranges with: netsh int ipv4 show "
         "excludedportrange protocol=tcp): SYSTEM TEXT"},
        {"any other failure", asio::error::no_buffer_space, named, "SYSTEM TEXT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_bind_failure(c.error, 47890, c.holder, "SYSTEM TEXT"), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace helper::hub
