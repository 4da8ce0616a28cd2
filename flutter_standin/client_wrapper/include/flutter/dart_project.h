#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flutter {

enum class GpuPreference : int32_t { NoPreference = 0, LowPowerPreference = 1 };

enum class UIThreadPolicy : int32_t {
    Default = 0,
    RunOnSeparateThread = 1,
    RunOnPlatformThread = 2,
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

    const std::wstring& assets_path() const { return assets_path_; }
    const std::wstring& icu_data_path() const { return icu_data_path_; }
    const std::wstring& aot_library_path() const { return aot_library_path_; }

    // Empty selects the engine's default entry point.
    void set_dart_entrypoint(const std::string& entrypoint) { dart_entrypoint_ = entrypoint; }
    const std::string& dart_entrypoint() const { return dart_entrypoint_; }

    void set_dart_entrypoint_arguments(std::vector<std::string> arguments) {
        dart_entrypoint_arguments_ = std::move(arguments);
    }
    const std::vector<std::string>& dart_entrypoint_arguments() const {
        return dart_entrypoint_arguments_;
    }

    // Engine settings, handed to the engine in this order; each is 0 (the default) until set.
    void set_gpu_preference(GpuPreference preference) { gpu_preference_ = preference; }
    GpuPreference gpu_preference() const { return gpu_preference_; }

    void set_platform_view_composition(int32_t composition) {
        platform_view_composition_ = composition;
    }
    int32_t platform_view_composition() const { return platform_view_composition_; }

    void set_accessibility_mode(int32_t mode) { accessibility_mode_ = mode; }
    int32_t accessibility_mode() const { return accessibility_mode_; }

    void set_ui_thread_policy(UIThreadPolicy policy) { ui_thread_policy_ = policy; }
    UIThreadPolicy ui_thread_policy() const { return ui_thread_policy_; }

    void set_merged_platform_isolate(bool merged) { merged_platform_isolate_ = merged; }
    bool merged_platform_isolate() const { return merged_platform_isolate_; }

private:
    std::wstring assets_path_;
    std::wstring icu_data_path_;
    std::wstring aot_library_path_;
    std::string dart_entrypoint_;
    std::vector<std::string> dart_entrypoint_arguments_;
    GpuPreference gpu_preference_ = GpuPreference::NoPreference;
    int32_t platform_view_composition_ = 0;
    int32_t accessibility_mode_ = 0;
    UIThreadPolicy ui_thread_policy_ = UIThreadPolicy::Default;
    bool merged_platform_isolate_ = false;
};

}  // namespace flutter
