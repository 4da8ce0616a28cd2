#include "service/hub/server/caller_admission.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <optional>
#include <thread>

#include "service/caller/testing/fake_owner_system.h"
#include "service/hub/log/log.h"
#include "service/hub/api/testing/gate.h"
#include "service/hub/http/testing/loopback.h"
#include "service/hub/runtime/testing/failing_thread_start.h"
#include "service/hub/server/testing/served_hub.h"

namespace helper::hub::testing {
namespace {

namespace http = boost::beast::http;
using caller::CallerCheck;
using caller::Ipv4Endpoint;
using caller::TcpOwnerRow;
using caller::testing::FakeOwnerSystem;
using caller::testing::tcp_state_established;

constexpr std::uint32_t helper_pid = 900;
constexpr std::uint32_t caller_pid = 1234;
const std::u16string helper = u"C:\\Velmora\\helper\\helper.exe";
const std::u16string host = u"C:\\Velmora\\tamsel.exe";
const caller::TokenFacts medium{caller::medium_integrity, false, false, false};
constexpr std::string_view refused_body =
    R"({"code":"forbidden","message":"caller is not allowed"})";

Ipv4Endpoint ipv4(const tcp::endpoint& endpoint) {
    return {endpoint.address().to_v4().to_uint(), endpoint.port()};
}

CallerAdmission::Ends ends_of(const tcp::socket& accepted) {
    return {accepted.remote_endpoint(), accepted.local_endpoint()};
}

bool logged(std::string_view entry) {
    for (const auto& e : snapshot_logs()) {
        if (e == entry) return true;
    }
    return false;
}

// A hub whose connections' owners come from a fake table: each client binds its port before it
// connects, so its row is in the table before the hub can see the connection. The table lists no
// listener, which is no evidence of a system without owners: callers are checked.
class CheckedHub {
public:
    explicit CheckedHub(BlockingPool::StartThread start_thread = {}) {
        auto owned = std::make_unique<FakeOwnerSystem>();
        system_ = owned.get();
        system_->add_process(caller_pid, {u"C:\\Tools\\other.exe", medium});
        system_->add_process(77, {host, medium});
        hub_.emplace(small_body_limits(), HubOperations{},
                     std::make_shared<CallerCheck>(std::move(owned), helper),
                     std::move(start_thread));
    }

    // A connected socket whose process the table says is `pid`.
    tcp::socket connect_as(std::uint32_t pid) {
        tcp::socket socket(io_);
        socket.open(tcp::v4());
        socket.bind(loopback(0));
        system_->add_row({ipv4(socket.local_endpoint()), ipv4(loopback(hub_->port())),
                          tcp_state_established, pid});
        socket.connect(loopback(hub_->port()));
        return socket;
    }

