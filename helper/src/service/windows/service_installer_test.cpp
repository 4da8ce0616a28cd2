/*
 * Runs install_service and uninstall_service against a service manager that lives in memory, and
 * checks the exact calls they make, the errors they return and the handles they leave open. A test
 * sets hooks on FakeServiceManager to script the answers of Windows or Wine, runs a command, then
 * compares the call log, the recorded arguments and open_handles(). Time is a field of the fake
 * that sleeps and process waits move forward, so the 10 s limits pass at once and can be checked
 * to the millisecond. The port reservation system hangs on the same fake, but its calls stay out
 * of the main log until a test points it there. Hooks must be in place before the command runs,
 * and one that captures the fake by reference must not outlive it.
 */
#include "service/windows/service_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/place/testing/fake_place_system.h"
#include "service/windows/testing/fake_port_reservation_system.h"
#include "service/windows/testing/recorded_events.h"

namespace helper::service {
namespace {

using namespace std::chrono_literals;

// The service states as the Windows SDK numbers them. They stay raw numbers because the service
// manager answers with raw numbers: the installer has to turn them into a ServiceState itself, and
// other tests feed it values outside the valid range in the same way.
constexpr std::uint32_t stopped = 1;
constexpr std::uint32_t start_pending = 2;
constexpr std::uint32_t stop_pending = 3;
constexpr std::uint32_t running = 4;

// A scripted service manager with a fake clock. Every call is logged; handles are counted so a
// test can check that each one was closed exactly once. Each hook sees the fake time.
class FakeServiceManager : public ServiceManager {
public:
    // The defaults describe a machine without the helper service where each step works: the
    // manager opens, the name is unknown, creating and starting succeed, and the first query finds
    // the service running. A test therefore replaces just the answers that its case is about.
    std::function<CallResult<>(std::uint32_t access)> on_open_manager = [](auto) {
        return CallResult<>{};
    };
    // An unknown name by default. Install then goes straight to creating the service, uninstall
    // skips the stop and the deletion, and a deletion wait ends at its first probe.
    std::function<CallResult<>(std::uint32_t access)> on_open_service = [](auto) {
        return CallResult<>{std::unexpect, error_service_does_not_exist};
    };
    std::function<CallResult<>()> on_create = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_change = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_start = [] { return CallResult<>{}; };
    // A stop request is answered with the state the service is in afterwards, as ControlService
    // does. The installer checks that this number is a valid state but does not act on it: it
    // queries again to see the service stop.
    std::function<CallResult<std::uint32_t>()> on_stop = [] {
        return CallResult<std::uint32_t>{stop_pending};
    };
    // Constantly running suits the wait after a start. A test that stops a service needs a script
    // here, or a stop answer that ends the loop by itself, because otherwise the stop would wait
    // until its 10 s are over.
    std::function<CallResult<std::uint32_t>()> on_query = [] {
        return CallResult<std::uint32_t>{running};
    };
    std::function<CallResult<>()> on_delete = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_describe = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_failure_actions = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_failure_actions_flag = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_register_event_source = [] { return CallResult<>{}; };
    std::function<CallResult<>()> on_remove_event_source = [] { return CallResult<>{}; };
    // The path contains a blank, so the image path of the registration must come out in quotes,
    // while the event source gets the same path without them.
    std::function<CallResult<std::u16string>()> on_executable_path = [] {
        return CallResult<std::u16string>{u"C:\\Program Files\\Nimbrel\\helper.exe"};
    };
    std::function<CallResult<>()> on_set_security = [] { return CallResult<>{}; };
    // The process ID that shows up in the log as "open_process 4242" and in the messages about the
    // previous helper process.
    std::function<CallResult<std::uint32_t>()> on_query_process_id = [] {
        return CallResult<std::uint32_t>{4242};
    };
    std::function<CallResult<>(std::uint32_t pid)> on_open_process = [](auto) {
        return CallResult<>{};
    };
    // When the opened process ends, on the fake clock; from the start by default.
    std::chrono::steady_clock::time_point process_ends{};

    // One entry for each call in the order made, with the argument that matters appended in
    // decimal. Reading the clock, describing an error and asking for the reservation system or the
    // event log leave no entry.
    std::vector<std::string> calls;
    std::vector<ServiceRegistration> registrations;  // created
    std::vector<ServiceRegistration> changes;        // given to a registered service
    std::vector<std::string> descriptions;
    std::vector<FailureActions> failure_actions;
    std::vector<bool> failure_actions_flags;
    std::vector<std::pair<std::string, std::u16string>> event_sources;
    std::vector<std::string> security_descriptors;
    // The fake's present time. It starts at the epoch of steady_clock, so the time since the epoch
    // is also the time that the command has spent waiting.
    std::chrono::steady_clock::time_point clock{};
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch());
    }

