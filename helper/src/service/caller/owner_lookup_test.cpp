/*
 * Runs the owner look-ups against a FakeOwnerSystem, whose rows, processes and failing call are
 * set up before the look-up under test. The facts or port holder that come back are compared with
 * what the case expects, while the fake's record of calls and open handles shows the order in
 * which the system was used and whether processes were closed. A LookedUpCallers closes its
 * processes through the fake, so the fake must outlive it, and a count of zero open handles can be
 * expected only after the result is destroyed.
 */
#include "service/caller/owner_lookup.h"

#include <gtest/gtest.h>

#include "service/caller/testing/fake_owner_system.h"

namespace helper::caller {
namespace {

using testing::FakeOwnerSystem;
using testing::loopback_endpoint;
using testing::tcp_state_established;

const Ipv4Endpoint hub = loopback_endpoint(47890);
const Ipv4Endpoint client = loopback_endpoint(50001);
// The two sides have different PIDs, so an answer taken from one of the helper's own rows shows up
// as 900 instead of 1234.
constexpr std::uint32_t helper_pid = 900;
constexpr std::uint32_t caller_pid = 1234;
const TokenFacts medium{medium_integrity, false, false, false};

TcpOwnerRow client_row(std::uint32_t pid) { return {client, hub, tcp_state_established, pid}; }
// The hub's side of the same connection: the same ends the other way round.
TcpOwnerRow server_row() { return {hub, client, tcp_state_established, helper_pid}; }
// A listener has no peer: its remote end stays address 0 and port 0.
TcpOwnerRow listener_row(std::uint32_t pid) { return {hub, {}, tcp_state_listen, pid}; }

// A system on which the caller's connection and process are as they should be.
void add_connected_caller(FakeOwnerSystem& system) {
    // All three rows name the hub's endpoint, but only the client's row has `client` as its local
    // end, so the look-up has to match both ends the right way round to reach the caller.
    system.add_row(listener_row(helper_pid));
    system.add_row(server_row());
    system.add_row(client_row(caller_pid));
    system.add_process(caller_pid, {u"C:\\Tools\\caller.exe", medium});
    system.add_process(helper_pid, {u"C:\\Velmora\\helper\\helper.exe", medium});
}

// The look-up of the one connection `client` to the hub.
LookedUpCallers look_up_one(FakeOwnerSystem& system) {
    const ConnectionEnds ends[] = {{client, hub}};
    return look_up_callers(system, ends);
}

TEST(LookUpCaller, ReadsTheTableAroundTheOpenAndDecidesWithTheProcessHeld) {
    FakeOwnerSystem system;
    add_connected_caller(system);
    {
        // The inner scope ends the life of `callers`, and with it the OwnedProcess that holds the
        // handle, before the closing counts below are read.
        const auto callers = look_up_one(system);
        ASSERT_EQ(callers.facts.size(), 1u);
        const auto& facts = callers.facts[0];
        EXPECT_EQ(facts.lookup, OwnerLookup::found);
        EXPECT_EQ(facts.pid, caller_pid);
        EXPECT_EQ(facts.image_path, u"C:\\Tools\\caller.exe");
        EXPECT_EQ(facts.token, medium);
        EXPECT_EQ(system.open_processes(), 1u) << "held while the caller decides";
    }
    // The open stands between the two reads: until the handle is held the PID could pass to
    // another process, so only a read made after it can confirm the owner. Path and token come
    // last, once the owner is confirmed.
    EXPECT_EQ(system.calls(),
              (std::vector<std::string>{"connections", "open_process 1234", "connections",
                                        "image_path", "token_facts"}));
    // The two counts work together: a handle never closed would stay open here, and one closed
    // twice would count as a bad close.
    EXPECT_EQ(system.open_processes(), 0u);
    EXPECT_EQ(system.bad_closes(), 0u);
}

struct RaceCase {
    const char* name;
    // Answers to successive connections() calls, first read first. Where a case gives just one,
    // the second read falls back to the fake's own rows, which are empty in this test.
    std::vector<std::vector<TcpOwnerRow>> reads;
    OwnerLookup expected;
};

TEST(LookUpCaller, RefusesWhatTheTwoReadsDoNotAgreeOn) {
    const RaceCase cases[] = {
        // The owner exited after the first read and its PID went to a new process, which the
        // open then reached; the second read names the connection's real state.
        {"the PID was reused between the reads",
         {{client_row(caller_pid)}, {client_row(4321)}},
         OwnerLookup::raced},
        {"the connection closed between the reads",
         {{client_row(caller_pid)}, {}},
         OwnerLookup::raced},
        {"a row that only the server's side matches", {{server_row()}}, OwnerLookup::missing},
        {"no row at all", {{}}, OwnerLookup::missing},
        {"a row without an owner", {{client_row(0)}}, OwnerLookup::missing},
        {"a row of another client",
         {{{loopback_endpoint(50002), hub, 5, caller_pid}}},
         OwnerLookup::missing},
    };
    for (const auto& c : cases) {
        FakeOwnerSystem system;
        system.add_process(caller_pid, {u"C:\\Tools\\caller.exe", medium});
        // PID 4321 exists too, so that in the reuse case nothing but the disagreement between the
        // reads, 1234 and then 4321, can lead to `raced`.
        system.add_process(4321, {u"C:\\Program Files\\Velmora\\tamsel.exe", medium});
        system.script_connection_reads(c.reads);
        // The result is a temporary, destroyed at the end of this statement, so the next line
        // already sees its handles closed.
        EXPECT_EQ(look_up_one(system).facts.at(0).lookup, c.expected) << c.name;
        EXPECT_EQ(system.open_processes(), 0u) << c.name;
        EXPECT_EQ(system.bad_closes(), 0u) << c.name;
    }
}

// Only a socket that is gone spares the look-up: a client that shut down its sending side after a
// whole request waits for the reply like any other.
TEST(LookUpCaller, OnlyAGoneSocketIsPassedOver) {
    struct Case {
        const char* name;
        std::vector<TcpOwnerRow> rows;
        OwnerLookup expected;
    };
    // Ends and owner are the same in every row; the state alone decides the outcome.
    const auto row = [](std::uint32_t state) {
        return TcpOwnerRow{client, hub, state, caller_pid};
    };
    // In the last case the live row lies between two lingering ones, so taking simply the first or
    // the last match would give `gone`.
    const Case cases[] = {
        {"established", {row(tcp_state_established)}, OwnerLookup::found},
        {"half-closed, its FIN not yet acknowledged",
         {row(tcp_state_fin_wait1)},
         OwnerLookup::found},
        {"half-closed", {row(tcp_state_fin_wait2)}, OwnerLookup::found},
        {"closed", {row(tcp_state_closed)}, OwnerLookup::gone},
        {"in TIME_WAIT", {row(tcp_state_time_wait)}, OwnerLookup::gone},
        {"being deleted", {row(tcp_state_delete_tcb)}, OwnerLookup::gone},
        {"its port reused while the last connection on it lingers",
         {row(tcp_state_time_wait), row(tcp_state_established), row(tcp_state_time_wait)},
         OwnerLookup::found},
    };
    for (const auto& c : cases) {
        FakeOwnerSystem system;
        system.add_process(caller_pid, {u"C:\\Tools\\caller.exe", medium});
        for (const auto& r : c.rows) system.add_row(r);
        EXPECT_EQ(look_up_one(system).facts.at(0).lookup, c.expected) << c.name;
        EXPECT_EQ(system.open_processes(), 0u) << c.name;
    }
}

// Each call of the sequence fails once, in turn, until none is left to fail.
TEST(LookUpCaller, EveryFailingCallRefusesAndLeavesNoProcessOpen) {
    // The loop has no bound of its own. A failed call is recorded as well, so the list is longer
    // than `failing` whenever the failure was reached; with five calls, indexes 0 to 4 fail one
    // each and index 5 fails nothing and ends the loop.
    for (std::size_t failing = 0;; ++failing) {
        // A new fake each round, because the index counts from the first call the fake ever
        // recorded.
        FakeOwnerSystem system;
        add_connected_caller(system);
        system.fail_call(failing);
        const auto lookup = look_up_one(system).facts.at(0).lookup;
        EXPECT_EQ(system.open_processes(), 0u) << "call " << failing;
        EXPECT_EQ(system.bad_closes(), 0u) << "call " << failing;
        if (failing >= system.calls().size()) {
            EXPECT_EQ(lookup, OwnerLookup::found);
            EXPECT_EQ(failing, 5u) << "the sequence has five calls";
            break;
        }
        // A failing call has to stay distinct from `missing` and `raced`. Indexing calls() is in
        // range here, since the branch above has left the loop otherwise.
        EXPECT_EQ(lookup, OwnerLookup::failed)
            << "call " << failing << ": " << system.calls()[failing];
    }
}

// A queue of checks costs two table reads and one open of each owner, however long it is.
TEST(LookUpCaller, ChecksManyConnectionsWithOneReadBeforeAndOneAfter) {
    const Ipv4Endpoint second = loopback_endpoint(50002);
    const Ipv4Endpoint third = loopback_endpoint(50003);
    const Ipv4Endpoint gone = loopback_endpoint(50004);
    FakeOwnerSystem system;
    system.add_row(client_row(caller_pid));
    // Four connections but two owners: 1234 holds the first two, and 77 the third and the
    // lingering fourth.
    system.add_row({second, hub, tcp_state_established, caller_pid});
    system.add_row({third, hub, tcp_state_established, 77});
    system.add_row({gone, hub, tcp_state_time_wait, 77});
    system.add_process(caller_pid, {u"C:\\Tools\\caller.exe", medium});
    system.add_process(77, {u"C:\\Velmora\\tamsel.exe", medium});
    const ConnectionEnds ends[] = {{client, hub}, {second, hub}, {third, hub}, {gone, hub}};
    {
        const auto callers = look_up_callers(system, ends);
        // An assertion that ends the test, since the lines below index up to facts[3].
        ASSERT_EQ(callers.facts.size(), 4u);
        EXPECT_EQ(callers.facts[0].image_path, u"C:\\Tools\\caller.exe");
        EXPECT_EQ(callers.facts[1].image_path, u"C:\\Tools\\caller.exe");
        EXPECT_EQ(callers.facts[2].image_path, u"C:\\Velmora\\tamsel.exe");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(callers.facts[i].lookup, OwnerLookup::found) << i;
        EXPECT_EQ(callers.facts[3].lookup, OwnerLookup::gone);
        EXPECT_EQ(system.open_processes(), 2u);
    }
    // Both opens fall between the reads, so one second read confirms both owners. Path and token
    // are then read once for each owner, not for each connection: eight calls for four
    // connections.
    EXPECT_EQ(system.calls(),
              (std::vector<std::string>{"connections", "open_process 1234", "open_process 77",
                                        "connections", "image_path", "token_facts", "image_path",
                                        "token_facts"}));
    EXPECT_EQ(system.open_processes(), 0u);
    EXPECT_EQ(system.bad_closes(), 0u);
}

TEST(ReportsNoOwners, OnlyTheListenersOwnRowWithPidZeroIsEvidence) {
    struct Case {
        const char* name;
        std::vector<TcpOwnerRow> rows;
        bool fails;
        bool expected;
    };
    const Case cases[] = {
        {"the listener with PID 0, as under Wine 8", {listener_row(0)}, false, true},
        {"the listener with the helper's PID, as on Windows",
         {listener_row(helper_pid)},
         false,
         false},
        {"no row for the listener",
         {{loopback_endpoint(47891), {}, tcp_state_listen, 0}},
         false,
         false},
        {"a connection on the port with PID 0, not the listener", {server_row()}, false, false},
        {"the table cannot be read", {listener_row(0)}, true, false},
    };
    for (const auto& c : cases) {
        FakeOwnerSystem system;
        for (const auto& row : c.rows) system.add_row(row);
        // Index 0 is the table read. The row in that case would count as evidence if it were read,
        // so the failure alone must turn the answer to false.
        if (c.fails) system.fail_call(0);
        EXPECT_EQ(reports_no_owners(system, hub), c.expected) << c.name;
    }
}

TEST(FindPortHolder, NamesTheListenerBeforeAnyConnectionOnThePort) {
    struct Case {
        const char* name;
        std::vector<TcpOwnerRow> rows;
        std::optional<PortHolder> expected;
    };
    // Address 0 is the wildcard: a listener there covers the hub's address as well, so it keeps
    // the hub from binding the same port.
    const Ipv4Endpoint wildcard{0, 47890};
    const Case cases[] = {
        {"a listener on the wildcard address",
         {{hub, client, tcp_state_established, 77}, {wildcard, {}, tcp_state_listen, caller_pid}},
         PortHolder{caller_pid, u"caller.exe"}},
        {"a connection alone: only listeners are read, the whole table is slow to read",
         {{hub, client, tcp_state_established, 77}},
         std::nullopt},
        {"a listener on another address",
         {{{0x0A000001, 47890}, {}, tcp_state_listen, 55}},
         std::nullopt},
        {"a listener without an owner", {listener_row(0)}, std::nullopt},
        {"nothing on the port", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeOwnerSystem system;
        // PIDs 77 and 55 have no process here. Choosing one by mistake would still show, as a
        // holder is returned even when its process cannot be read, with an empty name.
        system.add_process(caller_pid, {u"C:\\Tools\\caller.exe", medium});
        for (const auto& row : c.rows) system.add_row(row);
        EXPECT_EQ(find_port_holder(system, hub), c.expected) << c.name;
        // A PortHolder carries no handle, so a process opened for its name must be closed by the
        // time the call returns.
        EXPECT_EQ(system.open_processes(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace helper::caller
