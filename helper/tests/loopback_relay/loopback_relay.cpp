// A Windows test client for the end-to-end tests: relays every connection it accepts on a
// loopback port of its own to the hub, over a connection of its own. The hub's peer is then a
// Windows socket of this process, as it is for the desktop host's HTTP client, while the test
// drives the traffic from Linux. Copied under other names and folders, it is also whatever
// program the test wants the hub to see as its caller.
//
//   loopback-relay [--target PORT]
//
// Prints "relay on PORT" once it listens on 127.0.0.1 (an ephemeral port), then relays until its
// standard input ends. A half-close travels through (either side's end of sending becomes a
// shutdown of sending on the other connection), and a connection that fails or is reset takes its
// twin down with a reset too, so each side sees what the other did.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr unsigned short hub_port = 47890;
constexpr std::size_t chunk = 16 * 1024;

// Both directions of one relayed connection.
class Pair : public std::enable_shared_from_this<Pair> {
public:
    Pair(tcp::socket client, asio::io_context& io)
        : client_(std::move(client)), hub_(io) {}

    void start(const tcp::endpoint& target) {
        hub_.async_connect(target, [self = shared_from_this()](const error_code& ec) {
            if (ec) {
                self->reset_both();
                return;
            }
            error_code ignored;
            self->hub_.set_option(tcp::no_delay(true), ignored);
            self->client_.set_option(tcp::no_delay(true), ignored);
            self->pump(self->client_, self->hub_, self->to_hub_);
            self->pump(self->hub_, self->client_, self->to_client_);
        });
    }

private:
    using Buffer = std::array<char, chunk>;

    void pump(tcp::socket& from, tcp::socket& to, Buffer& buffer) {
        from.async_read_some(
            asio::buffer(buffer),
            [self = shared_from_this(), &from, &to, &buffer](const error_code& ec, std::size_t n) {
                if (ec == asio::error::eof) {
                    error_code ignored;
                    to.shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                if (ec) {
                    self->reset_both();
                    return;
                }
                asio::async_write(to, asio::buffer(buffer.data(), n),
                                  [self, &from, &to, &buffer](const error_code& ec, std::size_t) {
                                      if (ec) {
                                          self->reset_both();
                                          return;
                                      }
                                      self->pump(from, to, buffer);
                                  });
            });
    }

    // An abortive close, so that a reset on one side is a reset on the other.
    void reset_both() {
        for (tcp::socket* socket : {&client_, &hub_}) {
            if (!socket->is_open()) continue;
            error_code ignored;
            socket->set_option(asio::socket_base::linger(true, 0), ignored);
            socket->close(ignored);
        }
    }

    tcp::socket client_;
    tcp::socket hub_;
    Buffer to_hub_{};
    Buffer to_client_{};
};

void accept_next(tcp::acceptor& acceptor, asio::io_context& io, const tcp::endpoint& target) {
    acceptor.async_accept([&acceptor, &io, target](const error_code& ec, tcp::socket socket) {
        if (!ec) std::make_shared<Pair>(std::move(socket), io)->start(target);
        if (ec != asio::error::operation_aborted) accept_next(acceptor, io, target);
    });
}

unsigned short target_port(int argc, char** argv) {
    if (argc == 1) return hub_port;
    if (argc == 3 && std::strcmp(argv[1], "--target") == 0) {
        return static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 10));
    }
    std::fputs("usage: loopback-relay [--target PORT]\n", stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const tcp::endpoint target(asio::ip::address_v4::loopback(), target_port(argc, argv));
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen(asio::socket_base::max_listen_connections);
    std::printf("relay on %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    std::fflush(stdout);

    accept_next(acceptor, io, target);
    // The test ends the relay by closing its standard input; its connections end with it.
    std::thread([] {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[256];
        DWORD read = 0;
        while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        }
        ExitProcess(0);
    }).detach();
    io.run();
    return 0;
}