    // Counts manager, service and process handles alike. Zero after a command means that each
    // handle it was given has been closed, on the failing paths too.
    std::size_t open_handles() const { return open_.size(); }
    // Compares whole entries: "delete" does not count "delete_reservation 47890", and a call that
    // is logged with an argument must be asked for with it, as in "sleep 100".
    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    // Install asks for 3, which is connect (1) plus create service (2); uninstall asks for 1. The
    // call is logged before the hook answers, so a refused call is in the log as well, while a
    // handle is issued only when the hook agrees.
    CallResult<Handle> open_manager(std::uint32_t access) override {
        calls.push_back("open_manager " + std::to_string(access));
        if (auto r = on_open_manager(access); !r) return std::unexpected(r.error());
        return issue("manager");
    }
    // The access tells the callers apart in the log. 786486 is 0xC0036, the update in place: write
    // owner and write DAC, stop, start, query status and change config. 65572 is 0x10024, the
    // removal: delete, stop and query status. 4 is query status alone, a probe of
    // wait_for_deletion.
    CallResult<Handle> open_service(Handle manager, std::string_view name,
                                    std::uint32_t access) override {
        expect_open(manager, "manager");
        EXPECT_EQ(name, "NimbrelHelperService");
        calls.push_back("open_service " + std::to_string(access));
        if (auto r = on_open_service(access); !r) return std::unexpected(r.error());
        return issue("service");
    }
    // The registration is recorded before the hook answers, so an attempt that is refused and then
    // repeated leaves two entries.
    CallResult<Handle> create_service(Handle manager,
                                      const ServiceRegistration& registration) override {
        expect_open(manager, "manager");
        calls.push_back("create");
        registrations.push_back(registration);
        if (auto r = on_create(); !r) return std::unexpected(r.error());
        return issue("service");
    }
    CallResult<> change_service(Handle service, const ServiceRegistration& registration) override {
        expect_open(service, "service");
        calls.push_back("change");
        changes.push_back(registration);
        return on_change();
    }
    CallResult<> start_service(Handle service) override {
        expect_open(service, "service");
        calls.push_back("start");
        return on_start();
    }
    // Stop is the one control that the installer sends; any other code fails the test here. The
    // answer comes from on_stop, which may be a state or an error.
    CallResult<std::uint32_t> control_service(Handle service, std::uint32_t control) override {
        expect_open(service, "service");
        EXPECT_EQ(control, service_control_stop);
        calls.push_back("stop");
        return on_stop();
    }
    CallResult<std::uint32_t> query_state(Handle service) override {
        expect_open(service, "service");
        calls.push_back("query");
        return on_query();
    }
    CallResult<> delete_service(Handle service) override {
        expect_open(service, "service");
        calls.push_back("delete");
        return on_delete();
    }
    // Erasing the handle is what catches a second close: it is no longer found and fails the test.
    // A process handle is refused as well, since a process and a service manager handle are closed
    // by different functions on Windows.
    void close(Handle handle) override {
        const auto found = open_.find(handle);
        if (found == open_.end() || found->second == "process") {
            ADD_FAILURE() << "closing a handle that is not an open service manager handle";
            return;
        }
        calls.push_back("close " + found->second);
        open_.erase(found);
    }
    CallResult<> set_security(Handle service, std::string_view descriptor) override {
        expect_open(service, "service");
        calls.push_back("set_security");
        security_descriptors.emplace_back(descriptor);
        return on_set_security();
    }
    CallResult<std::uint32_t> query_process_id(Handle service) override {
        expect_open(service, "service");
        calls.push_back("process_id");
        return on_query_process_id();
    }
    CallResult<Handle> open_process(std::uint32_t pid) override {
        calls.push_back("open_process " + std::to_string(pid));
        if (auto r = on_open_process(pid); !r) return std::unexpected(r.error());
        return issue("process");
    }
    // Moves the clock the way a real wait would. With the clock at 200 ms and a limit of 9800 ms,
    // a process that ends at 5 s gives true with the clock at 5 s; one that never ends gives false
    // with the clock at 10 s. A process that has already ended leaves the clock alone, hence the
    // max.
    CallResult<bool> wait_for_process(Handle process, std::chrono::milliseconds limit) override {
        expect_open(process, "process");
        calls.push_back("wait_process " + std::to_string(limit.count()));
        if (process_ends <= clock + limit) {
            clock = std::max(clock, process_ends);
            return true;
        }
        clock += limit;
        return false;
    }
    // The counterpart of close for process handles: it accepts nothing else, so mixing up the two
    // functions fails the test in either direction.
    void close_process(Handle process) override {
        const auto found = open_.find(process);
        if (found == open_.end() || found->second != "process") {
            ADD_FAILURE() << "closing a process that is not open";
            return;
        }
        calls.push_back("close process");
        open_.erase(found);
    }
    CallResult<> set_description(Handle service, std::string_view description) override {
        expect_open(service, "service");
        calls.push_back("describe");
        descriptions.emplace_back(description);
        return on_describe();
    }
    CallResult<> set_failure_actions(Handle service, const FailureActions& actions) override {
        expect_open(service, "service");
        calls.push_back("failure_actions");
        failure_actions.push_back(actions);
        return on_failure_actions();
    }
    // Records the flag before the hook answers, so a test can see what was asked for even when the
    // level is refused.
    CallResult<> set_failure_actions_flag(Handle service, bool on_error_exit) override {
        expect_open(service, "service");
        calls.push_back("failure_actions_flag");
        failure_actions_flags.push_back(on_error_exit);
        return on_failure_actions_flag();
    }
    CallResult<> register_event_source(std::string_view name,
                                       std::u16string_view message_file) override {
        calls.push_back("register_event_source");
        event_sources.emplace_back(name, message_file);
        return on_register_event_source();
    }
    CallResult<> remove_event_source(std::string_view name) override {
        EXPECT_EQ(name, "NimbrelHelperService");
        calls.push_back("remove_event_source");
        return on_remove_event_source();
    }
    CallResult<std::u16string> executable_path() override {
        calls.push_back("executable_path");
        return on_executable_path();
    }
    // A fixed text for each code, which lets system_call build the expected error without asking
    // the fake.
    std::string describe_error(std::uint32_t code) override {
        return "system text " + std::to_string(code) + " (os error " + std::to_string(code) + ")";
    }
    std::chrono::steady_clock::time_point now() override { return clock; }
    // No real time passes. Since the waits compare now() with the time they began, adding the
    // duration here is what brings them to their limit; without it a wait on a state that never
    // changes would loop for ever.
    void sleep(std::chrono::milliseconds duration) override {
        calls.push_back("sleep " + std::to_string(duration.count()));
        clock += duration;
    }

    // The port's reservation logs its calls apart, unless a test points `ports.log` at `calls`.
    testing::FakePortReservationSystem ports;
    // Collects the warnings that would go to the Event Log, so that a test can tell a reservation
    // that failed with a warning from one that was skipped silently.
    testing::RecordedEvents events;
    PortReservationSystem& port_reservations() override { return ports; }
    ServiceEventLog& event_log() override { return events; }

private:
    // Numbers are handed out in rising order and never used again, so a handle kept after its
    // close cannot match a newer one by chance.
    Handle issue(std::string kind) {
        const Handle handle = reinterpret_cast<Handle>(next_++);
        open_.emplace(handle, std::move(kind));
        return handle;
    }
    // Checks the kind as well as the number: a manager handle passed where a service is expected
    // fails even though it is open. The failure does not end the test, so the log still shows what
    // followed.
    void expect_open(Handle handle, const std::string& kind) {
        const auto found = open_.find(handle);
        EXPECT_TRUE(found != open_.end() && found->second == kind)
            << "call on a " << kind << " handle that is not open";
    }

    // Starts above zero, so that no issued handle is null.
    std::uintptr_t next_ = 0x100;
    std::map<Handle, std::string> open_;
};

// Answers from a script, repeating the last entry once the script runs out.
template <class T>
std::function<T()> script(std::vector<T> answers) {
    // The queue is shared by all copies of the returned function. A hook may thus capture a copy
    // and still use up the same answers. The script needs at least one answer, because front() on
    // an empty queue is undefined.
    auto remaining = std::make_shared<std::deque<T>>(answers.begin(), answers.end());
    return [remaining] {
        T next = remaining->front();
        // Keeping the last answer means that a script of one entry is a constant, and that
        // {stopped, running} says running for as long as anyone asks.
        if (remaining->size() > 1) remaining->pop_front();
        return next;
    };
}

using State = CallResult<std::uint32_t>;

CallResult<> failure(std::uint32_t code) { return CallResult<>{std::unexpect, code}; }
State state_failure(std::uint32_t code) { return State{std::unexpect, code}; }

// The old service answers every open until it has been deleted, then the name is gone.
void existing_service_until_deleted(FakeServiceManager& scm) {
    // Looks at the log, not at the outcome: the name counts as gone after the delete call even if
    // on_delete refused it. The lambda holds a reference, so the fake must outlive its own hook.
    scm.on_open_service = [&scm](std::uint32_t) {
        return scm.count("delete") > 0 ? failure(error_service_does_not_exist) : CallResult<>{};
    };
}

// Every install below is from a place that only administrators can change; the refusal of any
// other has a test of its own.
Result<> install_service(FakeServiceManager& scm) {
    // A FakePlaceSystem without changes passes the place check for the paths used here.
    place::testing::FakePlaceSystem protected_place;
    // The qualified name picks the installer's own function with two parameters; this helper hides
    // it for unqualified calls inside the unnamed namespace.
    return service::install_service(scm, protected_place);
}

// The chain that a failed Windows call must produce: the step as the message, then the general
// cause, then the system's text. Code 5 in the step "delete helper service" gives the causes "IO
// error in winapi call" and "system text 5 (os error 5)".
ErrorChain system_call(std::string step, std::uint32_t code) {
    return ErrorChain{std::move(step),
                      {"IO error in winapi call", "system text " + std::to_string(code) +
                                                      " (os error " + std::to_string(code) + ")"}};
}

