#include "service/hub/http/connection_registry.h"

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
    // A connection registered under the bound of three.
    std::uint64_t connect(const std::string& name) {
        connections.push_back(std::make_shared<Recorder>(name, told));
        return registry->add(connections.back());
    }

    boost::asio::io_context io;
    std::shared_ptr<ConnectionRegistry> registry =
        std::make_shared<ConnectionRegistry>(io.get_executor(), 3);
    std::vector<std::shared_ptr<Recorder>> connections;
    std::vector<std::string> told;
};

TEST_F(Registry, PastTheBoundTheLongestIdleConnectionMakesRoom) {
    const auto a = connect("a");
    connect("b");
    const auto c = connect("c");
    registry->set_busy(a, true);
    registry->set_busy(a, false);  // idle again: now the most recently idle one
    EXPECT_TRUE(told.empty());

    connect("d");
    EXPECT_EQ(told, std::vector<std::string>{"close b"});
    // b still counts until it has closed; it is not told twice.
    registry->set_busy(c, true);
    connect("e");
    EXPECT_EQ(told, (std::vector<std::string>{"close b", "close a"}));
}

TEST_F(Registry, ARequestInProgressIsNeverCutOff) {
    const auto a = connect("a");
    const auto b = connect("b");
    const auto c = connect("c");
    for (const auto id : {a, b, c}) registry->set_busy(id, true);
    const auto d = connect("d");
    EXPECT_EQ(told, std::vector<std::string>{"close d"}) << "every other one is busy";

    registry->remove(d);
    registry->set_busy(b, false);
    connect("e");
    EXPECT_EQ(told, (std::vector<std::string>{"close d", "close b"}));
}

TEST_F(Registry, RemovedConnectionsFreeTheirPlace) {
    const auto a = connect("a");
    connect("b");
    connect("c");
    registry->remove(a);
    connect("d");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(registry->size(), 3u);
}

TEST_F(Registry, TheStopDrainsThenClosesEveryConnection) {
    connect("a");
    const auto b = connect("b");
    registry->set_busy(b, true);
    registry->drain_all();
    connect("late");
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"drain a", "drain b", "drain late"}));
    told.clear();
    registry->close_all();
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"close a", "close b", "close late"}));
}

}  // namespace
}  // namespace helper::hub
