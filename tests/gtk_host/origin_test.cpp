/*
 * Pins down which URIs the host treats as its own pages, lets a view navigate to, accepts as a
 * local test page or passes on as links. Each test runs a table of URIs through one predicate,
 * with near misses beside the accepted forms. The last test covers the reverse direction, building
 * a page's URI from its name.
 */
#include "gtk_host/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace velnorix::gtk_host {
namespace {

struct Case {
  const char* uri;
  bool expected;
};

TEST(AppUri, OnlyTheFixedOriginCounts) {
  // The host must end where localhost ends: at the end of the string, a slash, a question mark or
  // a hash. A longer name, a port or a user part makes it another origin.
  const Case cases[] = {
      {"velnorix://localhost/index.html", true},
      {"velnorix://localhost/index.html?role=child", true},
      {"velnorix://localhost", true},
      {"velnorix://localhost?x", true},
      {"velnorix://localhost#top", true},
      {"velnorix://localhost.evil.example/", false},
      {"velnorix://localhost:8080/", false},
      {"velnorix://user@localhost/", false},
      {"velnorix://other/index.html", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.expected) << c.uri;
}

TEST(Navigation, BuiltInPagesAndTheirOwnBlankDocuments) {
  // about:blank passes here although is_app_uri() refuses it; about:config shows that the about
  // scheme is not accepted as a whole.
  const Case cases[] = {
      {"velnorix://localhost/index.html", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:config", false},
      {"data:text/html,<p>x</p>", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_navigation(c.uri), c.expected) << c.uri;
}

TEST(LoopbackTestPage, PlainHttpOn127WithPortOnly) {
  // The port needs digits, followed by the end or a slash. In the 80@ case everything before the @
  // is user info, so the real host is the name after it.
  const Case cases[] = {
      {"http://127.0.0.1:4321/", true},
      {"http://127.0.0.1:4321", true},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.1:80.evil.example/", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"https://127.0.0.1:4321/", false},
      {"http://localhost:4321/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_test_page(c.uri), c.expected) << c.uri;
}

TEST(OpenableLink, WebMailAndPhoneOnly) {
  // Web links need two slashes and a host that is not empty, so a user part alone fails. Spaces
  // and control characters are refused anywhere, as is a leading dash.
  const Case cases[] = {
      {"https://example.com/docs?q=1#x", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"http://user@example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234567", true},
      {"https://", false},
      {"https:///path", false},
      {"http://user@/", false},
      {"https:example.com", false},
      {"mailto:", false},
      {"tel:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"velnorix://localhost/index.html", false},
      {"ssh://host", false},
      {"smb://host/share", false},
      {"-https://example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--help", false},
      {"https://example.com/\x7f", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.uri), c.expected) << c.uri;
}

TEST(AppPageUri, JoinsThePageToTheOrigin) {
  EXPECT_EQ(app_page_uri("index.html"), "velnorix://localhost/index.html");
  EXPECT_EQ(app_page_uri("index.html?role=child"), "velnorix://localhost/index.html?role=child");
  // A leading slash in the page name is not doubled.
  EXPECT_EQ(app_page_uri("/index.html"), "velnorix://localhost/index.html");
}

}  // namespace
}  // namespace velnorix::gtk_host
