#pragma once
// WebDriver builds only. Without compositing (the mode the window tests run
// in, since element screenshots come back black with it), WebKitGTK answers
// "Take Screenshot" and "Take Element Screenshot" only after the page renders
// its next frame, and an idle page renders none: the command then waits
// forever. A style sheet that keeps one invisible pixel animating keeps
// frames coming, so every screenshot finds one.
#include <webkit2/webkit2.h>

namespace velnorix::gtk_host {

void keep_frames_coming(WebKitUserContentManager* content);

}  // namespace velnorix::gtk_host
