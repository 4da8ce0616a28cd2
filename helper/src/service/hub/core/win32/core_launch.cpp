#include "service/hub/core/win32/core_launch.h"

#include <algorithm>
#include <vector>

#include "common/win32/system_error.h"
#include "common/win32/text.h"

namespace helper::hub {
namespace {

// A handle the Core may inherit: the helper's own standard handle when it is inheritable, or an
// inheritable duplicate of it. A service has no console, so its standard handles may be null or
// invalid; the Core then gets none.
class InheritableStdHandle {
public:
    explicit InheritableStdHandle(DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
            !GetHandleInformation(handle, &flags)) {
            return;
        }
        if (flags & HANDLE_FLAG_INHERIT) {
            handle_ = handle;
            return;
        }
        HANDLE copy = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
            duplicate_.reset(copy);
            handle_ = copy;
        }
    }

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
    UniqueHandle duplicate_;
};

// The launch's attributes: the handles the Core inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits
// inheritance to exactly those) and, where the system takes it, the job it is created in.
class LaunchAttributes {
public:
    explicit LaunchAttributes(const CoreLaunchCalls& calls) : calls_(calls) {}
    LaunchAttributes(const LaunchAttributes&) = delete;
    LaunchAttributes& operator=(const LaunchAttributes&) = delete;
    ~LaunchAttributes() {
        if (initialized_) DeleteProcThreadAttributeList(list());
    }

    Result<> init(std::vector<HANDLE> handles) {
        handles_ = std::move(handles);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 2, 0, &size)) {
            return std::unexpected(last_system_error());
        }
        initialized_ = true;
        if (!calls_.update_attribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(last_system_error());
        }
        return {};
    }

    // False where the system refuses the job list: before Windows 10.
    bool create_in(HANDLE job) {
        job_ = job;
        return calls_.update_attribute(list(), 0, job_list_attribute, &job_, sizeof(job_), nullptr,
                                       nullptr) != FALSE;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    const CoreLaunchCalls& calls_;
    std::vector<unsigned char> storage_;
    std::vector<HANDLE> handles_;  // the list points at these and at job_ until the launch
    HANDLE job_ = nullptr;
    bool initialized_ = false;
};

Result<UniqueCoreJob> create_core_job(const CoreLaunchCalls& calls) {
    UniqueCoreJob job(calls.create_job(nullptr, nullptr));
    if (!job) return std::unexpected(last_system_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = core_job_limits;
    if (!calls.set_job_information(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits))) {
        return std::unexpected(last_system_error());
    }
    return job;
}

std::vector<wchar_t> command_line(const std::wstring& core_path, std::string_view address) {
    const std::wstring text = L"\"" + core_path + L"\" " + utf8_to_utf16(address);
    std::vector<wchar_t> buffer(text.begin(), text.end());
    buffer.push_back(L'\0');
    return buffer;
}

// Where the system refused the job list: the Core was created suspended and enters its job before
// it runs a single instruction of its own.
Result<> enter_job_then_run(const LaunchedCore& core, const CoreLaunchCalls& calls) {
    if (!calls.assign_to_job(core.job.get(), core.process.get())) {
        const ErrorChain error = last_system_error();
        // Outside the job, so dropping the job would not end it.
        TerminateProcess(core.process.get(), 1);
        return std::unexpected(error);
    }
    // From here on a failure drops the job, which ends the Core.
    if (calls.resume_thread(core.thread.get()) == static_cast<DWORD>(-1)) {
        return std::unexpected(last_system_error());
    }
    return {};
}

}  // namespace

Result<LaunchedCore> launch_core(const std::wstring& core_path, const std::wstring& directory,
                                 std::string_view address, const CoreLaunchCalls& calls) {
    auto job = create_core_job(calls);
    if (!job) return std::unexpected(std::move(job.error()));

    HANDLE raw_read = nullptr;
    HANDLE raw_write = nullptr;
    if (!CreatePipe(&raw_read, &raw_write, nullptr, 0)) return std::unexpected(last_system_error());
    UniqueHandle stderr_read(raw_read);
    UniqueHandle stderr_write(raw_write);
    // Inheritable only for this launch; the handle list keeps it from anyone else's.
    if (!SetHandleInformation(stderr_write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return std::unexpected(last_system_error());
    }

    const InheritableStdHandle input(STD_INPUT_HANDLE);
    const InheritableStdHandle output(STD_OUTPUT_HANDLE);
    std::vector<HANDLE> inherited{stderr_write.get()};
    for (HANDLE handle : {input.get(), output.get()}) {
        const bool listed =
            std::find(inherited.begin(), inherited.end(), handle) != inherited.end();
        if (handle != nullptr && !listed) inherited.push_back(handle);
    }
    LaunchAttributes attributes(calls);
    if (auto ready = attributes.init(std::move(inherited)); !ready) {
        return std::unexpected(std::move(ready.error()));
    }
    const bool created_in_job = attributes.create_in(job->get());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = stderr_write.get();
    startup.lpAttributeList = attributes.list();

    auto line = command_line(core_path, address);
    PROCESS_INFORMATION created{};
    // EXTENDED_STARTUPINFO_PRESENT is required for the attribute list to be read at all.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (created_in_job ? 0 : CREATE_SUSPENDED);
    const BOOL ok = calls.create_process(core_path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                         flags, nullptr, directory.c_str(), &startup.StartupInfo,
                                         &created);
    if (!ok) return std::unexpected(last_system_error());
    // Our copy of the write end would keep the stream open after the Core has gone.
    stderr_write.reset();
    LaunchedCore core{std::move(*job), UniqueHandle(created.hProcess),
                      UniqueHandle(created.hThread), created.dwProcessId, std::move(stderr_read)};
    if (!created_in_job) {
        if (auto running = enter_job_then_run(core, calls); !running) {
            return std::unexpected(std::move(running.error()));
        }
    }
    return core;
}

}  // namespace helper::hub
