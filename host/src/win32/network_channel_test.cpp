/*
 * Drives NetworkChannel through a fake messenger instead of a running engine. The messenger stores
 * outgoing bytes and the installed handler, and Call plays an incoming method call through that
 * handler. Expected values come from a second live survey, so the tests assume that the machine's
 * network state holds still between the two. Constructing a channel sends a snapshot, which is why
 * tests of later traffic clear the records first.
 */
#include "win32/network_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flutter/standard_method_codec.h"
#include "win32/host_messages.h"
#include "win32/network_survey.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using testing::ElementsAre;

const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

// Records what the channel sends and which handlers it installs; `events` keeps the order of
// sent method names and replies.
class RecordingMessenger : public flutter::BinaryMessenger {
public:
    struct Sent {
        std::string channel;
        std::vector<std::uint8_t> message;
        bool wants_reply;
    };

    void Send(const std::string& channel, const std::uint8_t* message, std::size_t message_size,
              flutter::BinaryReply reply) const override {
        sent.push_back({channel, std::vector<std::uint8_t>(message, message + message_size),
                        reply != nullptr});
        events.push_back("send " + channel);
    }

    void SetMessageHandler(const std::string& channel,
                           flutter::BinaryMessageHandler handler) override {
        // The flag is true for an installed handler and false for a removal, which arrives as a
        // null handler.
        handler_changes.emplace_back(channel, handler != nullptr);
        handlers[channel] = std::move(handler);
    }

    // Delivers a method call as the engine would; the reply's bytes, if one was given.
    std::optional<std::vector<std::uint8_t>> Call(const std::string& method,
                                                  std::unique_ptr<EncodableValue> arguments) {
        const auto message =
            Codec().EncodeMethodCall(flutter::MethodCall<>(method, std::move(arguments)));
        std::optional<std::vector<std::uint8_t>> reply;
        // at throws if no handler was ever installed. The reply callback captures locals by
        // reference, so this works only with handlers that answer before they return, as
        // HandleMethodCall does.
        handlers.at(kNetworkChannelName)(message->data(), message->size(),
                                         [&](const std::uint8_t* bytes, std::size_t size) {
                                             // A not-implemented answer arrives with size 0 and
                                             // gives an empty vector, which stays distinct from
                                             // nullopt, no reply at all.
                                             reply.emplace(bytes, bytes + size);
                                             events.push_back("reply");
                                         });
        return reply;
    }

    // Send is const in the interface, so the records it writes must be mutable.
    mutable std::vector<Sent> sent;
    mutable std::vector<std::string> events;
    std::vector<std::pair<std::string, bool>> handler_changes;
    std::map<std::string, flutter::BinaryMessageHandler> handlers;
};

// Checks that a sent message is a "snapshot" call with exactly the three entries, in their wire
// order, and with the values of a survey made now.
void ExpectSnapshotCall(const RecordingMessenger::Sent& sent) {
    EXPECT_EQ(sent.channel, kNetworkChannelName);
    EXPECT_FALSE(sent.wants_reply);
    const auto call = Codec().DecodeMethodCall(sent.message);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->method_name(), "snapshot");
    ASSERT_NE(call->arguments(), nullptr);
    const auto* map = std::get_if<EncodableMap>(call->arguments());
    ASSERT_NE(map, nullptr);

    const NetworkSnapshot expected = CollectNetworkSnapshot();
    EncodableList expected_addresses;
    for (const std::string& address : expected.ipv6) {
        expected_addresses.emplace_back(address);
    }
    EXPECT_EQ(*map, (EncodableMap{{EncodableValue("iface"), EncodableValue(expected.iface)},
                                  {EncodableValue("ipv6"), EncodableValue(expected_addresses)},
                                  {EncodableValue("wifi"), EncodableValue(expected.wifi)}}));

    // Decoding into a map sorts the keys and hides the wire order, so the order is checked on the
    // raw bytes.
    const std::string bytes(sent.message.begin(), sent.message.end());
    const std::size_t iface = bytes.find("iface");
    const std::size_t ipv6 = bytes.find("ipv6");
    const std::size_t wifi = bytes.find("wifi");
    EXPECT_LT(iface, ipv6);
    EXPECT_LT(ipv6, wifi);
    // npos is the largest size_t, so the two comparisons above would still pass with wifi missing;
    // this line catches that. A missing iface or ipv6 already fails one of them.
    EXPECT_NE(wifi, std::string::npos);
}

TEST(NetworkChannel, ComesUpWithItsHandlerAndOneSnapshot) {
    RecordingMessenger messenger;
    NetworkChannel channel(&messenger, nullptr);

    EXPECT_THAT(messenger.handler_changes,
                ElementsAre(std::pair<std::string, bool>(kNetworkChannelName, true)));
    ASSERT_EQ(messenger.sent.size(), 1u);
    ExpectSnapshotCall(messenger.sent[0]);
}

