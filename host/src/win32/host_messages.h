// The host's private window messages. Both carry 0 in wparam and lparam.
#pragma once

#include <windows.h>

// Posted by a second start of the host to the running instance's window: come to the front.
inline constexpr UINT WM_HOST_ACTIVATE = WM_APP + 0x11;

// Posted from the IP-interface change notification thread: survey the network again.
inline constexpr UINT WM_HOST_NETWORK_CHANGED = WM_APP + 0x52;

static_assert(WM_HOST_ACTIVATE == 0x8011 && WM_HOST_NETWORK_CHANGED == 0x8052);