// The place is judged on the path that would be registered, before anything is registered or
// changed: a refusal leaves an earlier registration as it was.
TEST(ServiceInstaller, InstallFromAPlaceOthersCanChangeChangesNothing) {
    // A registered service is there to be opened, so the absence of "open_service" in the log
    // proves that the check comes before the old registration is even looked at.
    FakeServiceManager scm;
    scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
    place::testing::FakePlaceSystem writable;
    // Starts from an element that passes the check and adds a single entry to its access list,
    // which lets S-1-1-0, the SID of Everyone, write data. That one entry alone must cause the
    // refusal.
    auto helper_exe = place::testing::protected_element(u"C:\\Program Files\\Nimbrel\\helper.exe");
    helper_exe.access_list->push_back(
        {place::access_allowed_ace_type, 0, place::file_write_data, "S-1-1-0"});
    writable.elements.emplace(helper_exe.path, helper_exe);

    const auto result = service::install_service(scm, writable);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().causes,
              std::vector<std::string>{"C:\\Program Files\\Nimbrel\\helper.exe: S-1-1-0 may "
                                       "change or replace it (create files / write data)"});
    // The last element read is the executable itself, the very path that registration_of would
    // have been given.
    EXPECT_EQ(writable.elements_read.back(), helper_exe.path);
    // Opening the manager and asking for the path change nothing on the machine, and the manager
    // is closed on the refusal as well.
    EXPECT_EQ(scm.calls,
              (std::vector<std::string>{"open_manager 3", "executable_path", "close manager"}));
}

// An unknown name ends the removal at once, with no deletion wait. The event source is still
// removed, since an earlier uninstall may have failed after the service was gone; code 2, file not
// found, means that there was none and counts as success.
TEST(ServiceInstaller, UninstallWithoutServiceRemovesOnlyTheEventSource) {
    for (const std::uint32_t removed : {0u, 2u}) {  // removed, or there was none
        FakeServiceManager scm;
        scm.on_remove_event_source = [removed] {
            return removed == 0 ? CallResult<>{} : failure(removed);
        };
        ASSERT_TRUE(uninstall_service(scm)) << removed;
        EXPECT_EQ(scm.calls, (std::vector<std::string>{"open_manager 1", "open_service 65572",
                                                       "remove_event_source", "close manager"}));
    }
}

// Written as numbers, so that a changed constant in the installer shows up here. The access 0x16
// is start (0x10), query status (0x4) and change config (0x2); the change config right is what the
// description and the failure actions need on the new handle.
const ServiceRegistration expected_registration{
    .name = "NimbrelHelperService",
    .display_name = "NimbrelHelperService",
    .desired_access = 0x16,
    .service_type = 0x10,
    .start_type = 2,
    .error_control = 1,
    .image_path = u"\"C:\\Program Files\\Nimbrel\\helper.exe\"",
};

// Configured and with its event source before it starts, so that even a first start that fails
// is restarted and can say why.
TEST(ServiceInstaller, FreshInstallRegistersConfiguresStartsAndWaitsForRunning) {
    FakeServiceManager scm;
    // Two pending answers cost two sleeps of 100 ms; the third query finds the service running and
    // ends the wait without another sleep.
    scm.on_query = script<State>({start_pending, start_pending, running});
    ASSERT_TRUE(install_service(scm));

    // No "set_security" appears, and the event source is registered before "start". The service
    // handle closes before the manager's, because it is the later local object.
    EXPECT_EQ(scm.calls, (std::vector<std::string>{
                             "open_manager 3", "executable_path", "open_service 786486", "create",
                             "describe", "failure_actions", "failure_actions_flag",
                             "register_event_source", "start", "query", "sleep 100", "query",
                             "sleep 100", "query", "close service", "close manager"}));
    EXPECT_EQ(scm.registrations, std::vector<ServiceRegistration>{expected_registration});
    EXPECT_EQ(scm.descriptions,
              std::vector<std::string>{
                  "Lets the Velmora app start, check and stop its proxy Core, which runs with "
                  "this service's rights, through a local API on 127.0.0.1 port 47890."});
    // 86400 s is the installer's 24 h reset period. The three delays are in milliseconds and their
    // order matters: first, second and later failures.
    EXPECT_EQ(scm.failure_actions,
              (std::vector<FailureActions>{{86400s, {5000ms, 10000ms, 30000ms}}}));
    EXPECT_EQ(scm.failure_actions_flags, std::vector<bool>{true});
    EXPECT_EQ(scm.event_sources,
              (std::vector<std::pair<std::string, std::u16string>>{
                  {"NimbrelHelperService", u"C:\\Program Files\\Nimbrel\\helper.exe"}}));
}

// A service manager that does not know the flag (Wine's) still gets the actions.
TEST(ServiceInstaller, AFailureActionsFlagOfAnUnknownLevelDoesNotFailTheInstall) {
    FakeServiceManager scm;
    // Just this code is tolerated. The test of each failing step gives the same call code 87 and
    // expects the install to fail.
    scm.on_failure_actions_flag = [] { return failure(error_invalid_level); };
    ASSERT_TRUE(install_service(scm));
    EXPECT_EQ(scm.count("start"), 1u);
}

// Quotes are added only where the path needs them, so a path without blanks is registered exactly
// as the system returned it.
TEST(ServiceInstaller, PathWithoutBlanksIsRegisteredBare) {
    FakeServiceManager scm;
    scm.on_executable_path = [] { return CallResult<std::u16string>{u"C:\\Nimbrel\\helper.exe"}; };
    ASSERT_TRUE(install_service(scm));
    ASSERT_EQ(scm.registrations.size(), 1u);
    EXPECT_EQ(scm.registrations[0].image_path, u"C:\\Nimbrel\\helper.exe");
}

// Install over a registered service, whatever its state, stops it, gives it the whole
// registration again and starts it: never a deletion, which would have to wait for every other
// handle to the service to close. So a second install, or an upgrade while a console holds the
// service, ends with the service running.
TEST(ServiceInstaller, InstallOverARegisteredServiceUpdatesItInPlace) {
    struct Case {
        const char* name;
        // The installer does not query between "start" and the wait for running, so one script
        // covers both phases: in {stopped, running} the first answer ends the stop and the second
        // ends the start.
        std::vector<State> queries;  // the old service's, then the restarted one's
        std::vector<State> stops;
        // The calls expected between "set_security" and "change", which are all that the state of
        // the old service may alter in the log.
        std::vector<std::string> stopping;
    };
    const std::vector<Case> cases = {
        {"running",
         {running, stop_pending, stopped, running},
         {State{stop_pending}},
         {"query", "process_id", "open_process 4242", "stop", "sleep 100", "query", "sleep 100",
          "query"}},
        {"stopped", {stopped, running}, {State{stop_pending}}, {"query"}},
        {"still starting: the stop is refused until it runs",
         {start_pending, running, stopped, running},
         {state_failure(error_service_cannot_accept_ctrl), State{stop_pending}},
         {"query", "process_id", "open_process 4242", "stop", "sleep 100", "query", "stop",
          "sleep 100", "query"}},
        {"stopped between query and request",
         {running, running},
         {state_failure(error_service_not_active)},
         {"query", "process_id", "open_process 4242", "stop"}},
    };
    // In the case still starting, the first request is refused and the loop sleeps, queries again
    // and sends a second one. The process ID is read and opened once, before the first request:
    // the second pass must not replace the process already being watched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
        scm.on_query = script<State>(c.queries);
        scm.on_stop = script<State>(c.stops);
        ASSERT_TRUE(install_service(scm));

        // The process that a stop request was sent to is watched until the update is done.
        const bool watched = std::ranges::count(c.stopping, "open_process 4242") == 1;
        std::vector<std::string> expected{"open_manager 3", "executable_path",
                                          "open_service 786486", "set_security"};
        expected.insert(expected.end(), c.stopping.begin(), c.stopping.end());
        expected.insert(expected.end(),
                        {"change", "describe", "failure_actions", "failure_actions_flag",
                         "register_event_source", "start", "query"});
        // The previous process is owned by the update, which returns before install_service closes
        // the service, so its handle closes first. It stays open through the start because an
        // answer of already running is judged against it.
        if (watched) expected.push_back("close process");
        expected.insert(expected.end(), {"close service", "close manager"});
        EXPECT_EQ(scm.calls, expected);
        // The update must pass the whole registration, equal to what a fresh install would create,
        // so that nothing of the old configuration remains.
        EXPECT_EQ(scm.changes, std::vector<ServiceRegistration>{expected_registration});
        EXPECT_EQ(scm.failure_actions.size(), 1u);
        EXPECT_EQ(scm.event_sources.size(), 1u);
    }
}

