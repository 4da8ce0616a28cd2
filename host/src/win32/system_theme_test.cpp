/*
 * Checks Win32Window::ApplySystemTheme against a fake registry and a fake DWM, so the user's own
 * setting is not read and no real window is needed. The fixture puts the fakes into the shared
 * ThemeCalls() table before each test and restores the earlier table afterwards. A case sets the
 * registry's answer in `stored`, makes one call and compares what the fakes noted in `reads` and
 * `writes`.
 */
#include "win32/system_theme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_window.h"

namespace {

// Only recorded and compared by the fake, so it need not name an existing window.
const HWND kWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10));

struct StoredThemeValue {
    LSTATUS status;
    DWORD value;
};

struct RegistryRead {
    HKEY key;
    std::wstring subkey;
    std::wstring value_name;
    DWORD flags;
    DWORD buffer_size;
};

struct AttributeWrite {
    HWND window;
    DWORD attribute;
    BOOL dark;
    DWORD size;
};

StoredThemeValue stored{};
std::vector<RegistryRead> reads;
std::vector<AttributeWrite> writes;

LSTATUS WINAPI FakeRegGetValue(HKEY key, LPCWSTR subkey, LPCWSTR value_name, DWORD flags,
                               LPDWORD type, PVOID data, LPDWORD data_size) {
    // The size is noted here because the success path below overwrites *data_size. Null strings
    // become empty ones, since std::wstring cannot be built from a null pointer.
    reads.push_back({key, subkey ? subkey : L"", value_name ? value_name : L"", flags,
                     data_size ? *data_size : 0});
    // On failure the caller's buffer keeps its initial 0, which would count as dark, so the
    // failing cases pass only if ApplySystemTheme checks the status first.
    if (stored.status == ERROR_SUCCESS) {
        if (type != nullptr) {
            *type = REG_DWORD;
        }
        *static_cast<DWORD*>(data) = stored.value;
        *data_size = sizeof(DWORD);
    }
    return stored.status;
}

HRESULT WINAPI FakeDwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
    // The BOOL is copied because `data` points at a local variable of ApplySystemTheme.
    writes.push_back({window, attribute, *static_cast<const BOOL*>(data), size});
    return S_OK;
}

class SystemThemeTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = ThemeCalls();
        ThemeCalls() = {FakeRegGetValue, FakeDwmSetWindowAttribute};
        // The records are globals and would otherwise carry over from the previous case.
        reads.clear();
        writes.clear();
    }
    void TearDown() override { ThemeCalls() = saved_; }

private:
    SystemThemeCalls saved_{};
};

struct ThemeCase {
    const char* name;
    StoredThemeValue stored;
    std::optional<BOOL> expected_dark;  // none: the title bar is left alone
};

class SystemThemeCases : public SystemThemeTest, public testing::WithParamInterface<ThemeCase> {};

TEST_P(SystemThemeCases, ReadsTheAppThemeAndSetsTheTitleBar) {
    stored = GetParam().stored;

    Win32Window::ApplySystemTheme(kWindow);

    // An assertion that ends the test, because reads[0] is accessed next.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].key, HKEY_CURRENT_USER);
    EXPECT_EQ(reads[0].subkey,
              L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    EXPECT_EQ(reads[0].value_name, L"AppsUseLightTheme");
    EXPECT_EQ(reads[0].flags, static_cast<DWORD>(RRF_RT_REG_DWORD));
    EXPECT_EQ(reads[0].buffer_size, sizeof(DWORD));

    if (!GetParam().expected_dark) {
        EXPECT_TRUE(writes.empty());
        return;
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].window, kWindow);
    EXPECT_EQ(writes[0].attribute, 20u);  // use immersive dark mode
    EXPECT_EQ(writes[0].dark, *GetParam().expected_dark);
    EXPECT_EQ(writes[0].size, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SystemThemeCases,
    testing::Values(ThemeCase{"zero_is_dark", {ERROR_SUCCESS, 0}, TRUE},
                    ThemeCase{"one_is_light", {ERROR_SUCCESS, 1}, FALSE},
                    ThemeCase{"any_other_number_is_light", {ERROR_SUCCESS, 7}, FALSE},
                    ThemeCase{"missing_value", {ERROR_FILE_NOT_FOUND, 0}, std::nullopt},
                    ThemeCase{"wrong_type", {ERROR_UNSUPPORTED_TYPE, 0}, std::nullopt}),
    [](const testing::TestParamInfo<ThemeCase>& info) { return std::string(info.param.name); });

}  // namespace
