#include "gtk_host/origin.h"

#include <algorithm>
#include <array>

namespace velnorix::gtk_host {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool starts_with_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  if (uri.size() == origin.size()) return true;
  // Anything but the start of a path, query or fragment would make it a
  // different host or port.
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

bool is_app_uri(std::string_view uri) { return starts_with_origin(uri, kAppOrigin); }

bool is_allowed_navigation(std::string_view uri) {
  return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool is_loopback_test_page(std::string_view uri) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (uri.substr(0, kPrefix.size()) != kPrefix) return false;
  std::size_t i = kPrefix.size();
  const std::size_t digits_from = i;
  while (i < uri.size() && uri[i] >= '0' && uri[i] <= '9') ++i;
  return i > digits_from && (i == uri.size() || uri[i] == '/');
}

std::string app_page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string uri(kAppOrigin);
  uri += '/';
  uri += page;
  return uri;
}

bool is_openable_link(std::string_view uri) {
  // Whatever a handler does with the text, a blank, a line break or another
  // control character never reaches it.
  for (unsigned char c : uri)
    if (c <= 0x20 || c == 0x7f) return false;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, colon);
  const std::string_view rest = uri.substr(colon + 1);
  if (iequals(scheme, "http") || iequals(scheme, "https")) {
    if (rest.substr(0, 2) != "//") return false;
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // Without an '@', rfind gives npos and npos + 1 wraps to 0: the whole
    // authority is the host.
    const std::string_view host = authority.substr(authority.rfind('@') + 1);
    return !host.empty() && host.front() != ':';
  }
  if (iequals(scheme, "mailto") || iequals(scheme, "tel")) return !rest.empty();
  return false;
}

}  // namespace velnorix::gtk_host
