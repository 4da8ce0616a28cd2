/*
 * Stands between a Core launch and the system calls it makes, so that a test can see the order of
 * the steps and make one fail. Each wrapper reports its step to the current recorder through
 * take(), then either returns the failure value of the call it replaces or forwards to the system.
 * The constructor sets the global recorder and the destructor clears it, so the pointers from
 * calls() may be used only while the recorder lives.
 */
#include "service/hub/core/win32/testing/launch_call_recorder.h"

namespace helper::hub::testing {
namespace {

LaunchCallRecorder* current = nullptr;

// The copy stays valid after the launch closes its own handle. If the duplication fails, the
// result is an empty handle.
UniqueHandle copy_of(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return UniqueHandle(copy);
}

HANDLE WINAPI create_job(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name) {
    if (current->take("create job")) return nullptr;
    return CreateJobObjectW(attributes, name);
}

BOOL WINAPI set_job_information(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID information,
                                DWORD size) {
    // Noted before take(), so a test sees the class and flags even when this step is the one to
    // fail. The size check keeps the cast from reading past a smaller structure.
    current->job_information_class = kind;
    if (kind == JobObjectExtendedLimitInformation &&
        size >= sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        current->job_limit_flags =
            static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information)
                ->BasicLimitInformation.LimitFlags;
    }
    if (current->take("set job limits")) return FALSE;
    return SetInformationJobObject(job, kind, information, size);
}

BOOL WINAPI update_attribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                             PVOID value, SIZE_T size, PVOID previous, PSIZE_T returned) {
    // A launch sets two attributes through this one call; whichever is not the job list is noted
    // as the handle list.
    const bool job_list = attribute == job_list_attribute;
    if (current->take(job_list ? "list job" : "list handles")) return FALSE;
    // Refused only after take() has noted the step, so "list job" still appears in the steps
    // before the launch falls back.
    if (job_list && current->refuse_job_list) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return UpdateProcThreadAttribute(list, flags, attribute, value, size, previous, returned);
}

BOOL WINAPI create_process(LPCWSTR application, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR directory,
                           LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    current->inherit_handles = inherit_handles;
    current->creation_flags = creation_flags;
    if (current->take("create process")) return FALSE;
    const BOOL ok =
        CreateProcessW(application, command_line, process_attributes, thread_attributes,
                       inherit_handles, creation_flags, environment, directory, startup, created);
    // Duplicating the handles may change the last error, so the value left by CreateProcessW is
    // put back before returning.
    const DWORD error = GetLastError();
    if (ok) {
        current->process = copy_of(created->hProcess);
        current->thread = copy_of(created->hThread);
        // Thrown after the copies are made, so the test can still watch the process once the
        // launch has unwound.
        if (current->die_after_creation) throw HelperDied{};
    }
    SetLastError(error);
    return ok;
}

BOOL WINAPI assign_to_job(HANDLE job, HANDLE process) {
    if (current->take("assign to job")) return FALSE;
    return AssignProcessToJobObject(job, process);
}

DWORD WINAPI resume_thread(HANDLE thread) {
    // ResumeThread reports failure as (DWORD)-1; zero would mean that the thread was not
    // suspended.
    if (current->take("resume")) return static_cast<DWORD>(-1);
    return ResumeThread(thread);
}

}  // namespace

LaunchCallRecorder::LaunchCallRecorder() { current = this; }

LaunchCallRecorder::~LaunchCallRecorder() { current = nullptr; }

CoreLaunchCalls LaunchCallRecorder::calls() const {
    return CoreLaunchCalls{create_job,     set_job_information, update_attribute,
                           create_process, assign_to_job,       resume_thread};
}

void LaunchCallRecorder::fail(std::string step, DWORD code) {
    failing_step_ = std::move(step);
    failing_code_ = code;
}

bool LaunchCallRecorder::take(const char* step) {
    steps.emplace_back(step);
    // Until fail() is called the failing step is empty and matches no step name, so every call
    // passes through.
    if (failing_step_ != step) return false;
    SetLastError(failing_code_);
    return true;
}

}  // namespace helper::hub::testing
