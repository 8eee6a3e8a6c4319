#pragma once
// Whether the web views composite their layers with GL.
//
// On a machine without a GPU (no DRM render node: virtual machines, remote
// desktops, Xvfb) every GL call is Mesa's software rasteriser. WebKit's
// compositing mode then loads and compiles GL in the web process before its
// first frame and composites every frame in software; drawing without it
// showed the first prompt sooner in the window benchmark. Where a render
// node exists WebKit keeps its own default.
#include <webkit2/webkit2.h>

#include <optional>

namespace velnorix::gtk_host {

// The policy to give every view's settings, or nothing for WebKit's default.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy();

}  // namespace velnorix::gtk_host
