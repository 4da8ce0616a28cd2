#include "service/hub/server/hub_server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "service/hub/http/connection_registry.h"
#include "service/hub/http/deadline_scheduler.h"
#include "service/hub/http/deadline_watch.h"
#include "service/hub/http/first_bytes.h"
#include "service/hub/http/http1_session.h"
#include "service/hub/http/http2_session.h"
#include "service/hub/http/refusal_session.h"
#include "service/hub/http/session_environment.h"
#include "service/hub/http/socket_closing.h"
#include "service/hub/server/caller_admission.h"
#include "service/hub/server/socket_inheritance.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t detection_chunk = 4096;

// Has the caller checked and hands a connection that is not served to its refusal. One that is
// served it reads until the first bytes either are the HTTP/2 connection preface or cannot become
// it, and hands it with those bytes to the matching session.
class ProtocolDetection final : public DrainableConnection,
                                public std::enable_shared_from_this<ProtocolDetection> {
public:
    // `ends`: the client's end as the accept reported it, and the listener's.
    ProtocolDetection(tcp::socket socket, CallerAdmission::Ends ends,
                      std::shared_ptr<const SessionEnvironment> environment,
                      std::shared_ptr<CallerAdmission> caller_admission)
        : socket_(std::move(socket)),
          ends_(ends),
          environment_(std::move(environment)),
          caller_admission_(std::move(caller_admission)),
          deadline_(socket_.get_executor(), environment_->deadlines) {}

    void start() {
        registration_ = Registration(environment_->registry, weak_from_this());
        deadline_.start(weak_from_this(), [this] {
            if (finished_) return;
            check_->withdraw();
            close_connection(socket_);
        });
        asio::co_spawn(
            socket_.get_executor(), [self = shared_from_this()] { return self->run(); },
            asio::detached);
    }

    // No request has begun here: either the caller is still being checked, nothing arrived yet,
    // or only part of the HTTP/2 preface (an HTTP/1 request is handed over with its first byte
    // that differs from the preface). So a drain closes the connection at once.
    void drain() override { close_now(); }

    // A check still queued is given up at once, so the connection does not wait for its turn.
    void close_now() override {
        check_->withdraw();
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->finished_) return;
            close_connection(self->socket_);
        });
    }

private:
    asio::awaitable<void> run() {
        deadline_.expires_after(environment_->limits.idle_timeout);
        // Here rather than in the accept loop, which then takes the next connection meanwhile:
        // under Wine each is a call into its server.
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        make_non_inheritable(socket_.native_handle());
        // Who is calling is settled before the first byte is read.
        const Verdict verdict = co_await admit();
        if (verdict == Verdict::dropped) {
            finish();
            close_connection(socket_);
            co_return;
        }
        if (verdict != Verdict::served) {
            finish();
            const auto refusal =
                verdict == Verdict::refused ? Refusal::caller_refused : Refusal::turned_away;
            start_refusal_session(std::move(socket_), refusal, environment_,
                                  std::move(registration_));
            co_return;
        }
        for (;;) {
            const std::size_t old_size = received_.size();
            received_.resize(old_size + detection_chunk);
            error_code ec;
            const auto n = co_await socket_.async_read_some(
                asio::buffer(received_.data() + old_size, detection_chunk),
                asio::redirect_error(asio::use_awaitable, ec));
            received_.resize(old_size + n);
            if (ec) break;
            const auto protocol = classify_first_bytes(received_);
            if (protocol == FirstBytes::http1) {
                finish();
                start_http1_session(std::move(socket_), std::move(received_), environment_,
                                    std::move(registration_));
                co_return;
            }
            if (protocol == FirstBytes::http2) {
                finish();
                start_http2_session(std::move(socket_), std::move(received_), environment_,
                                    std::move(registration_));
                co_return;
            }
            // Part of the preface: the rest is due within the head's time.
            if (old_size == 0) deadline_.expires_after(environment_->limits.head_timeout);
        }
        finish();
    }

    enum class Verdict { served, refused, turned_away, dropped };

    // The caller's verdict and the registry's place decide how the connection is served: as
    // asked, refused, turned away, or closed unanswered.
    asio::awaitable<Verdict> admit() {
        auto outcome = CallerAdmission::Outcome::served;
        if (caller_admission_) outcome = co_await caller_admission_->admit(ends_, check_);
        if (outcome == CallerAdmission::Outcome::dropped || !socket_.is_open()) {
            co_return Verdict::dropped;
        }
        if (outcome == CallerAdmission::Outcome::refused) {
            registration_.settle();
            co_return Verdict::refused;
        }
        if (registration_.admit() == ConnectionRegistry::Admission::turned_away) {
            co_return Verdict::turned_away;
        }
        co_return Verdict::served;
    }

    void finish() {
        finished_ = true;
        deadline_.stop();
    }

    tcp::socket socket_;
    const CallerAdmission::Ends ends_;
    std::shared_ptr<const SessionEnvironment> environment_;
    // The check is the accept's business: the sessions are handed only its verdict.
    std::shared_ptr<CallerAdmission> caller_admission_;
    // Withdrawn from any thread, before or after the check is queued.
    const std::shared_ptr<CallerAdmission::Check> check_ =
        std::make_shared<CallerAdmission::Check>();
    DeadlineWatch deadline_;
    std::string received_;
    bool finished_ = false;
    Registration registration_;
};

