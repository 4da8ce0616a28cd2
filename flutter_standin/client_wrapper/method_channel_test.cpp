/*
 * Tests MethodChannel in both directions against a fake messenger, with the standard method codec
 * supplying the bytes. For incoming calls, an encoded call is handed to the handler that the
 * channel installed in the messenger, and the replies are compared byte for byte. For outgoing
 * calls, the messenger records the message and its reply callback, and the test then plays the
 * Dart side by invoking that callback.
 */
#include "flutter/method_channel.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flutter/method_result_functions.h"
#include "flutter/standard_method_codec.h"
#include "testing/encodable_value_printer.h"
#include "testing/hex_bytes.h"

namespace flutter {
namespace {

// Keeps what was sent and the installed handlers, and plays the Dart side's messages.
class FakeMessenger : public BinaryMessenger {
public:
    struct Sent {
        std::string channel;
        std::vector<uint8_t> message;
        BinaryReply reply;
    };

    void Send(const std::string& channel, const uint8_t* message, size_t message_size,
              BinaryReply reply) const override {
        // The bytes are copied because the pointer is only lent for the duration of the call,
        // while the tests look at them afterwards.
        sent.push_back({channel, std::vector<uint8_t>(message, message + message_size), reply});
    }

    void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        if (handler) {
            handlers[channel] = std::move(handler);
        } else {
            // Erasing the entry, rather than storing an empty function, lets a test see the
            // removal through count().
            handlers.erase(channel);
        }
    }

    // Every reply the handler gives to `message`, in order.
    std::vector<std::vector<uint8_t>> Deliver(const std::string& channel,
                                              const std::vector<uint8_t>& message) {
        std::vector<std::vector<uint8_t>> replies;
        // at() throws std::out_of_range when no handler is installed. The reply callback refers to
        // the local vector, so only answers given before the handler returns may go through here;
        // a test of a later answer has to call the handler itself.
        handlers.at(channel)(message.data(), message.size(),
                             [&replies](const uint8_t* reply, size_t reply_size) {
                                 replies.emplace_back(reply, reply + reply_size);
                             });
        return replies;
    }

