"""One running instance: a second start wakes the first one's window and ends; only windows of
processes whose program is tamsel.exe (in any letter case) count."""

import pytest

from harness.window_probe import WM_HOST_ACTIVATE, WS_EX_APPWINDOW, WS_EX_TOOLWINDOW


def test_second_start_restores_hidden_tool_window_of_first_and_exits_0(host_install):
    first = host_install.start_primary()
    hwnd = first.window()
    hidden = host_install.probe.minimize_hide_tool(hwnd)
    assert not hidden["visible"] and hidden["iconic"] and hidden["exstyle"] & WS_EX_TOOLWINDOW

    second = host_install.start()
    assert second.wait_exit() == 0, second.stderr_text()

    info = first.info()
    assert info["visible"] and not info["iconic"], info
    assert info["exstyle"] & WS_EX_APPWINDOW, hex(info["exstyle"])
    assert not info["exstyle"] & WS_EX_TOOLWINDOW, hex(info["exstyle"])
    assert info["foreground"] == hwnd, info
    assert second.outbox.entries() == [], "the second start must not create an engine"
    assert [w["hwnd"] for w in host_install.probe.windows_of(
        host_install.windows_path("tamsel.exe"))] == [hwnd]
    first.end()


def test_activation_message_alone_restores_hidden_tool_window_and_focuses_view(host_install):
    run = host_install.start_primary()
    hwnd = run.window()
    view = run.info()["children"][0]["hwnd"]
    host_install.probe.minimize_hide_tool(hwnd)

    host_install.probe.post(hwnd, WM_HOST_ACTIVATE)
    info = run.wait_visible()
    assert not info["iconic"], info
    assert info["exstyle"] & WS_EX_APPWINDOW and not info["exstyle"] & WS_EX_TOOLWINDOW, \
        hex(info["exstyle"])
    assert info["focus"] == view, info
    run.end()


@pytest.mark.parametrize("folder, image, taken", [
    ("fake", "other.exe", False),
    ("tamsel.exe", "other.exe", False),
    ("fake", "tamsel.exe.exe", False),
    ("fake", "TAMSEL.EXE", True),
])
def test_window_of_host_class_counts_only_when_its_program_is_tamsel_exe(host_install, folder,
                                                                         image, taken):
    fake = host_install.start_fake_host(image, folder)
    run = host_install.start()
    if taken:
        assert run.wait_exit() == 0, run.stderr_text()
        assert fake.next_message(timeout=30) == WM_HOST_ACTIVATE
        assert run.outbox.entries() == []
    else:
        assert run.engine()["args"] == []
        run.outbox.wait_for(lambda o: o.events("first-frame"), what="the first frame")
        run.end()
