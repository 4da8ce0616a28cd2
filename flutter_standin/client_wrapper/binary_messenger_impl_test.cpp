// The messenger against a fake of the engine library's four messaging functions; native builds
// only, where the test can define them itself.
#if !defined(_WIN32)

#include "flutter/binary_messenger_impl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One answer sent to the engine. Null data and empty data both give an empty vector, so
// data_was_null keeps the difference.
struct Response {
    const FlutterDesktopMessageResponseHandle* handle;
    std::vector<uint8_t> data;
    bool data_was_null;
};

// A reply the fake engine still owes. user_data is the heap-held BinaryReply that Send let go of;
// the callback deletes it, so a test may call it once at most.
struct PendingReply {
    FlutterDesktopBinaryReply callback;
    void* user_data;
};

// What the fake engine saw.
struct FakeEngine {
    std::string channel;
    FlutterDesktopMessageCallback callback = nullptr;
    void* callback_user_data = nullptr;
    int set_callback_calls = 0;
    std::vector<std::vector<uint8_t>> sent_without_reply;
    std::vector<PendingReply> pending_replies;
    bool accept_send_with_reply = true;
    std::vector<Response> responses;
};

// The C functions below get no test object, so they find the current fixture's engine here. It is
// null between tests.
FakeEngine* fake = nullptr;

// A made-up address that is passed around but not dereferenced. It differs from FakeHandle's, so a
// mix-up of the two would show.
FlutterDesktopMessengerRef FakeRef() {
    return reinterpret_cast<FlutterDesktopMessengerRef>(static_cast<uintptr_t>(0x1000));
}

const FlutterDesktopMessageResponseHandle* FakeHandle() {
    return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(
        static_cast<uintptr_t>(0x2000));
}

}  // namespace

extern "C" {

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef, const char*, const uint8_t* message,
                                 size_t message_size) {
    fake->sent_without_reply.emplace_back(message, message + message_size);
    return true;
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef, const char*, const uint8_t*,
                                          size_t, FlutterDesktopBinaryReply reply,
                                          void* user_data) {
    // Refusing stores nothing, so user_data still belongs to Send, as the real contract of a false
    // result requires.
    if (!fake->accept_send_with_reply) {
        return false;
    }
    fake->pending_replies.push_back({reply, user_data});
    return true;
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
    fake->responses.push_back(
        {handle, std::vector<uint8_t>(data, data + data_length), data == nullptr});
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
    // Only the latest registration is kept. Removing a handler shows as a null callback with null
    // user data.
    fake->channel = channel;
    fake->callback = callback;
    fake->callback_user_data = user_data;
    ++fake->set_callback_calls;
}

}  // extern "C"

namespace flutter {
namespace {

class BinaryMessengerImplTest : public ::testing::Test {
protected:
    // The members are built before this body runs and destroyed after the destructor's body, so
    // `fake` is null at both times. That works because the messenger's constructor and destructor
    // call none of the engine functions.
    BinaryMessengerImplTest() { fake = &engine_; }
    ~BinaryMessengerImplTest() override { fake = nullptr; }

    // The engine delivering a message to the installed callback.
    void Deliver(const std::vector<uint8_t>& bytes) {
        ASSERT_NE(engine_.callback, nullptr);
        const FlutterDesktopMessage message{sizeof(FlutterDesktopMessage), "chan", bytes.data(),
                                            bytes.size(), FakeHandle()};
        // The recorded user data points to the messenger's stored handler, which is how
        // DeliverMessage finds what to run.
        engine_.callback(FakeRef(), &message, engine_.callback_user_data);
    }

