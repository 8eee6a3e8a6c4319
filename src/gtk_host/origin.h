#pragma once
// Which addresses the shell trusts, serves and opens. Pure text checks, so
// they can be tested without a display.
#include <string>
#include <string_view>

namespace velnorix::gtk_host {

// The pages' one origin. The host is fixed because the web view keys local
// storage by origin: a different host would start with empty storage.
inline constexpr std::string_view kAppScheme = "velnorix";
inline constexpr std::string_view kAppOrigin = "velnorix://localhost";

// True for addresses of the built-in pages (velnorix://localhost/...), the
// only ones whose messages are honoured. "velnorix://localhost.example/" or
// "velnorix://user@localhost/" are not.
bool is_app_uri(std::string_view uri);

// Where a frame of the view may go: the built-in pages, plus the blank and
// srcdoc documents that inherit the page's own origin.
bool is_allowed_navigation(std::string_view uri);

// A page served over plain HTTP from 127.0.0.1 with an explicit port. Only
// builds that allow automation let a view show one, so end-to-end tests can
// put a page of another origin in front of the message handler.
bool is_loopback_test_page(std::string_view uri);

// The address of a built-in page given by path and query ("index.html?role=child").
std::string app_page_uri(std::string_view page);

// Links handed to the desktop: http and https with a host, mailto and tel
// with something after the colon; nothing with blanks or control characters.
bool is_openable_link(std::string_view uri);

}  // namespace velnorix::gtk_host
