/*
 * Checks what a DartProject holds before it is handed to the engine: the paths built from the data
 * directory, the defaults and independence of its settings, and the numbers behind the setting
 * enums. The fixture reads the private getters, and the tests compare their results with fixed
 * values.
 */
#include "flutter/dart_project.h"

#include <gtest/gtest.h>

namespace flutter {

// The project's getters are private to the classes that hand it to the engine, and to this
// fixture.
class DartProjectTest : public testing::Test {
protected:
    // Friendship is not inherited, and each TEST_F body is a class derived from this one. The
    // tests therefore cannot call the getters themselves and go through these forwarders.
    static const std::wstring& AssetsPath(const DartProject& p) { return p.assets_path(); }
    static const std::wstring& IcuDataPath(const DartProject& p) { return p.icu_data_path(); }
    static const std::wstring& AotLibraryPath(const DartProject& p) { return p.aot_library_path(); }
    static const std::string& DartEntrypoint(const DartProject& p) { return p.dart_entrypoint(); }
    static GpuPreference Gpu(const DartProject& p) { return p.gpu_preference(); }
    static UIThreadPolicy UiThread(const DartProject& p) { return p.ui_thread_policy(); }
    static ImpellerSwitch Impeller(const DartProject& p) { return p.impeller_switch(); }
};

namespace {

TEST_F(DartProjectTest, DataFilesAreJoinedToTheDirectoryAsGiven) {
    // One directory and the three paths expected from it.
    struct PathCase {
        std::wstring directory;
        std::wstring assets;
        std::wstring icu;
        std::wstring aot;
    };
    // A relative directory stays relative, "..\\" is not resolved and spaces are not quoted; a
    // backslash and the file name are simply appended.
    const PathCase cases[] = {
        {L"data", L"data\\flutter_assets", L"data\\icudtl.dat", L"data\\app.so"},
        {L"..\\app data", L"..\\app data\\flutter_assets", L"..\\app data\\icudtl.dat",
         L"..\\app data\\app.so"},
        {L"C:\\Program Files\\x", L"C:\\Program Files\\x\\flutter_assets",
         L"C:\\Program Files\\x\\icudtl.dat", L"C:\\Program Files\\x\\app.so"},
    };
    for (const PathCase& c : cases) {
        const DartProject project(c.directory);
        EXPECT_EQ(AssetsPath(project), c.assets);
        EXPECT_EQ(IcuDataPath(project), c.icu);
        EXPECT_EQ(AotLibraryPath(project), c.aot);
    }
}

TEST_F(DartProjectTest, SettingsKeepTheirDefaultsUntilSetOneByOne) {
    DartProject project(L"data");
    EXPECT_EQ(Gpu(project), GpuPreference::NoPreference);
    EXPECT_EQ(UiThread(project), UIThreadPolicy::Default);
    EXPECT_EQ(Impeller(project), ImpellerSwitch::Default);
    project.set_dart_entrypoint("");
    EXPECT_TRUE(DartEntrypoint(project).empty());

    // Changing one setting must leave the others at their defaults, so those are read again
    // afterwards.
    project.set_impeller_switch(ImpellerSwitch::Disabled);
    EXPECT_EQ(Impeller(project), ImpellerSwitch::Disabled);
    EXPECT_EQ(Gpu(project), GpuPreference::NoPreference);
    EXPECT_EQ(UiThread(project), UIThreadPolicy::Default);
}

// The engine's property record counts each setting from 0 in this order; the wrapper's values are
// handed over unchanged.
TEST_F(DartProjectTest, SettingsCountAsTheEnginesRecordDoes) {
    // The numbers are spelled out because reordering the enumerators would still compile, yet hand
    // the engine a different setting.
    EXPECT_EQ(static_cast<int>(GpuPreference::NoPreference), 0);
    EXPECT_EQ(static_cast<int>(GpuPreference::LowPowerPreference), 1);
    EXPECT_EQ(static_cast<int>(GpuPreference::HighPerformancePreference), 2);
    EXPECT_EQ(static_cast<int>(UIThreadPolicy::Default), 0);
    EXPECT_EQ(static_cast<int>(UIThreadPolicy::RunOnPlatformThread), 1);
    EXPECT_EQ(static_cast<int>(UIThreadPolicy::RunOnSeparateThread), 2);
    // Enabled is 1 and Disabled is 2, so this switch cannot be treated as a bool: 0 leaves the
    // choice at its default.
    EXPECT_EQ(static_cast<int>(ImpellerSwitch::Default), 0);
    EXPECT_EQ(static_cast<int>(ImpellerSwitch::Enabled), 1);
    EXPECT_EQ(static_cast<int>(ImpellerSwitch::Disabled), 2);
}

}  // namespace
}  // namespace flutter
