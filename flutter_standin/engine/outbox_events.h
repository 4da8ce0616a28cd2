// The lines the engine writes to the test outbox: one compact JSON object each, no line break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flutter_standin {

// The engine settings of the property record, each by its name there.
struct EngineSettings {
    std::int32_t gpu_preference = 0;
    std::int32_t ui_thread_policy = 0;
    std::int32_t accessibility_mode = 0;
    std::int32_t impeller_switch = 0;
    bool enable_flutter_gpu = false;
};

// What the engine was created with, texts already in UTF-8.
struct EngineStartEvent {
    std::string assets_path;
    std::string icu_data_path;
    std::optional<std::string> aot_library_path;  // absent when the host passed none
    std::string entrypoint;
    std::vector<std::string> entrypoint_arguments;
    EngineSettings settings;
};

std::string EngineStartLine(const EngineStartEvent& event);
std::string PluginLine(std::string_view registrar_name);
std::string FirstFrameLine();
std::string WindowMessageLine(unsigned int message);
std::string ReloadSystemFontsLine();
std::string EngineDestroyedLine();

// A message the host sent: the decoded method call, or its bytes in hex when it is not one.
std::string HostMessageLine(std::string_view channel, const std::uint8_t* message,
                            std::size_t size);

// The host's answer to a call from the inbox: a decoded result envelope; empty means not
// implemented; an envelope that does not decode is given as {"bytes":hex}.
std::string HostReplyLine(std::string_view channel, const std::uint8_t* reply, std::size_t size);

// A line of the inbox that could not be delivered, so the test sees why nothing happened.
std::string InboxRejectedLine(std::string_view line, std::string_view reason);

// The host answered a handle that awaits nothing: answered before, or never given out.
std::string UnknownResponseHandleLine();

// A call from the inbox that the host never answered, reported when the engine goes away: the
// Dart side would still be waiting for it.
std::string UnansweredCallLine(std::string_view channel, std::string_view method);

}  // namespace flutter_standin
