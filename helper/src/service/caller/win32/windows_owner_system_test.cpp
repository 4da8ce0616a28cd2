#include "service/caller/win32/windows_owner_system.h"

#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "common/text.h"
#include "common/win32/executable_path.h"
#include "service/caller/owner_lookup.h"

namespace helper::caller {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Ipv4Endpoint ipv4(const tcp::endpoint& endpoint) {
    return {endpoint.address().to_v4().to_uint(), endpoint.port()};
}

std::u16string own_path() {
    const auto path = current_executable_path();
    return std::u16string(path->begin(), path->end());
}

TEST(WindowsOwnerSystem, ComparesPathsAsWindowsDoes) {
    const auto system = make_windows_owner_system();
    struct Case {
        std::u16string_view a;
        std::u16string_view b;
        bool same;
    };
    const Case cases[] = {
        {u"C:\\Program Files\\Velmora\\tamsel.exe", u"c:\\PROGRAM FILES\\velmora\\TAMSEL.EXE",
         true},
        // Beyond ASCII too: Windows upper-cases each UTF-16 unit by its own table.
        {u"C:\\\u00C9t\u00E9\\\u0394\u03B9\\tamsel.exe",
         u"C:\\\u00E9T\u00C9\\\u03B4\u0399\\tamsel.exe", true},
        {u"C:\\Velmora\\tamsel.exe", u"C:\\Velmora\\tamsel.ex", false},
        {u"C:\\Velmora\\tamsel.exe", u"C:\\Velmora\\tamsel.exe ", false},
        {u"C:\\Velmora\\tamsel.exe", u"C:\\V\u00E9lmora\\tamsel.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system->same_path(c.a, c.b), c.same)
            << utf8_from_utf16(c.a) << " | " << utf8_from_utf16(c.b);
    }
}

// The host's place is resolved once at start: its long form from any form of the helper's own
// path, and its short form, which a host started through 8.3 names reports.
TEST(WindowsOwnerSystem, ResolvesLongAndShortPaths) {
    const auto system = make_windows_owner_system();
    const std::u16string path = own_path();
    const auto short_path = system->short_path(path);
    ASSERT_TRUE(short_path) << short_path.error();
    for (const std::u16string& form : {u"\\\\?\\" + path, *short_path}) {
        const auto long_path = system->long_path(form);
        ASSERT_TRUE(long_path) << long_path.error();
        EXPECT_TRUE(system->same_path(*long_path, path)) << utf8_from_utf16(form);
    }
    EXPECT_FALSE(system->long_path(u"C:\\no such folder\\helper.exe"));
}

// The process side of the look-up on this very process: the image and token calls work and the
// handle is the one asked for.
TEST(WindowsOwnerSystem, ReadsItsOwnProcess) {
    const auto system = make_windows_owner_system();
    const auto process = system->open_process(GetCurrentProcessId());
    ASSERT_TRUE(process) << process.error();
    const OwnedProcess owned(*system, *process);
    const auto image = system->image_path(owned.get());
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(system->same_path(*image, own_path())) << utf8_from_utf16(*image);
    const auto token = system->token_facts(owned.get());
    ASSERT_TRUE(token) << token.error();
    EXPECT_GE(token->integrity_level, low_integrity);
    EXPECT_FALSE(system->open_process(0)) << "the idle process is never opened";
}

// Addresses and ports come out of the table in host byte order: the rows of a real loopback
// connection are found by the endpoints the sockets report.
TEST(WindowsOwnerSystem, FindsTheRowsOfALoopbackConnection) {
    const auto system = make_windows_owner_system();
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(listener.local_endpoint());
    tcp::socket accepted = listener.accept();

    const auto connections = system->connections();
    ASSERT_TRUE(connections) << connections.error();
    EXPECT_NE(ConnectionRows(*connections)
                  .client_row(ipv4(client.local_endpoint()), ipv4(listener.local_endpoint())),
              nullptr);

    const auto listening_rows = system->listeners();
    ASSERT_TRUE(listening_rows) << listening_rows.error();
    EXPECT_EQ(ConnectionRows(*listening_rows)
                  .client_row(ipv4(client.local_endpoint()), ipv4(listener.local_endpoint())),
              nullptr)
        << "listeners only";
    const auto* listening = find_listener_row(*listening_rows, ipv4(listener.local_endpoint()));
    ASSERT_NE(listening, nullptr);
    // Windows names this process; Wine 8 names no one, which is what turns the check off there.
    EXPECT_TRUE(listening->owner_pid == GetCurrentProcessId() || listening->owner_pid == 0)
        << listening->owner_pid;
}

}  // namespace
}  // namespace helper::caller
