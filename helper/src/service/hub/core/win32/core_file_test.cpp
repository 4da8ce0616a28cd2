/*
 * Exercises the Core file functions on real temporary files: digests, the sharing rules of the
 * open handle, the identity and the path helpers. The sharing and identity tests depend on when
 * handles close, so their scopes matter: a handle left open would make a later open or delete
 * fail.
 */
#include "service/hub/core/win32/core_file.h"

#include <gtest/gtest.h>

#include <string>

namespace helper::hub {
namespace {

// A file in the temporary directory, removed again at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        wchar_t directory[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, directory);
        wchar_t name[MAX_PATH + 1];
        // With 0 as the number, Windows picks a unique name and creates the file to reserve it,
        // which is why it is then opened with CREATE_ALWAYS.
        GetTempFileNameW(directory, L"cft", 0, name);
        path_ = name;
        // Opened without sharing, so it has to close at the end of the constructor before a test
        // can open the file.
        const UniqueFileHandle file(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                  nullptr);
    }
    // Handles a test opens after creating this object are destroyed first, so they do not block
    // the deletion.
    ~TempFile() { DeleteFileW(path_.c_str()); }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

std::string counting_bytes(std::size_t size) {
    std::string bytes;
    // 4096 is no multiple of 251 (it leaves 80), so the second read starts with byte value 80
    // instead of 0. Blocks that were repeated or swapped would therefore change the digest.
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i % 251));
    return bytes;
}

TEST(CoreFile, Sha256OfKnownContents) {
    struct Case {
        std::string content;
        std::string digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // More than two reads, the last one partial.
        {counting_bytes(10000), "0cd0bf930677960951dda8588edcb6b293c0c3b26ef3ba72cddff4ddfc6822c7"},
    };
    for (const auto& c : cases) {
        const TempFile file(c.content);
        auto opened = open_core_file(file.path());
        ASSERT_TRUE(opened) << opened.error().message;
        const auto digest = sha256_file(opened->get());
        ASSERT_TRUE(digest) << digest.error().message;
        EXPECT_EQ(*digest, c.digest) << c.content.size() << " bytes";
    }
}

TEST(CoreFile, OpenSharesReadingOnly) {
    const TempFile file("core");
    {
        const auto opened = open_core_file(file.path());
        ASSERT_TRUE(opened);
        // This open allows others to read and write, so its refusal can only come from the sharing
        // mode of the handle already open.
        const UniqueFileHandle writer(CreateFileW(file.path().c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer) << "the Core file could be opened for writing while verified";
        EXPECT_FALSE(DeleteFileW(file.path().c_str()));
        // The second handle is a temporary and closes at the end of this statement.
        EXPECT_TRUE(open_core_file(file.path())) << "two readers must not exclude each other";
    }
    // The same open as above succeeds once the reader's scope has ended. It permits reading, yet
    // open_core_file still fails, because its own sharing mode does not tolerate an existing
    // writer; 32 is the sharing violation.
    const UniqueFileHandle writer(CreateFileW(file.path().c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    const auto blocked = open_core_file(file.path());
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.ends_with("(os error 32)")) << blocked.error().message;
}

CoreFileIdentity identity_of(const std::wstring& path) {
    const auto opened = open_core_file(path);
    EXPECT_TRUE(opened);
    // ASSERT macros need a function returning void, so a failure is recorded by EXPECT and an
    // empty identity is returned.
    if (!opened) return {};
    const auto identity = core_file_identity(opened->get());
    EXPECT_TRUE(identity) << identity.error().message;
    return identity.value_or(CoreFileIdentity{});
}

// A Core rewritten in place, of the same size and with its write time put back, as a careful
// attacker would: the ping must not answer from the old digest.
TEST(CoreFile, IdentityChangesWithEveryWrite) {
    const TempFile file("core one");
    const auto before = identity_of(file.path());
    EXPECT_EQ(identity_of(file.path()), before) << "an unchanged file must keep its identity";
    Sleep(20);  // the change time's clock must be able to tell the write from the creation
    {
        // Asks for exclusive access, which works because identity_of closed its handle before
        // returning.
        const UniqueFileHandle writer(CreateFileW(file.path().c_str(), GENERIC_WRITE, 0, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        FILETIME created, accessed, written;
        ASSERT_TRUE(GetFileTime(writer.get(), &created, &accessed, &written));
        DWORD count = 0;
        ASSERT_TRUE(WriteFile(writer.get(), "core two", 8, &count, nullptr));
        // Comes after the write, which would otherwise move the write time again. The new content
        // is also 8 bytes long, so size and write time match and the change time has to reveal the
        // write.
        ASSERT_TRUE(SetFileTime(writer.get(), &created, &accessed, &written));
    }
    const auto after = identity_of(file.path());
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.last_write_time, before.last_write_time);
    EXPECT_NE(after, before);
}

TEST(CoreFile, MissingFileIsASystemError) {
    const auto opened = open_core_file(L"C:\\no\\such\\dir\\NimbrelCore.exe");
    ASSERT_FALSE(opened);
    // 3 means the path was not found: the directory itself is missing. A missing file in an
    // existing directory would give 2.
    EXPECT_TRUE(opened.error().message.ends_with("(os error 3)")) << opened.error().message;
}

TEST(CoreFile, CorePathIsBesideTheExecutable) {
    const auto helper = helper_executable_path();
    const auto core = core_path();
    ASSERT_TRUE(helper && core);
    // The separator is added here because directory_of drops it, except for a drive root.
    EXPECT_EQ(*core, directory_of(*helper) + L"\\NimbrelCore.exe");
    EXPECT_EQ(directory_of(L"C:\\helper.exe"), L"C:\\");
    EXPECT_EQ(directory_of(L"C:\\dir\\helper.exe"), L"C:\\dir");
}

}  // namespace
}  // namespace helper::hub