    ServedHub& hub() { return *hub_; }
    FakeOwnerSystem& system() { return *system_; }

private:
    asio::io_context io_;
    FakeOwnerSystem* system_ = nullptr;
    std::optional<ServedHub> hub_;
};

http::response<http::string_body> exchange(tcp::socket& socket, std::string_view request,
                                           boost::beast::flat_buffer& buffer) {
    asio::write(socket, asio::buffer(request.data(), request.size()));
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
}

TEST(CallerAdmission, ARefusedCallerGets403ThenTheConnectionClosesAndNoOperationRuns) {
    CheckedHub checked;
    for (const std::string_view request :
         {"GET /logs HTTP/1.1\r\n\r\n",
          "POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n[\"a\",\"s\"]"}) {
        auto socket = checked.connect_as(caller_pid);
        boost::beast::flat_buffer buffer;
        const auto reply = exchange(socket, request, buffer);
        EXPECT_EQ(reply.result_int(), 403);
        EXPECT_EQ(reply.body(), refused_body);
        EXPECT_FALSE(reply.keep_alive()) << "its one answer";
        error_code ec;
        char byte = 0;
        socket.read_some(asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, asio::error::eof) << "closed after the answer, gracefully";
    }
    EXPECT_TRUE(checked.hub().events().events().empty()) << "no operation ran";
    EXPECT_TRUE(
        logged("Helper refused 1 caller; the last: process 1234 (other.exe), a process "
               "that is not allowed"));
}

TEST(CallerAdmission, TheInstalledHostIsServedAsBefore) {
    CheckedHub checked;
    auto socket = checked.connect_as(77);
    boost::beast::flat_buffer buffer;
    const auto stop = exchange(
        socket, "POST /stop HTTP/1.1\r\nContent-Length: 18\r\n\r\n{\"sessionId\":\"s1\"}", buffer);
    EXPECT_EQ(stop.result_int(), 200);
    EXPECT_EQ(checked.hub().events().events(), std::vector<std::string>{"stop s1"});
    EXPECT_EQ(checked.system().open_processes(), 0u);
}

// With no thread to be had for the first round (the system's commit limit reached), nothing stays
// marked as running: the round is posted again, the connection is decided, so are the next ones,
// and the stop still ends.
TEST(CallerAdmission, ARoundWithoutAThreadWedgesNothing) {
    CheckedHub checked(failing_thread_starts({0}));
    for (int i = 0; i < 3; ++i) {
        auto socket = checked.connect_as(77);
        boost::beast::flat_buffer buffer;
        const auto reply = exchange(socket, "GET /logs HTTP/1.1\r\n\r\n", buffer);
        EXPECT_EQ(reply.result_int(), 200) << "connection " << i;
    }
    checked.hub().request_shutdown();
    EXPECT_TRUE(checked.hub().wait_result()) << "the stop did not end";
}

TEST(CallerAdmission, OnlyAListenerRowWithoutOwnerTurnsTheCheckOff) {
    BlockingPool pool(1);
    asio::io_context io;
    tcp::acceptor listener(io, loopback(0));
    const auto bound = listener.local_endpoint();
    const std::string entry =
        "this system does not report connection owners; callers are not checked";
    struct Case {
        const char* name;
        std::optional<std::uint32_t> listener_pid;
        bool checked;
    };
    const Case cases[] = {
        {"the listener's row names the helper", helper_pid, true},
        {"no row for the listener", std::nullopt, true},
        {"the listener's row names no one", 0, false},
    };
    for (const auto& c : cases) {
        auto system = std::make_unique<FakeOwnerSystem>();
        if (c.listener_pid) {
            system->add_row({ipv4(bound), {}, caller::tcp_state_listen, *c.listener_pid});
        }
        log_message("before");
        const auto admission =
            make_caller_admission(std::make_shared<CallerCheck>(std::move(system), helper), bound,
                                  pool, io.get_executor());
        EXPECT_EQ(admission != nullptr, c.checked) << c.name;
        EXPECT_EQ(snapshot_logs().back(), c.checked ? "before" : entry) << c.name;
    }
    EXPECT_FALSE(make_caller_admission(nullptr, bound, pool, io.get_executor()))
        << "no check at all";
}

// A check that waits for the test before it reads the table, which lists no connection.
class HeldSystem final : public caller::OwnerSystem {
public:
    explicit HeldSystem(Gate& gate) : gate_(&gate) {}
    CallResult<std::vector<TcpOwnerRow>> connections() override {
        ++reads;
        gate_->wait();
        return std::vector<TcpOwnerRow>{};
    }
    CallResult<std::vector<TcpOwnerRow>> listeners() override { return std::vector<TcpOwnerRow>{}; }
    CallResult<Process> open_process(std::uint32_t) override { return std::unexpected(5u); }
    CallResult<std::u16string> image_path(Process) override { return std::unexpected(5u); }
    CallResult<caller::TokenFacts> token_facts(Process) override { return std::unexpected(5u); }
    void close(Process) override {}
    bool same_path(std::u16string_view, std::u16string_view) override { return false; }
    CallResult<std::u16string> long_path(std::u16string_view) override {
        return std::unexpected(5u);
    }
    CallResult<std::u16string> short_path(std::u16string_view) override {
        return std::unexpected(5u);
    }

    std::atomic<int> reads{0};

private:
    Gate* gate_;
};

// Accepted ends of loopback connections, for admissions tested without a server.
class Connections {
public:
    Connections() : acceptor_(io_, loopback(0)) {}
    tcp::socket accept_one() {
        clients_.emplace_back(io_);
        clients_.back().connect(acceptor_.local_endpoint());
        return acceptor_.accept();
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::list<tcp::socket> clients_;
};

// Admissions of accepted connections, each noting its outcome once it is known.
class Admissions {
public:
    explicit Admissions(Gate& gate) {
        auto system = std::make_unique<HeldSystem>(gate);
        system_ = system.get();
        admission = std::make_shared<CallerAdmission>(
            std::make_shared<CallerCheck>(std::move(system), helper), pool, io.get_executor());
    }
    ~Admissions() {
        asio::co_spawn(io, admission->finish(), asio::detached);
        io.restart();
        io.run();
        pool.join();
    }

    // The index of a new connection whose admission has begun.
    std::size_t admit(std::shared_ptr<CallerAdmission::Check> check =
                          std::make_shared<CallerAdmission::Check>()) {
        sockets.push_back(connections.accept_one());
        checks.push_back(std::move(check));
        outcomes.push_back(std::nullopt);
        const auto i = outcomes.size() - 1;
        asio::co_spawn(io, admission->admit(ends_of(sockets.back()), checks.back()),
                       [this, i](std::exception_ptr, CallerAdmission::Outcome outcome) {
                           outcomes[i] = outcome;
                       });
        io.restart();
        io.poll();
        return i;
    }

