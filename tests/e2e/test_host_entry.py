"""The host's start: what the engine is started with, the plugins it registers, and how the
process ends."""

import pytest

PLUGIN_REGISTRARS = [
    "FileSelectorWindows",
    "FlutterUdidPluginCApi",
    "ScreenRetrieverWindowsPluginCApi",
    "TrayManagerPlugin",
    "UrlLauncherWindows",
    "WindowManagerPlugin",
]


@pytest.mark.parametrize("args", [
    pytest.param([], id="none"),
    pytest.param(["--profile", "two words"], id="second-with-space"),
    pytest.param(["Grüße", "日本"], id="non-ascii"),
])
def test_engine_gets_command_line_arguments_after_program_name(host_install, args):
    run = host_install.start(*args)
    assert run.engine()["args"] == args
    run.end()


def test_engine_starts_with_relative_data_paths_default_entrypoint_and_impeller_disabled(
        host_install):
    run = host_install.start()
    engine = run.engine()
    assert (engine["assets"], engine["icu"], engine["aot"]) == (
        "data\\flutter_assets", "data\\icudtl.dat", "data\\app.so")
    assert engine["entrypoint"] == ""
    # The Impeller switch (2: disabled) is the one setting the host makes.
    assert engine["settings"] == {"gpu_preference": 0, "ui_thread_policy": 0,
                                  "accessibility_mode": 0, "impeller_switch": 2,
                                  "enable_flutter_gpu": False}
    plugins = run.outbox.wait_for(lambda o: o.events("plugin"), count=len(PLUGIN_REGISTRARS),
                                  what="every plugin registered")
    assert [p["name"] for p in plugins] == PLUGIN_REGISTRARS
    run.end()


def test_closing_the_window_tears_down_engine_and_ends_with_status_0(host_install):
    run = host_install.start_primary()
    assert run.close() == 0
    assert run.outbox.events("engine-destroyed"), "the engine was not destroyed on the way out"


def test_without_icu_data_the_host_exits_1_and_leaves_no_window(host_install):
    host_install.remove_data("icudtl.dat")
    run = host_install.start()
    assert run.wait_exit() == 1
    assert run.outbox.events("first-frame") == []
    assert host_install.probe.windows_of(host_install.windows_path("tamsel.exe")) == []