struct RefreshCase {
    const char* name;
    std::optional<EncodableValue> arguments;
};

class RefreshCases : public testing::TestWithParam<RefreshCase> {};

// HandleMethodCall does not read the arguments, so a call with a map must behave like one with
// none.
TEST_P(RefreshCases, SendsOneSnapshotThenSucceedsWithoutValue) {
    RecordingMessenger messenger;
    NetworkChannel channel(&messenger, nullptr);
    messenger.sent.clear();
    messenger.events.clear();

    const auto& arguments = GetParam().arguments;
    const auto reply = messenger.Call(
        "refresh", arguments ? std::make_unique<EncodableValue>(*arguments) : nullptr);

    EXPECT_THAT(messenger.events, ElementsAre(std::string("send ") + kNetworkChannelName, "reply"));
    ASSERT_EQ(messenger.sent.size(), 1u);
    ExpectSnapshotCall(messenger.sent[0]);
    ASSERT_TRUE(reply.has_value());
    // With no value given, the envelope encodes a success with a null result.
    EXPECT_EQ(*reply, *Codec().EncodeSuccessEnvelope());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefreshCases,
    testing::Values(RefreshCase{"none", std::nullopt},
                    RefreshCase{"a_map", EncodableValue(EncodableMap{
                                             {EncodableValue("force"), EncodableValue(true)}})}),
    [](const testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.name); });

class OtherMethodCases : public testing::TestWithParam<const char*> {};

TEST_P(OtherMethodCases, AreNotImplementedAndSendNothing) {
    RecordingMessenger messenger;
    NetworkChannel channel(&messenger, nullptr);
    messenger.sent.clear();

    const auto reply = messenger.Call(GetParam(), nullptr);

    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->empty());
    EXPECT_TRUE(messenger.sent.empty());
}

// Method names are compared exactly, so a capital letter or a trailing space makes another name.
// snapshot is a call the host sends, not one it accepts.
INSTANTIATE_TEST_SUITE_P(Methods, OtherMethodCases,
                         testing::Values("Refresh", "refresh ", "snapshot", ""));

TEST(NetworkChannel, TeardownRemovesTheHandler) {
    // The messenger outlives the inner scope below, so it is still there to record the removal
    // made by the channel's destructor.
    RecordingMessenger messenger;
    { NetworkChannel channel(&messenger, nullptr); }
    EXPECT_THAT(messenger.handler_changes,
                ElementsAre(std::pair<std::string, bool>(kNetworkChannelName, true),
                            std::pair<std::string, bool>(kNetworkChannelName, false)));
}

struct WindowDestroyer {
    void operator()(HWND window) const { DestroyWindow(window); }
};

// Counts and removes the window's queued change messages, checking that both parameters are 0.
// Using one message number as lower and upper bound keeps other posted messages in the queue. It
// must run on the thread that created the window, since PeekMessageW reads the caller's queue.
int TakePostedChangeMessages(HWND window) {
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, window, WM_HOST_NETWORK_CHANGED, WM_HOST_NETWORK_CHANGED,
                        PM_REMOVE)) {
        EXPECT_EQ(message.wParam, 0u);
        EXPECT_EQ(message.lParam, 0);
        ++count;
    }
    return count;
}

TEST(NetworkChannel, EachChangeNotificationPostsOneMessageAndNothingElse) {
    // A message-only window of the built-in STATIC class needs no class registration and is never
    // shown. It is declared before the channel and so outlives it.
    std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer> window(
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    ASSERT_NE(window, nullptr);
    RecordingMessenger messenger;
    NetworkChannel channel(&messenger, window.get());
    messenger.sent.clear();

    // A separate thread plays the system's notification thread. The null row is allowed because
    // the callback reads only its context.
    std::thread notifier([&channel] {
        for (int i = 0; i < 3; ++i) {
            NetworkChannel::OnIpInterfaceChange(&channel, nullptr, MibParameterNotification);
        }
    });
    // After the join the notifier's three posts are in the queue, so the count below does not race
    // with them.
    notifier.join();

    EXPECT_EQ(TakePostedChangeMessages(window.get()), 3);
    EXPECT_TRUE(messenger.sent.empty());
}

TEST(NetworkChannel, ChangeNotificationWithoutWindowPostsNothing) {
    RecordingMessenger messenger;
    NetworkChannel channel(&messenger, nullptr);

    NetworkChannel::OnIpInterfaceChange(&channel, nullptr, MibParameterNotification);

    MSG message;
    // A window argument of -1 limits PeekMessageW to messages whose window is null, which is where
    // a post to a null window would land.
    EXPECT_FALSE(PeekMessageW(&message, reinterpret_cast<HWND>(-1), WM_HOST_NETWORK_CHANGED,
                              WM_HOST_NETWORK_CHANGED, PM_REMOVE));
}

}  // namespace