// Rights that someone gave others over the old registration (to reconfigure it, to start or stop
// it) must not outlive the update: the service gets Windows' default descriptor before anything
// else happens to it. A new registration has that descriptor already.
TEST(ServiceInstaller, AnUpdateInPlaceResetsTheServiceSecurityFirst) {
    FakeServiceManager updating;
    updating.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
    updating.on_query = script<State>({stopped, running});
    ASSERT_TRUE(install_service(updating));
    EXPECT_EQ(updating.security_descriptors,
              std::vector<std::string>{
                  "O:BAD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
                  "(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)"});
    // Index 3 comes right after the manager, the path and the service have been opened: neither
    // the stop nor the change may come earlier.
    EXPECT_EQ(updating.calls[3], "set_security");

    FakeServiceManager creating;
    ASSERT_TRUE(install_service(creating));
    EXPECT_EQ(creating.count("set_security"), 0u);

    FakeServiceManager refused;
    refused.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
    refused.on_set_security = [] { return failure(5); };
    EXPECT_EQ(install_service(refused).error(), system_call("reset helper service security", 5));
    // Without the default descriptor the update goes no further. The old service is not even
    // stopped, so a refusal leaves it as it was.
    EXPECT_EQ(refused.count("stop") + refused.count("change") + refused.count("start"), 0u);
    EXPECT_EQ(refused.open_handles(), 0u);
}

// A stop request answered with a broken (109) or closed (232) pipe: the service's process is
// gone, or going. An update counts the service stopped only once the process that the service
// manager reported before the request has ended, waiting for it within the stop's 10 s; the new
// helper is never started beside the old one.
TEST(ServiceInstaller, AnUpdateWaitsForThePreviousProcessBeforeItCountsABrokenPipeAsStopped) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        // Compared from "process_id" on and only for as many calls as are listed here. The
        // successful cases end with "change" to show that nothing else came between the end of the
        // wait and the update.
        std::vector<std::string> watching;  // from the first stop request to the change
        std::optional<ErrorChain> expected;
    };
    // Uses up 200 ms before the pipe turns out to be broken: two refused requests with a sleep
    // after each. The fourth query answer, running, is for the wait after the start.
    const auto refused_twice = [](FakeServiceManager& scm) {
        scm.on_query = script<State>({start_pending, start_pending, start_pending, running});
        scm.on_stop = script<State>({state_failure(error_service_cannot_accept_ctrl),
                                     state_failure(error_service_cannot_accept_ctrl),
                                     state_failure(error_broken_pipe)});
    };
    const std::vector<Case> cases = {
        {"it ended before the request",
         [](FakeServiceManager&) {},
         {"process_id", "open_process 4242", "stop", "wait_process 10000", "change"},
         std::nullopt},
        {"it had no process",
         [](FakeServiceManager& scm) {
             // An ID of 0 means that the service had no process: there is nothing to open or to
             // wait for, and the broken pipe counts as stopped at once.
             scm.on_query_process_id = [] { return CallResult<std::uint32_t>{0}; };
         },
         {"process_id", "stop", "change"},
         std::nullopt},
        {"no process has its ID any more",
         [](FakeServiceManager& scm) {
             // This code from the opening means that the process has already ended, so it is no
             // error. Any other failure, such as 5 below, leaves it unknown whether the process
             // still runs.
             scm.on_open_process = [](auto) { return failure(error_invalid_parameter); };
         },
         {"process_id", "open_process 4242", "stop", "change"},
         std::nullopt},
        {"it ends 3 s after the request",
         [](FakeServiceManager& scm) { scm.process_ends = scm.clock + 3s; },
         {"process_id", "open_process 4242", "stop", "wait_process 10000", "change"},
         std::nullopt},
        {"the wait has what is left of the stop's 10 s",
         [&](FakeServiceManager& scm) {
             // The limit is counted from the start of the stop, not from the broken pipe: 10 000
             // ms less the two sleeps of 100 ms leaves the 9800 ms in the expected wait.
             refused_twice(scm);
             scm.process_ends = scm.clock + 5s;
         },
         {"process_id", "open_process 4242", "stop", "sleep 100", "query", "stop", "sleep 100",
          "query", "stop", "wait_process 9800", "change"},
         std::nullopt},
        {"it never ends",
         [](FakeServiceManager& scm) {
             // Later than any limit, so the wait uses up its whole 10 s and returns false, which
             // becomes the timeout naming process 4242.
             scm.process_ends = std::chrono::steady_clock::time_point::max();
         },
         {"process_id", "open_process 4242", "stop", "wait_process 10000"},
         ErrorChain::from_message("timed out waiting for the previous helper process 4242 to end")},
        {"it cannot be opened",
         [](FakeServiceManager& scm) { scm.on_open_process = [](auto) { return failure(5); }; },
         {"process_id", "open_process 4242", "stop"},
         system_call("open the previous helper process 4242", 5)},
        {"its ID cannot be read",
         [](FakeServiceManager& scm) {
             // The failure is kept and not returned at once: the stop request is still sent, and
             // the error matters only because the answer is a broken pipe. A service that stops in
             // the normal way needs no look at its process.
             scm.on_query_process_id = [] { return CallResult<std::uint32_t>{std::unexpect, 6u}; };
         },
         {"process_id", "stop"},
         system_call("query the helper service's process", 6)},
    };
    for (const std::uint32_t code : {error_broken_pipe, error_no_data}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(code));
            FakeServiceManager scm;
            scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
            scm.on_stop = [code] { return state_failure(code); };
            // Runs after the defaults of the loop, so that a case can replace on_stop; the one
            // with the refused requests does, and answers 109 for both codes.
            c.arrange(scm);
            const auto began = scm.clock;
            const auto result = install_service(scm);

            const auto first = std::find(scm.calls.begin(), scm.calls.end(), "process_id");
            // The length is cut to what the log still holds, so a run that ended too soon gives a
            // failed comparison and not a read past the end.
            const std::vector<std::string> watching(
                first,
                first + std::min<std::ptrdiff_t>(scm.calls.end() - first, c.watching.size()));
            EXPECT_EQ(watching, c.watching);
            EXPECT_EQ(scm.open_handles(), 0u);
            if (c.expected) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), *c.expected);
                // An update that cannot tell that the old process has ended must neither change
                // the registration nor start a second helper beside it.
                EXPECT_EQ(scm.count("change") + scm.count("start"), 0u);
                continue;
            }
            ASSERT_TRUE(result) << result.error().message;
            // The clock must have reached the end of the process: at least 3 s in the case that
            // ends after 3 s, and 5 s in the one with refused requests.
            EXPECT_GE(scm.clock, std::min(scm.process_ends, began + 10s)) << "started early";
            EXPECT_EQ(scm.count("start"), 1u);
        }
    }
}

