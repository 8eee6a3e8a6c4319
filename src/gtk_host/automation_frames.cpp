#include "gtk_host/automation_frames.h"

namespace velnorix::gtk_host {
namespace {

// A pseudo-element, so the page's own DOM stays as it is; fixed, one pixel,
// almost transparent and outside hit testing, so nothing on screen or under
// the pointer changes.
constexpr const char* kFrameKeeper = R"css(
html::after {
  content: "";
  position: fixed;
  left: 0;
  top: 0;
  width: 1px;
  height: 1px;
  pointer-events: none;
  animation: velnorix-automation-frames 1s steps(30) infinite alternate;
}
@keyframes velnorix-automation-frames {
  from { background-color: rgba(0, 0, 0, 0.004); }
  to { background-color: rgba(0, 0, 0, 0.008); }
}
)css";

}  // namespace

void keep_frames_coming(WebKitUserContentManager* content) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      kFrameKeeper, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace velnorix::gtk_host