    // Mutable because Send is const in the interface but has to record.
    mutable std::vector<Sent> sent;
    std::map<std::string, BinaryMessageHandler> handlers;
};

const char kChannel[] = "com.example/test";

const StandardMethodCodec& Codec() { return StandardMethodCodec::GetInstance(); }

// Null `args` stand for a call without arguments.
std::vector<uint8_t> EncodedCall(const std::string& method, std::unique_ptr<EncodableValue> args) {
    return *Codec().EncodeMethodCall(MethodCall<>(method, std::move(args)));
}

TEST(MethodChannelTest, CallReachesTheHandlerAndItsAnswerTheCaller) {
    FakeMessenger messenger;
    MethodChannel<> channel(&messenger, kChannel, &Codec());
    std::string seen_method;
    EncodableValue seen_arguments;
    // The handler keeps what it saw in outer variables, since the call object is only valid inside
    // it.
    channel.SetMethodCallHandler(
        [&](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
            seen_method = call.method_name();
            seen_arguments = *call.arguments();
            result->Success(EncodableValue("done"));
        });

    const auto replies = messenger.Deliver(
        kChannel, EncodedCall("refresh", std::make_unique<EncodableValue>(int32_t{4})));
    EXPECT_EQ(seen_method, "refresh");
    EXPECT_EQ(seen_arguments, EncodableValue(int32_t{4}));
    ASSERT_EQ(replies.size(), 1u);
    // 00 marks success, 07 04 opens a string of four bytes, and 64 6f 6e 65 spells "done".
    EXPECT_EQ(replies[0], Hex("00 07 04 64 6f 6e 65"));
}

TEST(MethodChannelTest, EachWayOfAnsweringGivesOneReplyAndDroppingGivesNone) {
    using Replies = std::vector<std::vector<uint8_t>>;
    struct AnswerCase {
        const char* name;
        std::function<void(MethodResult<>&)> answer;  // null: the result is dropped unanswered
        Replies replies;
    };
    // In the error replies 01 is followed by code, message and details: 07 03 is the three-byte
    // "bad", 07 0a the ten-byte "went wrong", 02 is false. With the code only, both the empty
    // message and the absent details are written as null, 00. Mind the braces in the last column:
    // {{}} is one reply of no bytes, {} is no reply at all.
    const AnswerCase cases[] = {
        {"success without value", [](MethodResult<>& r) { r.Success(); }, {Hex("00 00")}},
        {"error with details",
         [](MethodResult<>& r) { r.Error("bad", "went wrong", EncodableValue(false)); },
         {Hex("01 07 03 62 61 64 07 0a 77 65 6e 74 20 77 72 6f 6e 67 02")}},
        {"error with code only",
         [](MethodResult<>& r) { r.Error("bad"); },
         {Hex("01 07 03 62 61 64 00 00")}},
        {"not implemented", [](MethodResult<>& r) { r.NotImplemented(); }, {{}}},
        // The caller is left waiting, as the platform's own wrapper leaves it.
        {"dropped without answer", nullptr, {}},
        {"answered twice",
         [](MethodResult<>& r) {
             // The first answer wins, so the two later ones must add nothing to the replies.
             r.Success();
             r.Error("late");
             r.NotImplemented();
         },
         {Hex("00 00")}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMessenger messenger;
        MethodChannel<> channel(&messenger, kChannel, &Codec());
        channel.SetMethodCallHandler(
            [&c](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
                // Without an answer function the unique_ptr simply goes out of scope here, which
                // destroys the result unanswered.
                if (c.answer) {
                    c.answer(*result);
                }
            });
        EXPECT_EQ(messenger.Deliver(kChannel, EncodedCall("m", nullptr)), c.replies);
    }
}

TEST(MethodChannelTest, ResultKeptByTheHandlerAnswersLater) {
    FakeMessenger messenger;
    MethodChannel<> channel(&messenger, kChannel, &Codec());
    std::unique_ptr<MethodResult<>> kept;
    channel.SetMethodCallHandler(
        [&kept](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
            // Moving the result out keeps it alive after the handler has returned, so the reply
            // stays open.
            kept = std::move(result);
        });
    std::vector<std::vector<uint8_t>> replies;
    const auto message = EncodedCall("m", nullptr);
    // Calls the handler directly instead of through Deliver, because the callback runs after this
    // statement and needs `replies` to be still alive then.
    messenger.handlers.at(kChannel)(message.data(), message.size(),
                                    [&replies](const uint8_t* reply, size_t size) {
                                        replies.emplace_back(reply, reply + size);
                                    });
    EXPECT_TRUE(replies.empty());
    kept->Success(EncodableValue(int32_t{1}));
    // Destroying a result that has already answered must not send a second reply, hence the size
    // check after the reset.
    kept.reset();
    ASSERT_EQ(replies.size(), 1u);
    // Success, then type 03 and the int32 1 with its low byte first.
    EXPECT_EQ(replies[0], Hex("00 03 01 00 00 00"));
}

TEST(MethodChannelTest, MessageThatIsNoMethodCallIsAnsweredEmpty) {
    FakeMessenger messenger;
    MethodChannel<> channel(&messenger, kChannel, &Codec());
    bool called = false;
    channel.SetMethodCallHandler(
        [&called](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
            called = true;
            result->Success();
        });
    // Three ways to miss the form of name and arguments: nothing at all, an int32 where the name
    // string belongs, and a string that claims nine bytes but has one.
    for (const auto& garbage : {Hex(""), Hex("03 01 00 00 00 00"), Hex("07 09 61")}) {
        const auto replies = messenger.Deliver(kChannel, garbage);
        ASSERT_EQ(replies.size(), 1u);
        // An empty reply is also what NotImplemented gives, so the caller gets an answer instead
        // of waiting.
        EXPECT_TRUE(replies[0].empty());
    }
    EXPECT_FALSE(called);
}

TEST(MethodChannelTest, NullHandlerRemovesTheChannelFromTheMessenger) {
    FakeMessenger messenger;
    MethodChannel<> channel(&messenger, kChannel, &Codec());
    channel.SetMethodCallHandler([](const MethodCall<>&, std::unique_ptr<MethodResult<>>) {});
    ASSERT_EQ(messenger.handlers.count(kChannel), 1u);
    // The first handler has to be seen in the messenger before this, or the count of zero would
    // prove nothing.
    channel.SetMethodCallHandler(nullptr);
    EXPECT_EQ(messenger.handlers.count(kChannel), 0u);
}

TEST(MethodChannelTest, InvokeWithoutResultSendsWithoutReplyHandler) {
    FakeMessenger messenger;
    MethodChannel<> channel(&messenger, kChannel, &Codec());
    channel.InvokeMethod("snapshot", std::make_unique<EncodableValue>(EncodableMap{
                                         {EncodableValue("wifi"), EncodableValue(true)}}));
    ASSERT_EQ(messenger.sent.size(), 1u);
    EXPECT_EQ(messenger.sent[0].channel, kChannel);
    // The name is a string of eight bytes; the arguments are a map, 0d, with one entry, the string
    // "wifi" and 01 for true.
    EXPECT_EQ(messenger.sent[0].message,
              Hex("07 08 73 6e 61 70 73 68 6f 74  0d 01 07 04 77 69 66 69 01"));
    // With no result to inform, the messenger gets an empty callback and can tell that nobody
    // waits for a reply.
    EXPECT_FALSE(messenger.sent[0].reply);
}

TEST(MethodChannelTest, ReplyToAnInvocationReachesTheResult) {
    struct ReplyCase {
        const char* name;
        std::vector<uint8_t> reply;
        std::string outcome;
    };
    // The error reply reads as 01, the strings "e" and "m", and null details. A lone 07 begins
    // neither a success nor an error envelope, yet the result must still hear of it, as an error
    // with a code of its own.
    const ReplyCase cases[] = {
        {"success", Hex("00 07 02 6f 6b"), "success ok"},
        {"error", Hex("01 07 01 65 07 01 6d 00"), "error e m"},
        {"empty reply", {}, "notImplemented"},
        {"undecodable reply", Hex("07"), "error invalid-reply the reply could not be decoded"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMessenger messenger;
        MethodChannel<> channel(&messenger, kChannel, &Codec());
        std::vector<std::string> outcomes;
        channel.InvokeMethod("ask", nullptr,
                             std::make_unique<MethodResultFunctions<>>(
                                 [&outcomes](const EncodableValue* value) {
                                     // Reads the value unchecked, since the one success reply in
                                     // the table carries a string.
                                     outcomes.push_back("success " + std::get<std::string>(*value));
                                 },
                                 [&outcomes](const std::string& code, const std::string& message,
                                             const EncodableValue*) {
                                     outcomes.push_back("error " + code + " " + message);
                                 },
                                 [&outcomes] { outcomes.push_back("notImplemented"); }));
        ASSERT_EQ(messenger.sent.size(), 1u);
        ASSERT_TRUE(messenger.sent[0].reply);
        // Absent arguments still travel as an explicit null, the 00 after the name "ask".
        EXPECT_EQ(messenger.sent[0].message, Hex("07 03 61 73 6b 00"));
        messenger.sent[0].reply(c.reply.data(), c.reply.size());
        // Comparing the whole list also proves that exactly one of the three functions ran, and
        // ran once.
        EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
    }
}

}  // namespace
}  // namespace flutter