// "Already running" right after the update may be the service manager's word about the process
// from before it, which it has not yet seen end: it counts only when another process runs.
TEST(ServiceInstaller, AlreadyRunningAfterAnUpdateCountsOnlyForANewProcess) {
    struct Case {
        const char* name;
        // Tells whether the old service was running and so got a stop request, which is when its
        // process is remembered. With a service already stopped there is no previous process to
        // compare with.
        bool ran_before;
        std::uint32_t running_after;
        bool counts;
    };
    const Case cases[] = {
        {"a new process", true, 5151, true},
        {"the previous process", true, 4242, false},
        {"no process", true, 0, false},
        {"stopped before the update: any process is new", false, 4242, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
        // The queries follow the same split: running and stopped for the stop, then running for
        // the wait after the start. In the refused cases that last answer is never asked for.
        scm.on_query = script<State>(c.ran_before ? std::vector<State>{running, stopped, running}
                                                  : std::vector<State>{stopped, running});
        scm.on_start = [] { return failure(error_service_already_running); };
        // With a service that ran, the first ID is read before the stop and the second after the
        // refused start. With a stopped one, only the second look-up happens, so the script holds
        // a single ID.
        scm.on_query_process_id = script<CallResult<std::uint32_t>>(
            c.ran_before ? std::vector<CallResult<std::uint32_t>>{4242, c.running_after}
                         : std::vector<CallResult<std::uint32_t>>{c.running_after});
        const auto result = install_service(scm);
        EXPECT_EQ(scm.open_handles(), 0u);
        if (c.counts) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        // The outer message stays that of an ordinary failed start; the cause added in between
        // names the process, and the system's text for 1056 comes last.
        EXPECT_EQ(result.error(),
                  (ErrorChain{"start helper service",
                              {"the service manager still reports the previous helper process 4242",
                               "IO error in winapi call", "system text 1056 (os error 1056)"}}));
    }
    // A registration made just now runs what it was made with, whoever started it.
    FakeServiceManager creating;
    creating.on_start = [] { return failure(error_service_already_running); };
    EXPECT_TRUE(install_service(creating));
    // create_and_start passes no previous process, so "already running" is accepted without asking
    // for an ID.
    EXPECT_EQ(creating.count("process_id"), 0u);
}

// A service whose process died: Windows reports it stopped, Wine's service manager keeps it
// running and fails the stop request with 109 or 232. Uninstall goes on as if it had stopped,
// instead of failing until the machine restarts; an update waits for the process (above).
TEST(ServiceInstaller, AServiceWhoseProcessDiedCountsAsStopped) {
    for (const std::uint32_t code : {error_broken_pipe, error_no_data}) {
        SCOPED_TRACE(code);
        FakeServiceManager uninstalling;
        existing_service_until_deleted(uninstalling);
        uninstalling.on_stop = [code] { return state_failure(code); };
        ASSERT_TRUE(uninstall_service(uninstalling));
        // One query and one stop, then the deletion: the broken pipe is not followed by another
        // query, which on Wine would go on saying running until the time ran out. No process is
        // looked up, because uninstall does not start a new helper.
        EXPECT_EQ(uninstalling.calls,
                  (std::vector<std::string>{"open_manager 1", "open_service 65572", "query",
                                            "stop", "delete", "close service", "open_service 4",
                                            "remove_event_source", "close manager"}));
    }
}

// A registration that someone else marked for deletion answers its query, its stop, its change or
// its start with 1072 (Windows does; Wine's answers as usual until the name is gone). Install
// closes its handle, waits for the name to go and registers the service anew; uninstall reports
// the failure as before.
TEST(ServiceInstaller, InstallWaitsForARegistrationThatIsGoingAwayAndMakesItAnew) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        // The expected last call before the old handle closes. It shows that the update gave up at
        // the step that answered 1072 and did nothing more to the old registration.
        const char* last_call_on_the_old_service;
    };
    const std::vector<Case> cases = {
        {"security",
         [](FakeServiceManager& scm) {
             scm.on_set_security = [] { return failure(error_service_marked_for_delete); };
         },
         "set_security"},
        {"query",
         [](FakeServiceManager& scm) {
             // The first answer ends the stop of the old service; the second is for the new
             // registration after its start. The cases for change and start split their scripts in
             // the same way.
             scm.on_query =
                 script<State>({state_failure(error_service_marked_for_delete), running});
         },
         "query"},
        {"stop",
         [](FakeServiceManager& scm) {
             scm.on_stop = script<State>({state_failure(error_service_marked_for_delete)});
         },
         "stop"},
        {"change",
         [](FakeServiceManager& scm) {
             scm.on_query = script<State>({stopped, running});
             scm.on_change = [] { return failure(error_service_marked_for_delete); };
         },
         "change"},
        {"start",
         [](FakeServiceManager& scm) {
             scm.on_query = script<State>({stopped, running});
             scm.on_start = script<CallResult<>>(
                 {failure(error_service_marked_for_delete), CallResult<>{}});
         },
         "start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        // Still there for two probes, then gone.
        int probes = 0;
        // Access 4 belongs to the deletion wait and is counted; the access of the update opens the
        // old service. The counter is local to the loop, so each case begins with two refused
        // probes.
        scm.on_open_service = [&](std::uint32_t access) {
            if (access != 4) return CallResult<>{};
            return ++probes <= 2 ? failure(error_service_marked_for_delete)
                                 : failure(error_service_does_not_exist);
        };
        c.arrange(scm);
        ASSERT_TRUE(install_service(scm));

        const auto first_close =
            std::find(scm.calls.begin(), scm.calls.end(), "close service") - scm.calls.begin();
        // Makes sure that the index first_close - 2 below is not negative.
        ASSERT_GT(first_close, 1);
        // The previous process's handle goes with the update that watched it.
        const auto last_call =
            scm.calls[first_close - 1] == "close process" ? first_close - 2 : first_close - 1;
        EXPECT_EQ(scm.calls[last_call], c.last_call_on_the_old_service);
        EXPECT_EQ(scm.calls[first_close + 1], "open_service 4") << "waits only once it let go";
        EXPECT_EQ(scm.count("delete"), 0u);
        // One sleep for each of the two refused probes. More would mean that the stop loop had
        // gone on polling a registration that is going away.
        EXPECT_EQ(scm.count("sleep 100"), 2u) << "the deletion wait's";
        // One creation is enough, since the name was awaited before it and the first attempt
        // succeeds.
        EXPECT_EQ(scm.registrations, std::vector<ServiceRegistration>{expected_registration});
        EXPECT_EQ(scm.calls.back(), "close manager");
        EXPECT_EQ(scm.open_handles(), 0u);
    }
}

// Under Purpose::uninstall, 1072 from a query or a stop is an ordinary failure with the context of
// its step. Only at the opening and at the deletion does an uninstall take the code to mean that
// the service is already on its way out.
TEST(ServiceInstaller, UninstallStillReportsARegistrationThatIsGoingAway) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        ErrorChain expected;
    };
    const std::vector<Case> cases = {
        {"query",
         [](FakeServiceManager& scm) {
             scm.on_query = [] { return state_failure(error_service_marked_for_delete); };
         },
         system_call("query helper service before stopping", 1072)},
        {"stop",
         [](FakeServiceManager& scm) {
             scm.on_stop = [] { return state_failure(error_service_marked_for_delete); };
         },
         system_call("stop helper service", 1072)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
        c.arrange(scm);
        const auto result = uninstall_service(scm);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(scm.count("delete"), 0u);
        EXPECT_EQ(scm.open_handles(), 0u);
    }
}

