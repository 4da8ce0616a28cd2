// The hub's sessions await in loop conditions and beside `&&`, `||` and `?:`, as the language
// allows. GCC (12 and 14 measured) evaluates the operand of such a co_await even where the
// condition rules it out, which once made the HTTP/1 session read on after a reply that had ended
// its connection. These cases hold the compiler that builds this test, the one that builds the
// programs, to what the language says.

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>

namespace helper::hub {
namespace {

// A coroutine that runs to its end when called: every await below completes at once.
struct Eager {
    struct promise_type {
        Eager get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

struct Ready {
    bool value;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    bool await_resume() const noexcept { return value; }
};

// What the awaits below ask for: each call is an evaluation of an await's operand.
struct Probe {
    int calls = 0;
    Ready operator()() {
        ++calls;
        return Ready{true};
    }
};

// Read through a volatile, so that no compiler decides the conditions before the program runs.
volatile bool no = false;

Eager if_and(Probe& probe) {
    if (no && co_await probe()) probe.calls += 100;
}
Eager if_or(Probe& probe) {
    if (!no || co_await probe()) co_return;
}
Eager conditional(Probe& probe) {
    const bool value = no ? co_await probe() : false;
    if (value) probe.calls += 100;
}
Eager while_and(Probe& probe) {
    bool again = true;
    while (again && co_await probe()) again = no;
}
Eager for_and(Probe& probe) {
    for (bool again = true; again && co_await probe();) again = no;
}
Eager do_while_and(Probe& probe) {
    do {
    } while (no && co_await probe());
}

TEST(CoroutineConditions, AnAwaitRunsOnlyWhereItsConditionIsEvaluated) {
    const struct {
        const char* form;
        Eager (*run)(Probe&);
        int awaits;
    } cases[] = {
        {"if (false && co_await x)", if_and, 0},
        {"if (true || co_await x)", if_or, 0},
        {"false ? co_await x : y", conditional, 0},
        {"while (a && co_await x) a = false", while_and, 1},
        {"for (; a && co_await x;) a = false", for_and, 1},
        {"do {} while (false && co_await x)", do_while_and, 0},
    };
    for (const auto& c : cases) {
        Probe probe;
        c.run(probe);
        EXPECT_EQ(probe.calls, c.awaits) << c.form;
    }
}

}  // namespace
}  // namespace helper::hub
