/* Loaded into the web process: collects the page's garbage when the program
 * asks, and gives the freed C heap back to the system. Output texts that
 * waited in the page while a collection ran end up in the old generation,
 * which JavaScriptCore collects only when allocation asks for it; once
 * output stops nothing allocates, and a flood's dead texts would keep the
 * web process at its peak size. */
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

/* Exported by JavaScriptCore (declared in its private JSContextRefPrivate.h):
 * a full collection and sweep, now. The public JSGarbageCollect only hints
 * that a collection would be welcome. */
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

#define COLLECT_MESSAGE "velnorix-collect-garbage"

static gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), COLLECT_MESSAGE) != 0) return FALSE;
  /* Deprecated in favour of the page's own scripts, which cannot ask for a
   * collection. */
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : NULL;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) JSSynchronousGarbageCollectForDebugging(context);
  /* What the collection let go of in the C heap (the DOM's and the
   * renderer's buffers) goes back to the system rather than staying free in
   * the process. */
  malloc_trim(0);
  return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