bool is_transient_accept_failure(const error_code& ec) {
    return ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_refused;
}

class HubServer : public std::enable_shared_from_this<HubServer> {
public:
    HubServer(tcp::acceptor listener, const HubConfig& config, BlockingWork& work,
              std::shared_ptr<CallerAdmission> caller_admission, asio::any_io_executor loop,
              asio::any_io_executor strand)
        : listener_(std::move(listener)),
          loop_(std::move(loop)),
          pause_(strand),
          grace_(strand),
          limits_(config.limits),
          interrupt_(config.operations.interrupt),
          work_(work),
          caller_admission_(std::move(caller_admission)),
          registry_(std::make_shared<ConnectionRegistry>(
              strand, ConnectionRegistry::Bounds{config.limits.max_connections,
                                                 config.limits.max_waiting_connections})),
          deadlines_(DeadlineScheduler::create(loop_)) {
        error_code ec;
        bound_ = listener_.local_endpoint(ec);
        const auto port = ec ? config.endpoint.port() : bound_.port();
        environment_ = std::make_shared<SessionEnvironment>(
            SessionEnvironment{DispatchContext{&work, port}, config.limits, registry_, deadlines_});
    }

    asio::awaitable<void> serve(Shutdown shutdown) {
        const auto strand = co_await asio::this_coro::executor;
        asio::co_spawn(strand, std::move(shutdown),
                       asio::bind_executor(strand, [self = shared_from_this()](std::exception_ptr) {
                           self->begin_drain();
                       }));
        co_await accept_loop();
        co_await registry_->wait_until_empty();
        grace_.cancel();
        deadlines_->shut_down();
    }

private:
    asio::awaitable<void> accept_loop() {
        while (!stopping_) {
            // While the room for connections not yet checked is full, the system's backlog keeps
            // the next ones, in order.
            co_await registry_->wait_for_room();
            if (stopping_) break;
            error_code ec;
            // Each connection gets a strand of its own on the shared event loop. The client's end
            // comes with the accept, which asks the system nothing more for it.
            tcp::endpoint client;
            tcp::socket socket = co_await listener_.async_accept(
                asio::make_strand(loop_), client, asio::redirect_error(asio::use_awaitable, ec));
            if (stopping_) break;
            if (ec) {
                if (!is_transient_accept_failure(ec)) co_await pause_accepting();
                continue;
            }
            try {
                const CallerAdmission::Ends ends{client, own_end(socket)};
                std::make_shared<ProtocolDetection>(std::move(socket), ends, environment_,
                                                    caller_admission_)
                    ->start();
            } catch (const std::exception&) {
                // Out of memory for one more connection: it closes, the server goes on.
            }
        }
    }

    // A listener on one address gives every connection that address and its port.
    tcp::endpoint own_end(const tcp::socket& socket) const {
        if (!bound_.address().is_unspecified()) return bound_;
        error_code ignored;
        return socket.local_endpoint(ignored);
    }

    asio::awaitable<void> pause_accepting() {
        pause_.expires_after(limits_.accept_pause);
        error_code ignored;
        co_await pause_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    // New operations are refused from here on, idle connections close and the others finish
    // their request; whatever is still open when the grace is over is closed, so that no client
    // can hold the stop.
    void begin_drain() {
        stopping_ = true;
        error_code ignored;
        listener_.close(ignored);
        pause_.cancel();
        work_.close();
        registry_->drain_all();
        grace_.expires_after(limits_.stop_grace);
        grace_.async_wait([self = shared_from_this()](const error_code& ec) {
            if (ec) return;
            if (self->interrupt_) self->interrupt_();
            self->registry_->close_all();
        });
    }

    tcp::acceptor listener_;
    tcp::endpoint bound_;
    asio::any_io_executor loop_;
    asio::steady_timer pause_;
    asio::steady_timer grace_;
    ServerLimits limits_;
    // A copy: once the grace's handler is queued, cancelling the timer cannot take it back, and
    // it may run after the configuration that lent the operations has gone.
    std::function<void()> interrupt_;
    BlockingWork& work_;
    std::shared_ptr<CallerAdmission> caller_admission_;
    std::shared_ptr<ConnectionRegistry> registry_;
    std::shared_ptr<DeadlineScheduler> deadlines_;
    std::shared_ptr<const SessionEnvironment> environment_;
    bool stopping_ = false;
};

}  // namespace

asio::awaitable<void> serve_until_shutdown(tcp::acceptor listener, const HubConfig& config,
                                           BlockingWork& work,
                                           std::shared_ptr<CallerAdmission> caller_admission,
                                           Shutdown shutdown) {
    const auto loop = co_await asio::this_coro::executor;
    const asio::any_io_executor strand = asio::make_strand(loop);
    auto server = std::make_shared<HubServer>(std::move(listener), config, work,
                                              std::move(caller_admission), loop, strand);
    co_await asio::co_spawn(strand, server->serve(std::move(shutdown)), asio::use_awaitable);
}

}  // namespace helper::hub