// Someone else's removal of the name can still be under way when the new registration is made.
TEST(ServiceInstaller, CreateRefusedForAServiceMarkedForDeletionWaitsOnceAndTriesAgain) {
    FakeServiceManager scm;
    scm.on_create =
        script<CallResult<>>({failure(error_service_marked_for_delete), CallResult<>{}});
    // The first answer is for the install's own opening, which finds no service. The other two are
    // for the wait after the refused creation: marked once, then gone, which is the single sleep
    // in the expected log.
    auto probes = script<CallResult<>>({failure(error_service_does_not_exist),
                                        failure(error_service_marked_for_delete),
                                        failure(error_service_does_not_exist)});
    // Captures a copy of the script, which still advances because the copies share one queue.
    scm.on_open_service = [probes](std::uint32_t) { return probes(); };
    ASSERT_TRUE(install_service(scm));
    EXPECT_EQ(scm.calls, (std::vector<std::string>{
                             "open_manager 3", "executable_path", "open_service 786486", "create",
                             "open_service 4", "sleep 100", "open_service 4", "create", "describe",
                             "failure_actions", "failure_actions_flag", "register_event_source",
                             "start", "query", "close service", "close manager"}));

    FakeServiceManager refused_twice;
    refused_twice.on_create = [] { return failure(error_service_marked_for_delete); };
    const auto result = install_service(refused_twice);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), system_call("create helper service", 1072));
    // The second refusal is final. The default open answer ends the wait between the two attempts
    // at once, so the count does not depend on time.
    EXPECT_EQ(refused_twice.count("create"), 2u);
    EXPECT_EQ(refused_twice.open_handles(), 0u);
}

// The manager drops a marked service only when its last handle is closed, so a probe that manages
// to open the service has to close it before sleeping; otherwise the wait would itself keep the
// name alive. The log shows "close service" ahead of "sleep 100" for that first probe.
TEST(ServiceInstaller, DeletionWaitClosesEachProbeAndPollsUntilTheNameIsGone) {
    FakeServiceManager scm;
    int probes = 0;
    scm.on_open_service = [&](std::uint32_t access) {
        if (access != 4) return CallResult<>{};
        ++probes;
        if (probes == 1) return CallResult<>{};  // still registered while a handle is open
        if (probes == 2) return failure(error_service_marked_for_delete);
        return failure(error_service_does_not_exist);
    };
    scm.on_query = script<State>({stopped});
    ASSERT_TRUE(uninstall_service(scm));
    EXPECT_EQ(scm.calls,
              (std::vector<std::string>{"open_manager 1", "open_service 65572", "query", "delete",
                                        "close service", "open_service 4", "close service",
                                        "sleep 100", "open_service 4", "sleep 100",
                                        "open_service 4", "remove_event_source", "close manager"}));
}

// The six query answers give four requests: three refused while the service is starting and one
// accepted once it runs. The stop_pending answer brings no new request, and stopped ends the loop.
TEST(ServiceInstaller, StartingServiceGetsTheStopRequestAgainUntilItAccepts) {
    FakeServiceManager scm;
    existing_service_until_deleted(scm);
    scm.on_query = script<State>(
        {start_pending, start_pending, start_pending, running, stop_pending, stopped});
    scm.on_stop =
        script<State>({state_failure(error_service_cannot_accept_ctrl),
                       state_failure(error_service_cannot_accept_ctrl),
                       state_failure(error_service_cannot_accept_ctrl), State{stop_pending}});
    ASSERT_TRUE(uninstall_service(scm));
    EXPECT_EQ(scm.count("stop"), 4u);
    EXPECT_EQ(scm.count("query"), 6u);
    EXPECT_EQ(scm.count("delete"), 1u);
    EXPECT_EQ(scm.open_handles(), 0u);
}

// The query script would say running for ever, so the test passes only if the answer that the
// service is not active ends the loop without a further query.
TEST(ServiceInstaller, StopNotActiveGoesStraightToDelete) {
    FakeServiceManager scm;
    existing_service_until_deleted(scm);
    scm.on_query = script<State>({running});
    scm.on_stop = script<State>({state_failure(error_service_not_active)});
    ASSERT_TRUE(uninstall_service(scm));
    EXPECT_EQ(scm.calls,
              (std::vector<std::string>{"open_manager 1", "open_service 65572", "query", "stop",
                                        "delete", "close service", "open_service 4",
                                        "remove_event_source", "close manager"}));
}

// Both codes mean that someone else has got there first. The uninstall still closes its handle and
// waits for the name to go, as it does after a deletion of its own.
TEST(ServiceInstaller, DeleteOfAServiceAlreadyGoneOrMarkedIsNotAFailure) {
    for (const std::uint32_t code :
         {error_service_does_not_exist, error_service_marked_for_delete}) {
        FakeServiceManager scm;
        existing_service_until_deleted(scm);
        scm.on_query = script<State>({stopped});
        scm.on_delete = [code] { return failure(code); };
        EXPECT_TRUE(uninstall_service(scm)) << code;
        EXPECT_EQ(scm.open_handles(), 0u);
    }
}

// The opening itself is refused, so there is no service handle to stop, delete or close, and the
// uninstall goes directly to the wait. Two marked answers are used, one by the opening and one by
// the first probe, which leaves a single sleep.
TEST(ServiceInstaller, MarkedForDeleteAtOpenWaitsForTheDeletion) {
    FakeServiceManager scm;
    auto answers = script<CallResult<>>({failure(error_service_marked_for_delete),
                                         failure(error_service_marked_for_delete),
                                         failure(error_service_does_not_exist)});
    scm.on_open_service = [answers](std::uint32_t) { return answers(); };
    ASSERT_TRUE(uninstall_service(scm));
    EXPECT_EQ(scm.calls, (std::vector<std::string>{"open_manager 1", "open_service 65572",
                                                   "open_service 4", "sleep 100", "open_service 4",
                                                   "remove_event_source", "close manager"}));
}

// A new registration may already have been started by someone else. The installer still waits for
// the running state, here with its one query, so a service that dies right then would be noticed.
TEST(ServiceInstaller, ServiceAlreadyRunningAtStartCountsAsStarted) {
    FakeServiceManager scm;
    scm.on_start = [] { return failure(error_service_already_running); };
    ASSERT_TRUE(install_service(scm));
    EXPECT_EQ(scm.count("query"), 1u);
}

// Stopped after a start is final: the wait fails at the second query and does not go on until its
// time is over.
TEST(ServiceInstaller, NewServiceThatStopsDuringStartupFails) {
    FakeServiceManager scm;
    scm.on_query = script<State>({start_pending, stopped});
    EXPECT_EQ(install_service(scm).error(),
              ErrorChain::from_message("helper service stopped during startup"));
    EXPECT_EQ(scm.open_handles(), 0u);
}