    // Runs the loop until the outcome of `i` is known.
    CallerAdmission::Outcome outcome(std::size_t i) {
        while (!outcomes[i]) {
            io.restart();
            io.run_one_for(5s);
        }
        return *outcomes[i];
    }

    int table_reads() const { return system_->reads; }

    BlockingPool pool{2};
    asio::io_context io;
    std::shared_ptr<CallerAdmission> admission;
    Connections connections;
    std::list<tcp::socket> sockets;
    std::vector<std::shared_ptr<CallerAdmission::Check>> checks;
    std::vector<std::optional<CallerAdmission::Outcome>> outcomes;

private:
    HeldSystem* system_ = nullptr;
};

TEST(CallerAdmission, ChecksQueuedDuringARoundAreDecidedTogetherInTheNext) {
    Gate gate;
    Admissions admissions(gate);
    const auto first = admissions.admit();
    while (admissions.table_reads() == 0) std::this_thread::sleep_for(1ms);  // its round began
    const auto second = admissions.admit();
    const auto third = admissions.admit();
    gate.open();
    EXPECT_EQ(admissions.outcome(first), CallerAdmission::Outcome::refused) << "no row: refused";
    EXPECT_EQ(admissions.outcome(second), CallerAdmission::Outcome::refused);
    EXPECT_EQ(admissions.outcome(third), CallerAdmission::Outcome::refused);
    EXPECT_EQ(admissions.table_reads(), 2) << "one round for the first, one for the other two";
}

// Neither a closing connection nor the stop waits for a round that is slow to read the table.
TEST(CallerAdmission, AClosedConnectionAndTheFinishGiveUpTheirPlacesAtOnce) {
    Gate gate;
    Admissions admissions(gate);
    const auto in_round = admissions.admit();
    while (admissions.table_reads() == 0) std::this_thread::sleep_for(1ms);
    const auto queued = admissions.admit();
    const auto withdrawn = admissions.admit();

    admissions.checks[withdrawn]->withdraw();
    EXPECT_EQ(admissions.outcome(withdrawn), CallerAdmission::Outcome::dropped);
    // A connection that closes before its check is queued: it is never queued.
    auto early = std::make_shared<CallerAdmission::Check>();
    early->withdraw();
    EXPECT_EQ(admissions.outcome(admissions.admit(early)), CallerAdmission::Outcome::dropped);
    bool finished = false;
    asio::co_spawn(admissions.io, admissions.admission->finish(),
                   [&](std::exception_ptr) { finished = true; });
    EXPECT_EQ(admissions.outcome(queued), CallerAdmission::Outcome::dropped);
    EXPECT_EQ(admissions.outcome(in_round), CallerAdmission::Outcome::dropped)
        << "the round still holds the table read";
    while (!finished) admissions.io.run_one_for(5s);
    const auto late = admissions.admit();
    EXPECT_EQ(admissions.outcome(late), CallerAdmission::Outcome::dropped) << "stopping";

    gate.open();  // the round ends and finds every place given up
    admissions.pool.join();
    EXPECT_EQ(admissions.table_reads(), 1);
}

TEST(CallerAdmission, FinishWritesTheRefusalsHeldBack) {
    BlockingPool pool(1);
    asio::io_context io;
    auto system = std::make_unique<FakeOwnerSystem>();
    system->add_process(caller_pid, {u"C:\\Tools\\other.exe", medium});
    system->add_process(4444, {u"C:\\Tools\\second.exe", medium});
    auto* fake = system.get();
    auto admission = std::make_shared<CallerAdmission>(
        std::make_shared<CallerCheck>(std::move(system), helper), pool, io.get_executor());
    Connections connections;
    for (const std::uint32_t pid : {caller_pid, 4444u}) {
        auto socket = connections.accept_one();
        fake->add_row({ipv4(socket.remote_endpoint()), ipv4(socket.local_endpoint()),
                       tcp_state_established, pid});
        auto outcome = asio::co_spawn(
            io, admission->admit(ends_of(socket), std::make_shared<CallerAdmission::Check>()),
            asio::use_future);
        // Only until the check is done: the timer of the refusal held back is the loop's too.
        // The loop may run out of work between the check's completion and the next wait.
        while (outcome.wait_for(0s) != std::future_status::ready) {
            if (io.run_one() == 0) io.restart();
        }
        EXPECT_EQ(outcome.get(), CallerAdmission::Outcome::refused);
    }
    const std::string held_back =
        "Helper refused 1 caller; the last: process 4444 (second.exe), a process that is not "
        "allowed";
    EXPECT_FALSE(logged(held_back)) << "held back within the interval";
    asio::co_spawn(io, admission->finish(), asio::detached);
    io.restart();
    io.run();  // returns at once: the finish stops the timer
    EXPECT_TRUE(logged(held_back));
    pool.join();  // no timer is left to keep the pool busy
}

}  // namespace
}  // namespace helper::hub::testing
