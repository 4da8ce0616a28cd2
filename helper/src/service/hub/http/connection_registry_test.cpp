#include "service/hub/http/connection_registry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace helper::hub {
namespace {

// A connection that only notes what it was told.
class Recorder final : public DrainableConnection {
public:
    explicit Recorder(std::string name, std::vector<std::string>& told)
        : name_(std::move(name)), told_(told) {}
    void drain() override { told_.push_back("drain " + name_); }
    void close_now() override { told_.push_back("close " + name_); }

private:
    std::string name_;
    std::vector<std::string>& told_;
};

class Registry : public ::testing::Test {
protected:
    // A new connection, unchecked.
    std::uint64_t connect(const std::string& name) {
        connections.push_back(std::make_shared<Recorder>(name, told));
        return registry->add(connections.back());
    }
    // A connection let in by the caller check.
    std::uint64_t admitted(const std::string& name) {
        const auto id = connect(name);
        EXPECT_EQ(registry->admit(id), ConnectionRegistry::Admission::admitted) << name;
        return id;
    }
    // Whether the accept loop could accept one more now.
    bool room_for_one_more() {
        auto done = std::make_shared<bool>(false);
        boost::asio::co_spawn(io, registry->wait_for_room(),
                              [done](std::exception_ptr) { *done = true; });
        io.restart();
        io.poll();
        return *done;
    }

    boost::asio::io_context io;
    // Three admitted places and a waiting room of two.
    std::shared_ptr<ConnectionRegistry> registry =
        std::make_shared<ConnectionRegistry>(io.get_executor(), ConnectionRegistry::Bounds{3, 2});
    std::vector<std::shared_ptr<Recorder>> connections;
    std::vector<std::string> told;
};

TEST_F(Registry, PastTheBoundTheLongestIdleAdmittedConnectionMakesRoom) {
    const auto a = admitted("a");
    admitted("b");
    const auto c = admitted("c");
    registry->set_busy(a, true);
    registry->set_busy(a, false);  // idle again: now the most recently idle one
    EXPECT_TRUE(told.empty());

    admitted("d");
    EXPECT_EQ(told, std::vector<std::string>{"close b"});
    // b still counts until it has closed; it is not told twice.
    registry->set_busy(c, true);
    admitted("e");
    EXPECT_EQ(told, (std::vector<std::string>{"close b", "close a"}));
}

TEST_F(Registry, WithEveryPlaceBusyANewcomerIsTurnedAwayNotClosed) {
    const auto a = admitted("a");
    const auto b = admitted("b");
    const auto c = admitted("c");
    for (const auto id : {a, b, c}) registry->set_busy(id, true);
    const auto d = connect("d");
    EXPECT_EQ(registry->admit(d), ConnectionRegistry::Admission::turned_away);
    EXPECT_TRUE(told.empty()) << "it is answered 503 and closes by itself";

    registry->remove(d);
    registry->set_busy(b, false);
    admitted("e");
    EXPECT_EQ(told, std::vector<std::string>{"close b"});
}

// Connections that are never let in cannot push out one that was: neither while they wait for
// their check nor once refused, even when every admitted place is taken and idle.
TEST_F(Registry, WaitingConnectionsNeverPushOutAdmittedOnes) {
    const auto host = admitted("host");
    admitted("tool");
    admitted("script");
    const std::uint64_t unchecked[] = {connect("unchecked0"), connect("unchecked1")};
    EXPECT_TRUE(told.empty()) << "an unchecked newcomer takes no admitted place";
    for (const auto id : unchecked) registry->settle(id);
    for (int i = 0; i < 20; ++i) registry->settle(connect("refused" + std::to_string(i)));
    for (const char* name : {"close host", "close tool", "close script"}) {
        EXPECT_EQ(std::count(told.begin(), told.end(), name), 0) << name;
    }
    // The room holds two: each newcomer past it closed the one settled longest ago.
    EXPECT_EQ(told.size(), 20u);
    EXPECT_EQ(told.front(), "close unchecked0");
    // One that the check lets in makes room as before.
    registry->set_busy(host, true);
    EXPECT_EQ(registry->admit(connect("fourth")), ConnectionRegistry::Admission::admitted);
    EXPECT_EQ(told.back(), "close tool");
}

TEST_F(Registry, UncheckedConnectionsHoldTheAcceptsBackInsteadOfBeingClosed) {
    const auto a = connect("a");
    EXPECT_TRUE(room_for_one_more());
    connect("b");
    EXPECT_FALSE(room_for_one_more()) << "two unchecked fill the room";
    EXPECT_TRUE(told.empty());
    registry->settle(a);
    EXPECT_TRUE(room_for_one_more()) << "the refused one waits, but holds no accept back";
    connect("c");
    EXPECT_EQ(told, std::vector<std::string>{"close a"});
}

TEST_F(Registry, RemovedConnectionsFreeTheirPlace) {
    const auto a = admitted("a");
    admitted("b");
    admitted("c");
    registry->remove(a);
    admitted("d");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(registry->size(), 3u);
}

TEST_F(Registry, TheStopDrainsThenClosesEveryConnection) {
    admitted("a");
    const auto b = admitted("b");
    registry->set_busy(b, true);
    connect("unchecked");
    connect("unchecked too");
    registry->drain_all();
    EXPECT_TRUE(room_for_one_more()) << "the accept loop is let go to see the stop";
    connect("late");
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"drain a", "drain b", "drain late", "drain unchecked",
                                              "drain unchecked too"}));
    told.clear();
    registry->close_all();
    EXPECT_EQ(told.size(), 5u);
}

TEST_F(Registry, AConnectionHandedOverDuringTheDrainLearnsOfIt) {
    const auto a = admitted("a");
    EXPECT_FALSE(registry->rebind(a, connections.back()).drain);
    registry->drain_all();
    const auto handover = registry->rebind(a, connections.back());
    EXPECT_TRUE(handover.drain);
    EXPECT_FALSE(handover.close);
    registry->close_all();
    EXPECT_TRUE(registry->rebind(a, connections.back()).close);
}

}  // namespace
}  // namespace helper::hub
