/*
 * Checks and describes the property record that the host passes when creating an engine. One
 * function decides whether the data files exist, resolving their paths against the executable's
 * directory, and the other copies the record into an event for the outbox without resolving
 * anything. Both accept null pointers inside the record.
 */
#include "win32/engine_properties.h"

#include <windows.h>

#include <string>

#include "common/win32/executable_path.h"
#include "common/win32/text.h"
#include "data_paths.h"

namespace flutter_standin {
namespace {

// Cuts at the last separator of either kind and drops it, so C:\app\host.exe gives C:\app. The
// result is empty when the path is unknown or has no separator.
std::wstring ExecutableDirectory() {
    const auto path = helper::current_executable_path();
    if (!path) {
        return {};
    }
    const std::size_t last_separator = path->find_last_of(L"\\/");
    return last_separator == std::wstring::npos ? std::wstring() : path->substr(0, last_separator);
}

DWORD AttributesOf(const std::wstring& base_directory, const wchar_t* path) {
    return GetFileAttributesW(ResolveDataPath(base_directory, path).c_str());
}

std::string PathText(const wchar_t* path) {
    return path != nullptr ? helper::utf16_to_utf8_lossy(path) : std::string();
}

}  // namespace

bool DataFilesPresent(const FlutterDesktopEngineProperties& properties) {
    if (properties.assets_path == nullptr || properties.icu_data_path == nullptr) {
        return false;
    }
    const std::wstring base_directory = ExecutableDirectory();
    const DWORD assets = AttributesOf(base_directory, properties.assets_path);
    const DWORD icu = AttributesOf(base_directory, properties.icu_data_path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so a missing assets path would pass the directory
    // test if it were not compared first.
    return assets != INVALID_FILE_ATTRIBUTES && (assets & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           icu != INVALID_FILE_ATTRIBUTES && (icu & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

EngineStartEvent DescribeProperties(const FlutterDesktopEngineProperties& properties) {
    EngineStartEvent event;
    event.assets_path = PathText(properties.assets_path);
    event.icu_data_path = PathText(properties.icu_data_path);
    // Assigned only when given, so a null path leaves the event's own default in place.
    if (properties.aot_library_path != nullptr) {
        event.aot_library_path = PathText(properties.aot_library_path);
    }
    if (properties.dart_entrypoint != nullptr) {
        event.entrypoint = properties.dart_entrypoint;
    }
    // A null argv gives no arguments whatever the count says. A null entry becomes an empty string
    // to keep positions: "a", null, "c" is reported as three arguments, the second one empty.
    for (int i = 0;
         i < properties.dart_entrypoint_argc && properties.dart_entrypoint_argv != nullptr; ++i) {
        const char* argument = properties.dart_entrypoint_argv[i];
        event.entrypoint_arguments.emplace_back(argument != nullptr ? argument : "");
    }
    event.settings.gpu_preference = properties.gpu_preference;
    event.settings.ui_thread_policy = properties.ui_thread_policy;
    event.settings.accessibility_mode = properties.accessibility_mode;
    event.settings.impeller_switch = properties.impeller_switch;
    event.settings.enable_flutter_gpu = properties.enable_flutter_gpu;
    return event;
}

}  // namespace flutter_standin
