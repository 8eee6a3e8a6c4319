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

// The same decision for the whole process, made before GTK or WebKit start:
// where the views will not composite, WEBKIT_DISABLE_COMPOSITING_MODE=1 in
// the process's environment also keeps WebKit from setting up EGL and
// loading Mesa when the web context is made (a view's policy comes after
// that). A value the user set stays as it is. Set for the process's own
// libraries only: the programs it starts do not inherit it
// (platform/own_environment.h). Call at the top of main, while the process
// has a single thread.
void choose_compositing_before_start();

}  // namespace velnorix::gtk_host
