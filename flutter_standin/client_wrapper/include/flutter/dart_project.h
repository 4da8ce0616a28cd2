#pragma once

#include <string>
#include <utility>
#include <vector>

namespace flutter {

// Each enumeration counts as its counterpart in the engine's property record does.
enum class GpuPreference {
    NoPreference,
    LowPowerPreference,
    HighPerformancePreference,
};

enum class UIThreadPolicy {
    Default,
    RunOnPlatformThread,
    RunOnSeparateThread,
};

enum class ImpellerSwitch {
    Default,
    Enabled,
    Disabled,
};

// What the engine runs: the application's data files, its entry point and the engine settings.
class DartProject {
public:
    // `path` is the data directory; the files inside it are joined with a backslash and a relative
    // path stays relative ("data" gives "data\flutter_assets", "data\icudtl.dat", "data\app.so").
    explicit DartProject(const std::wstring& path)
        : assets_path_(path + L"\\flutter_assets"),
          icu_data_path_(path + L"\\icudtl.dat"),
          aot_library_path_(path + L"\\app.so") {}

    ~DartProject() = default;

    // An empty name keeps the engine's default entry point.
    void set_dart_entrypoint(const std::string& entrypoint) {
        if (entrypoint.empty()) {
            return;
        }
        dart_entrypoint_ = entrypoint;
    }

    void set_dart_entrypoint_arguments(std::vector<std::string> arguments) {
        dart_entrypoint_arguments_ = std::move(arguments);
    }
    const std::vector<std::string>& dart_entrypoint_arguments() const {
        return dart_entrypoint_arguments_;
    }

    // Engine settings; each keeps its default until set.
    void set_gpu_preference(GpuPreference preference) { gpu_preference_ = preference; }
    void set_ui_thread_policy(UIThreadPolicy policy) { ui_thread_policy_ = policy; }
    void set_impeller_switch(ImpellerSwitch impeller_switch) { impeller_switch_ = impeller_switch; }

private:
    // Only the classes that hand the project to the engine read it back, so that a program cannot
    // come to depend on reading it.
    friend class FlutterEngine;
    friend class FlutterViewController;
    friend class DartProjectTest;

    const std::wstring& assets_path() const { return assets_path_; }
    const std::wstring& icu_data_path() const { return icu_data_path_; }
    const std::wstring& aot_library_path() const { return aot_library_path_; }
    const std::string& dart_entrypoint() const { return dart_entrypoint_; }
    GpuPreference gpu_preference() const { return gpu_preference_; }
    UIThreadPolicy ui_thread_policy() const { return ui_thread_policy_; }
    ImpellerSwitch impeller_switch() const { return impeller_switch_; }

    std::wstring assets_path_;
    std::wstring icu_data_path_;
    std::wstring aot_library_path_;
    std::string dart_entrypoint_;
    std::vector<std::string> dart_entrypoint_arguments_;
    GpuPreference gpu_preference_ = GpuPreference::NoPreference;
    UIThreadPolicy ui_thread_policy_ = UIThreadPolicy::Default;
    ImpellerSwitch impeller_switch_ = ImpellerSwitch::Default;
};

}  // namespace flutter