// Each wait gives up 10 s after it began, with the state of the last query in the message.
TEST(ServiceInstaller, WaitsGiveUpAfterTenSecondsOfFakeTime) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        std::function<Result<>(FakeServiceManager&)> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"stop refused while starting",
         [](FakeServiceManager& scm) {
             scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
             scm.on_query = [] { return State{start_pending}; };
             scm.on_stop = [] { return state_failure(error_service_cannot_accept_ctrl); };
         },
         [](FakeServiceManager& scm) { return uninstall_service(scm); },
         "timed out waiting for helper service to stop from StartPending"},
        {"stop pending for ever",
         [](FakeServiceManager& scm) {
             scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
             scm.on_query = [] { return State{stop_pending}; };
         },
         [](FakeServiceManager& scm) { return uninstall_service(scm); },
         "timed out waiting for helper service to stop from StopPending"},
        {"deletion never finishes",
         [](FakeServiceManager& scm) {
             // The removal's opening finds the service marked, which leads straight to the wait;
             // each probe then opens it successfully, as if another handle held it for ever.
             scm.on_open_service = [](std::uint32_t access) {
                 return access == 4 ? CallResult<>{} : failure(error_service_marked_for_delete);
             };
         },
         [](FakeServiceManager& scm) { return uninstall_service(scm); },
         "timed out waiting for helper service deletion"},
        {"start pending for ever",
         [](FakeServiceManager& scm) { scm.on_query = [] { return State{start_pending}; }; },
         [](FakeServiceManager& scm) { return install_service(scm); },
         "timed out waiting for helper service to run from StartPending"},
        {"paused after start",
         [](FakeServiceManager& scm) { scm.on_query = [] { return State{7}; }; },
         [](FakeServiceManager& scm) { return install_service(scm); },
         "timed out waiting for helper service to run from Paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        c.arrange(scm);
        const auto result = c.run(scm);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ErrorChain::from_message(c.message));
        // A wait looks at the time after its query and before its sleep. After 100 sleeps of 100
        // ms the clock reads exactly 10 000 ms, and the 101st pass gives up without a further
        // sleep.
        EXPECT_EQ(scm.elapsed(), 10s);
        EXPECT_EQ(scm.count("sleep 100"), 100u);
        EXPECT_EQ(scm.open_handles(), 0u);
    }
}

TEST(ServiceInstaller, StopRequestIsRepeatedOnEveryPassUntilTheTimeOut) {
    FakeServiceManager scm;
    scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
    scm.on_query = [] { return State{start_pending}; };
    scm.on_stop = [] { return state_failure(error_service_cannot_accept_ctrl); };
    ASSERT_FALSE(uninstall_service(scm));
    // One more than the number of sleeps, because the pass that gives up sends its request before
    // it looks at the time.
    EXPECT_EQ(scm.count("stop"), 101u);  // at 0 ms, 100 ms, ..., 10 000 ms
    EXPECT_EQ(scm.count("delete"), 0u);
}

