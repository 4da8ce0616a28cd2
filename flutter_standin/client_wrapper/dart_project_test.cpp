#include "flutter/dart_project.h"

#include <gtest/gtest.h>

namespace flutter {
namespace {

TEST(DartProjectTest, DataFilesAreJoinedToTheDirectoryAsGiven) {
    struct PathCase {
        std::wstring directory;
        std::wstring assets;
        std::wstring icu;
        std::wstring aot;
    };
    const PathCase cases[] = {
        {L"data", L"data\\flutter_assets", L"data\\icudtl.dat", L"data\\app.so"},
        {L"..\\app data", L"..\\app data\\flutter_assets", L"..\\app data\\icudtl.dat",
         L"..\\app data\\app.so"},
        {L"C:\\Program Files\\x", L"C:\\Program Files\\x\\flutter_assets",
         L"C:\\Program Files\\x\\icudtl.dat", L"C:\\Program Files\\x\\app.so"},
    };
    for (const PathCase& c : cases) {
        const DartProject project(c.directory);
        EXPECT_EQ(project.assets_path(), c.assets);
        EXPECT_EQ(project.icu_data_path(), c.icu);
        EXPECT_EQ(project.aot_library_path(), c.aot);
    }
}

TEST(DartProjectTest, SettingsStayAtZeroUntilSet) {
    DartProject project(L"data");
    EXPECT_EQ(project.gpu_preference(), GpuPreference::NoPreference);
    EXPECT_EQ(project.platform_view_composition(), 0);
    EXPECT_EQ(project.accessibility_mode(), 0);
    EXPECT_EQ(project.ui_thread_policy(), UIThreadPolicy::Default);
    EXPECT_FALSE(project.merged_platform_isolate());
    EXPECT_TRUE(project.dart_entrypoint().empty());

    project.set_ui_thread_policy(UIThreadPolicy::RunOnPlatformThread);
    EXPECT_EQ(static_cast<int32_t>(project.ui_thread_policy()), 2);
    EXPECT_EQ(project.gpu_preference(), GpuPreference::NoPreference);
}

}  // namespace
}  // namespace flutter