    FakeEngine engine_;
    BinaryMessengerImpl messenger_{FakeRef()};
};

// The first call of the reply clears the pending handle, so the second sends nothing. Were it
// sent, there would be two responses, the later one holding just {9}.
TEST_F(BinaryMessengerImplTest, HandlerGetsTheBytesAndAnswersOnce) {
    std::vector<uint8_t> seen;
    messenger_.SetMessageHandler("chan",
                                 [&seen](const uint8_t* message, size_t size, BinaryReply reply) {
                                     seen.assign(message, message + size);
                                     const uint8_t answer[] = {9, 8};
                                     reply(answer, sizeof answer);
                                     reply(answer, 1);
                                 });
    EXPECT_EQ(engine_.channel, "chan");
    Deliver({1, 2, 3});
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(engine_.responses.size(), 1u);
    EXPECT_EQ(engine_.responses[0].handle, FakeHandle());
    EXPECT_EQ(engine_.responses[0].data, (std::vector<uint8_t>{9, 8}));
}

// Nothing answers for a handler that does not: the engine must see the call as unanswered.
TEST_F(BinaryMessengerImplTest, OnlyTheHandlerAnswers) {
    // `responses` is the number of answers the engine should see for one message.
    struct AnswerCase {
        const char* name;
        BinaryMessageHandler handler;
        size_t responses;
    };
    const AnswerCase cases[] = {
        {"reply dropped", [](const uint8_t*, size_t, BinaryReply) {}, 0},
        {"handler throws",
         [](const uint8_t*, size_t, BinaryReply) { throw std::runtime_error("handler failed"); },
         0},
        {"empty reply", [](const uint8_t*, size_t, BinaryReply reply) { reply(nullptr, 0); }, 1},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, the answers of earlier cases would be counted again.
        engine_.responses.clear();
        messenger_.SetMessageHandler("chan", c.handler);
        // The throwing case returns normally from here, because DeliverMessage catches everything
        // before it can reach the engine.
        Deliver({1});
        ASSERT_EQ(engine_.responses.size(), c.responses);
        // Runs only for the "empty reply" case, the one that expects an answer. Size 0 must reach
        // the engine as a null pointer.
        for (const Response& response : engine_.responses) {
            EXPECT_TRUE(response.data.empty());
            EXPECT_TRUE(response.data_was_null);
        }
    }
}

// The reply shares ownership of the pending response, so it still works after the handler and the
// delivery have returned.
TEST_F(BinaryMessengerImplTest, ReplyKeptForLaterAnswersWhenCalled) {
    BinaryReply kept;
    messenger_.SetMessageHandler(
        "chan", [&kept](const uint8_t*, size_t, BinaryReply reply) { kept = std::move(reply); });
    Deliver({1});
    EXPECT_TRUE(engine_.responses.empty());
    const uint8_t answer[] = {0, 0};
    kept(answer, sizeof answer);
    // Dropping the last copy after it has answered must not send a second response.
    kept = nullptr;
    ASSERT_EQ(engine_.responses.size(), 1u);
    EXPECT_EQ(engine_.responses[0].data, (std::vector<uint8_t>{0, 0}));
}

// Replacing a handler overwrites the stored function, and removing it frees that storage, both
// while the handler runs. DeliverMessage therefore runs a copy; otherwise the captures used after
// the inner call would be gone.
TEST_F(BinaryMessengerImplTest, HandlerMayReplaceOrRemoveItselfWhileRunning) {
    int later_calls = 0;
    messenger_.SetMessageHandler("chan", [&](const uint8_t*, size_t, BinaryReply reply) {
        messenger_.SetMessageHandler(
            "chan", [&later_calls](const uint8_t*, size_t, BinaryReply) { ++later_calls; });
        reply(nullptr, 0);
    });
    Deliver({1});
    // The first message ran the outer handler, which installed the counting one; only this second
    // message reaches it, hence a count of 1.
    Deliver({2});
    EXPECT_EQ(later_calls, 1);

    messenger_.SetMessageHandler("chan", [&](const uint8_t*, size_t, BinaryReply) {
        messenger_.SetMessageHandler("chan", nullptr);
    });
    Deliver({3});
    EXPECT_EQ(engine_.callback, nullptr);
    EXPECT_EQ(engine_.callback_user_data, nullptr);
}

// Without a reply callback Send takes the plain engine function. With one, it hands over
// DeliverReply and the held callback, and the answer comes back through that pair.
TEST_F(BinaryMessengerImplTest, SendUsesAReplyCallbackOnlyWhenAskedTo) {
    const uint8_t message[] = {7};
    messenger_.Send("chan", message, sizeof message);
    ASSERT_EQ(engine_.sent_without_reply.size(), 1u);
    EXPECT_TRUE(engine_.pending_replies.empty());

    std::vector<uint8_t> answer;
    int answers = 0;
    messenger_.Send("chan", message, sizeof message, [&](const uint8_t* reply, size_t size) {
        answer.assign(reply, reply + size);
        ++answers;
    });
    ASSERT_EQ(engine_.pending_replies.size(), 1u);
    const uint8_t reply[] = {0, 1};
    // Plays the engine's part: DeliverReply runs the callback with these bytes and then frees it.
    engine_.pending_replies[0].callback(reply, sizeof reply, engine_.pending_replies[0].user_data);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, (std::vector<uint8_t>{0, 1}));
}

// When the engine refuses, Send keeps ownership and destroys the callback on return without
// calling it, so the sender gets no answer at all.
TEST_F(BinaryMessengerImplTest, RefusedSendKeepsNothingBehind) {
    engine_.accept_send_with_reply = false;
    const uint8_t message[] = {7};
    bool answered = false;
    messenger_.Send("chan", message, sizeof message,
                    [&answered](const uint8_t*, size_t) { answered = true; });
    EXPECT_TRUE(engine_.pending_replies.empty());
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace flutter

#endif