// Every step's failure: its message, its causes, no later call and no handle left open.
TEST(ServiceInstaller, EachFailingStepReportsItsOwnContext) {
    struct Case {
        const char* name;
        bool install;
        std::function<void(FakeServiceManager&)> arrange;
        ErrorChain expected;
    };
    // Gives the removal a service to open; the cases that use it then replace the one answer that
    // should fail.
    const auto with_old_service = [](FakeServiceManager& scm) {
        existing_service_until_deleted(scm);
    };
    const std::vector<Case> cases = {
        {"open manager for install", true,
         [](FakeServiceManager& scm) { scm.on_open_manager = [](auto) { return failure(5); }; },
         system_call("open Windows service manager", 5)},
        {"open manager for uninstall", false,
         [](FakeServiceManager& scm) { scm.on_open_manager = [](auto) { return failure(5); }; },
         system_call("open Windows service manager", 5)},
        {"open existing service", false,
         [](FakeServiceManager& scm) { scm.on_open_service = [](auto) { return failure(5); }; },
         system_call("open existing helper service", 5)},
        {"query before stopping", false,
         [&](FakeServiceManager& scm) {
             with_old_service(scm);
             scm.on_query = [] { return state_failure(6); };
         },
         system_call("query helper service before stopping", 6)},
        {"invalid state before stopping", false,
         [&](FakeServiceManager& scm) {
             with_old_service(scm);
             // 9 is no service state. The error must name the step that received the number and
             // carry the number itself, the same for a query and for the answer to a stop.
             scm.on_query = [] { return State{9}; };
         },
         ErrorChain{
             "query helper service before stopping",
             {"invalid service status value", "invalid unsigned integer for the target type: 9"}}},
        {"stop request", false,
         [&](FakeServiceManager& scm) {
             with_old_service(scm);
             scm.on_stop = [] { return state_failure(5); };
         },
         system_call("stop helper service", 5)},
        {"invalid state in the stop answer", false,
         [&](FakeServiceManager& scm) {
             with_old_service(scm);
             scm.on_stop = [] { return State{9}; };
         },
         ErrorChain{
             "stop helper service",
             {"invalid service status value", "invalid unsigned integer for the target type: 9"}}},
        {"delete", false,
         [&](FakeServiceManager& scm) {
             with_old_service(scm);
             scm.on_query = [] { return State{stopped}; };
             scm.on_delete = [] { return failure(5); };
         },
         system_call("delete helper service", 5)},
        {"check deletion", false,
         [](FakeServiceManager& scm) {
             scm.on_open_service = [](std::uint32_t access) {
                 // Tells the two openings apart: the marked answer to the removal leads to the
                 // wait, whose probe then fails with a code that says nothing about the deletion
                 // and so ends it.
                 return access == 4 ? failure(5) : failure(error_service_marked_for_delete);
             };
         },
         system_call("check helper service deletion", 5)},
        {"executable path", true,
         [](FakeServiceManager& scm) {
             scm.on_executable_path = [] {
                 // The expected chain has no "IO error in winapi call", because the installer
                 // builds this error from the step and the system's text alone.
                 return CallResult<std::u16string>{std::unexpect, 122u};
             };
         },
         ErrorChain{"resolve helper executable path", {"system text 122 (os error 122)"}}},
        {"create", true,
         [](FakeServiceManager& scm) { scm.on_create = [] { return failure(1073); }; },
         system_call("create helper service", 1073)},
        {"description", true,
         [](FakeServiceManager& scm) { scm.on_describe = [] { return failure(5); }; },
         system_call("describe helper service", 5)},
        {"failure actions", true,
         [](FakeServiceManager& scm) { scm.on_failure_actions = [] { return failure(5); }; },
         system_call("set helper service failure actions", 5)},
        {"failure actions flag", true,
         [](FakeServiceManager& scm) { scm.on_failure_actions_flag = [] { return failure(87); }; },
         system_call("set helper service failure actions flag", 87)},
        {"event source registration", true,
         [](FakeServiceManager& scm) { scm.on_register_event_source = [] { return failure(5); }; },
         system_call("register helper event source", 5)},
        {"event source removal", false,
         [](FakeServiceManager& scm) { scm.on_remove_event_source = [] { return failure(5); }; },
         system_call("remove helper event source", 5)},
        {"start", true,
         [](FakeServiceManager& scm) { scm.on_start = [] { return failure(1053); }; },
         system_call("start helper service", 1053)},
        {"query after starting", true,
         [](FakeServiceManager& scm) { scm.on_query = [] { return state_failure(6); }; },
         system_call("query helper service after starting", 6)},
        {"invalid state after starting", true,
         [](FakeServiceManager& scm) { scm.on_query = [] { return State{0}; }; },
         ErrorChain{
             "query helper service after starting",
             {"invalid service status value", "invalid unsigned integer for the target type: 0"}}},
        {"open existing service for install", true,
         [](FakeServiceManager& scm) { scm.on_open_service = [](auto) { return failure(5); }; },
         system_call("open existing helper service", 5)},
        {"stop before the update", true,
         [](FakeServiceManager& scm) {
             scm.on_open_service = [](auto) { return CallResult<>{}; };
             scm.on_stop = [] { return state_failure(5); };
         },
         system_call("stop helper service", 5)},
        {"update", true,
         [](FakeServiceManager& scm) {
             scm.on_open_service = [](auto) { return CallResult<>{}; };
             // Already stopped, so the update reaches the change without a stop request or a
             // sleep.
             scm.on_query = [] { return State{stopped}; };
             scm.on_change = [] { return failure(5); };
         },
         system_call("update helper service", 5)},
        {"start after the update", true,
         [](FakeServiceManager& scm) {
             scm.on_open_service = [](auto) { return CallResult<>{}; };
             scm.on_query = [] { return State{stopped}; };
             scm.on_start = [] { return failure(1053); };
         },
         system_call("start helper service", 1053)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        c.arrange(scm);
        const auto result = c.install ? install_service(scm) : uninstall_service(scm);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(scm.open_handles(), 0u);
        // A failure ends the command on the pass in which it is seen; none of these steps is tried
        // again after a pause.
        EXPECT_EQ(scm.count("sleep 100"), 0u);
    }
}

// Returns the index of the first match. A call that was never made gives calls.size() and so
// counts as later than the ones that were.
std::ptrdiff_t position(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

// The port is reserved once the service's key exists (it holds the record) and its event source
// can take a warning, and before the start binds the port: after the old service's stop on an
// update, so that its listener does not hold the port.
TEST(ServiceInstaller, InstallReservesThePortRightBeforeTheStart) {
    struct Case {
        const char* name;
        bool registered;
        bool reserved_before;
        std::vector<std::string> reservation_calls;
        // The call that puts the service's key in place, "create" or "change"; the reservation
        // must come after it.
        const char* after;
    };
    const std::vector<Case> cases = {
        {"first install",
         false,
         false,
         {"find_reservation 47890", "recorded_port", "create_reservation 47890",
          "record_port 47890"},
         "create"},
        {"update in place, reserved by the last install",
         true,
         true,
         {"find_reservation 47890", "recorded_port"},
         "change"},
        {"update in place from a helper that did not reserve it",
         true,
         false,
         {"find_reservation 47890", "recorded_port", "create_reservation 47890",
          "record_port 47890"},
         "change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        if (c.registered) {
            scm.on_open_service = [](std::uint32_t) { return CallResult<>{}; };
            // The old service needs a full stop here, so its listener is gone before the port is
            // looked up. The last answer is for the start.
            scm.on_query = script<State>({running, stop_pending, stopped, running});
        }
        if (c.reserved_before) {
            // A reservation together with its record is what an earlier install leaves behind.
            // Finding both, the install makes no new reservation and writes no new record.
            scm.ports.reserved = 47890;
            scm.ports.recorded = 47890;
        }
        // Puts the calls of both fakes into one log, without which their order relative to "start"
        // could not be checked.
        scm.ports.log = &scm.calls;
        ASSERT_TRUE(install_service(scm));

        const auto first = position(scm.calls, c.reservation_calls.front());
        // Keeps the slice and the index of the call after it inside the log; a missing look-up
        // stops the test here.
        ASSERT_LT(first + std::ssize(c.reservation_calls), std::ssize(scm.calls));
        EXPECT_EQ(
            std::vector<std::string>(scm.calls.begin() + first,
                                     scm.calls.begin() + first + std::ssize(c.reservation_calls)),
            c.reservation_calls);
        // The reservation is enclosed on both sides: the event source directly before it, ready
        // for a warning, and the start directly after it.
        EXPECT_EQ(scm.calls[first - 1], "register_event_source");
        EXPECT_EQ(scm.calls[first + std::ssize(c.reservation_calls)], "start");
        EXPECT_LT(position(scm.calls, c.after), first);
        EXPECT_EQ(scm.ports.reserved, 47890);
        EXPECT_EQ(scm.ports.recorded, 47890);
    }
}

// Whatever the system says to the reservation, the install goes on and succeeds; a refusal is a
// warning in the Event Log, never an error of the command.
TEST(ServiceInstaller, TheReservationNeverFailsTheInstall) {
    struct Case {
        const char* name;
        std::function<void(testing::FakePortReservationSystem&)> arrange;
        std::vector<ServiceEvent> warnings;
    };
    const std::vector<Case> cases = {
        {"refused",
         [](auto& ports) { ports.create_error = error_sharing_violation; },
         {ServiceEvent::port_not_reserved}},
        {"the look-up fails",
         [](auto& ports) { ports.find_error = 5; },
         {ServiceEvent::port_not_reserved}},
        {"the record cannot be written",
         [](auto& ports) { ports.record_error = 5; },
         {ServiceEvent::port_not_reserved}},
        {"no reservation functions", [](auto& ports) { ports.present = false; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager scm;
        c.arrange(scm.ports);
        ASSERT_TRUE(install_service(scm));
        EXPECT_EQ(scm.count("start"), 1u);
        std::vector<ServiceEvent> warnings;
        for (const auto& entry : scm.events.entries) warnings.push_back(entry.event);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(scm.open_handles(), 0u);
    }
}

// Install, then uninstall: the reservation that the install made goes, one that an administrator
// made beforehand stays. The record lies under the service's key, which the deletion takes with
// it, so the uninstall reads it first.
TEST(ServiceInstaller, UninstallDeletesOnlyTheReservationThatTheInstallMade) {
    for (const bool administrators : {false, true}) {
        SCOPED_TRACE(administrators ? "reserved by an administrator" : "not reserved before");
        FakeServiceManager scm;
        if (administrators) scm.ports.reserved = 47890;
        ASSERT_TRUE(install_service(scm));
        EXPECT_EQ(scm.ports.reserved, 47890);
        // The install records just a reservation that it made itself. One that was there before
        // stays without a record, and that missing record is what later protects it from the
        // uninstall.
        EXPECT_EQ(scm.ports.recorded.has_value(), !administrators);

        existing_service_until_deleted(scm);
        scm.on_query = [] { return State{stopped}; };
        // Imitates the service's key going away together with its record. An uninstall that read
        // the record only after the deletion would find none and leave the reservation behind.
        scm.on_delete = [&scm] {
            scm.ports.recorded.reset();
            return CallResult<>{};
        };
        // Redirected only after the install, so that the positions compared below come from the
        // uninstall.
        scm.ports.log = &scm.calls;
        ASSERT_TRUE(uninstall_service(scm));
        EXPECT_EQ(scm.ports.reserved.has_value(), administrators);
        EXPECT_TRUE(scm.events.entries.empty());
        if (!administrators) {
            // Deleting the reservation waits until the service is gone: if the removal failed, a
            // service that stays would have lost its port to others.
            EXPECT_LT(position(scm.calls, "delete"),
                      position(scm.calls, "delete_reservation 47890"))
                << "once the service is gone";
            EXPECT_LT(position(scm.calls, "delete_reservation 47890"),
                      position(scm.calls, "remove_event_source"));
        }
    }
}

// A service that cannot be removed keeps its reservation, and the next uninstall finds its record.
TEST(ServiceInstaller, AServiceThatStaysKeepsItsReservation) {
    FakeServiceManager scm;
    existing_service_until_deleted(scm);
    scm.on_query = [] { return State{stopped}; };
    scm.on_delete = [] { return failure(5); };
    scm.ports.reserved = 47890;
    scm.ports.recorded = 47890;
    ASSERT_FALSE(uninstall_service(scm));
    EXPECT_EQ(scm.ports.reserved, 47890);
    EXPECT_EQ(scm.ports.recorded, 47890);
    // The record is read before the removal is tried, and the failed deletion returns before any
    // attempt to release the port. The reservation's own log is used here, as it was not
    // redirected.
    EXPECT_EQ(scm.ports.calls, std::vector<std::string>{"recorded_port"});
}

}  // namespace
}  // namespace helper::service
