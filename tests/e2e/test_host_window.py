"""The host window on the screen: placement scaled to the monitor's DPI, a fixed-size frame with
only a minimise box, and the Flutter view filling the client area."""

import pytest

from harness.window_probe import (WS_CAPTION, WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_SYSMENU,
                                  WS_THICKFRAME)

# Origin (10, 10) and size 375 x 770 in 96-DPI pixels, scaled by DPI / 96 and truncated.
OUTER_RECT = {
    96: {"left": 10, "top": 10, "width": 375, "height": 770},
    144: {"left": 15, "top": 15, "width": 562, "height": 1155},
}


def test_window_rectangle_follows_monitor_dpi_and_view_fills_client_area(screen_dpi, host_install):
    run = host_install.start_primary()
    info = run.info()
    assert info["rect"] == OUTER_RECT[screen_dpi]
    client = info["client"]
    assert client["width"] > 0 and client["height"] > 0
    assert [c["rect"] for c in info["children"]] == [
        {"left": 0, "top": 0, "width": client["width"], "height": client["height"]}], info
    assert info["children"][0]["visible"], info
    run.end()


def test_window_has_caption_system_menu_and_minimise_box_only(host_install):
    run = host_install.start_primary()
    info = run.info()
    style = info["style"]
    assert style & WS_CAPTION == WS_CAPTION, hex(style)
    assert style & (WS_SYSMENU | WS_MINIMIZEBOX) == WS_SYSMENU | WS_MINIMIZEBOX, hex(style)
    assert style & (WS_THICKFRAME | WS_MAXIMIZEBOX) == 0, hex(style)
    assert info["title"] == "Velmora"
    assert info["visible"] and not info["iconic"] and info["enabled"], info
    view = info["children"][0]["hwnd"]
    assert info["focus"] == view, "the Flutter view should have the keyboard focus"
    run.end()
