#pragma once

// The stand-in Core (NimbrelCore.exe, built beside the unit tests) and the files beside it
// through which tests steer it (NimbrelCore.script) and watch its starts (NimbrelCore.calls).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/win32/unique_handle.h"

namespace helper::hub::testing {

using namespace std::chrono_literals;

// The stand-in's path beside the tests, or nothing when it was not built.
std::optional<std::wstring> stand_in_core();

// The script the stand-in follows at its next starts.
void write_stand_in_script(const std::string& script);

// Removes the script and the record of earlier starts.
void reset_stand_in_files();

// (pid, argument) of every start recorded since the last reset, oldest first.
std::vector<std::pair<DWORD, std::string>> stand_in_calls();

// The pid of the first recorded start with this argument, once it has been recorded.
std::optional<DWORD> wait_for_stand_in_call(const std::string& argument,
                                            std::chrono::milliseconds limit = 10s);

// A handle to wait on the process, kept apart from any record that closes its own.
UniqueHandle watch_process(DWORD pid);
UniqueHandle watch_process(HANDLE process);

// The exit code of an ended process (259 while it runs).
DWORD exit_code(HANDLE process);

// A test that starts the stand-in: it fails at once when the stand-in was not built, and begins
// with no script and no record of earlier starts.
class StandInCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = stand_in_core();
        ASSERT_TRUE(path) << "build the NimbrelCore target beside the unit tests";
        core_ = *path;
        reset_stand_in_files();
    }
    void TearDown() override { reset_stand_in_files(); }

    std::wstring core_;
};

}  // namespace helper::hub::testing
