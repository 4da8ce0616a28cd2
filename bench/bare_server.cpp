// A minimal fixed-reply server: Beast for HTTP/1.1, nghttp2 for h2c by prior knowledge, on the same
// runtime shape as the hub (one worker per logical processor). It is the yardstick for the hub's
// own request rate; it does nothing but answer every request with the same short text.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nghttp2/nghttp2.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view reply_body = "fixed reply";
// The 24 bytes an HTTP/2 client sends first. detect compares the start of each connection with
// them, and nghttp2 must still be fed them afterwards.
constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The buffer arrives holding what detect has already read, so the first async_read parses those
// bytes before it reads more. Bytes past the end of one request stay in the buffer for the next
// turn, which is why it lives outside the loop.
asio::awaitable<void> serve_http1(beast::tcp_stream stream, beast::flat_buffer buffer) {
    for (;;) {
        http::request<http::string_body> request;
        beast::error_code ec;
        co_await http::async_read(stream, buffer, request,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = reply_body;
        response.keep_alive(request.keep_alive());
        // Sets Content-Length from the body, so it has to come after the body is assigned; without
        // it a client on a kept connection could not tell where the reply ends.
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !response.keep_alive()) co_return;
    }
}

// Owns the nghttp2 session of one connection. The pointer is null until serve_h2 creates the
// session, and nghttp2_session_del does nothing on null.
struct H2Connection {
    nghttp2_session* session = nullptr;
    ~H2Connection() { nghttp2_session_del(session); }

    // Called by nghttp2 while flush collects output. The end flag is set on the first call, so
    // that one call has to carry the whole 11-byte body.
    static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                             uint32_t* flags, nghttp2_data_source*, void*) {
        const size_t n = std::min(length, reply_body.size());
        std::memcpy(buf, reply_body.data(), n);
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // Runs inside nghttp2_session_mem_recv, once per complete frame. A request without a body ends
    // with its HEADERS frame, one with a body with its last DATA frame; either way END_STREAM
    // marks the moment to reply. The reply is only queued here and leaves with the next flush.
    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void*) {
        const bool request_done =
            (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
        if (!request_done) return 0;
        static const std::string length = std::to_string(reply_body.size());
        // The numbers are the name and value lengths and must match the literals, for example 7
        // for ":status" and 3 for "200". The pseudo-header has to come before the ordinary fields.
        // With NGHTTP2_NV_FLAG_NONE nghttp2 copies names and values, so this array may go away on
        // return.
        std::array<nghttp2_nv, 3> headers{{
            {(uint8_t*)":status", (uint8_t*)"200", 7, 3, NGHTTP2_NV_FLAG_NONE},
            {(uint8_t*)"content-type", (uint8_t*)"text/plain; charset=utf-8", 12, 25,
             NGHTTP2_NV_FLAG_NONE},
            {(uint8_t*)"content-length", (uint8_t*)length.data(), 14, length.size(),
             NGHTTP2_NV_FLAG_NONE},
        }};
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        nghttp2_submit_response(session, frame->hd.stream_id, headers.data(), headers.size(),
                                &provider);
        return 0;
    }
};

// Gathers all pending output into one write. Each block from nghttp2_session_mem_send is valid
// only until the next call, hence the copy into `out`. Zero means nothing is left and a negative
// value is an error; both end the gathering. A failed write throws, and serve_h2 catches it.
asio::awaitable<void> flush(tcp::socket& socket, nghttp2_session* session) {
    std::vector<uint8_t> out;
    for (;;) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n <= 0) break;
        out.insert(out.end(), data, data + n);
    }
    if (!out.empty()) co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
}

asio::awaitable<void> serve_h2(tcp::socket socket, beast::flat_buffer buffer) {
    H2Connection connection;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, H2Connection::on_frame_recv);
    nghttp2_session_server_new(&connection.session, callbacks, &connection);
    // The session keeps its own copy of the callbacks, so this object can go at once.
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100};
    // A server's first frame must be SETTINGS. Queued before any input is fed, it goes out ahead
    // of every reply.
    nghttp2_submit_settings(connection.session, NGHTTP2_FLAG_NONE, &settings, 1);

    auto feed = [&](const void* data, std::size_t size) {
        return nghttp2_session_mem_recv(connection.session, static_cast<const uint8_t*>(data),
                                        size) >= 0;
    };
    try {
        // detect has taken the preface off the socket, and the session refuses a connection that
        // does not begin with it.
        if (!feed(buffer.data().data(), buffer.size())) co_return;
        std::array<char, 16384> chunk;
        for (;;) {
            // Flushing comes before reading: the client may be waiting for the SETTINGS or for
            // replies queued by the last feed, and would send nothing more until they arrive.
            co_await flush(socket, connection.session);
            // Neither reading nor writing wanted means the session is over, for instance after a
            // GOAWAY.
            if (!nghttp2_session_want_read(connection.session) &&
                !nghttp2_session_want_write(connection.session))
                co_return;
            const std::size_t n =
                co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
            if (!feed(chunk.data(), n)) co_return;
        }
    } catch (const std::exception&) {
    }
}

// Chooses the protocol by reading until the bytes differ from the preface or all 24 have matched.
// "GET" differs at its first byte; "POST" matches on P and differs at O. Each read is capped at
// the bytes still missing, so an HTTP/2 connection hands over exactly the preface.
asio::awaitable<void> detect(tcp::socket socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (buffer.size() < preface.size()) {
        const std::size_t n =
            co_await socket.async_read_some(buffer.prepare(preface.size() - buffer.size()),
                                            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        buffer.commit(n);
        const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (preface.substr(0, seen.size()) != seen) break;
    }
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (seen == preface) {
        co_await serve_h2(std::move(socket), std::move(buffer));
    } else {
        co_await serve_http1(beast::tcp_stream(std::move(socket)), std::move(buffer));
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
        // Each connection gets its own strand, so its handlers do not run at the same time
        // although all workers share one io_context.
        tcp::socket socket = co_await acceptor.async_accept(
            asio::make_strand(acceptor.get_executor()), asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        // Taken before the move, because the order in which the arguments of co_spawn are
        // evaluated is not fixed.
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, detect(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::stoi(argv[1])) : 47891;
    // hardware_concurrency may answer 0, which would leave no worker.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    asio::io_context io(static_cast<int>(threads));
    // This constructor also binds and listens, so clients can connect by the time the ready line
    // is printed.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::co_spawn(io, accept_loop(acceptor), asio::detached);
    std::printf("bare server ready on 127.0.0.1:%u\n", port);
    // io.run blocks from here on; without the flush, a program reading this output through a pipe
    // would not see the ready line.
    std::fflush(stdout);
    std::vector<std::thread> workers;
    // The main thread is a worker too: with 8 processors, 7 threads start here.
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();
}
