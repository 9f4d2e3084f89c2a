#include <gtest/gtest.h>

#include "net/Url.h"

namespace {

using tovu::net::parseHttpUrl;
using tovu::net::resolveReference;

TEST(Url, ParsesHttpUrlsIntoHostPortAndTarget) {
  struct Row {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* hostHeader;
    bool tls = false;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8080/swi/tovu/tovu.exe", "127.0.0.1", 8080, "/swi/tovu/tovu.exe",
       "127.0.0.1:8080"},
      {"http://www.baidu.com", "www.baidu.com", 80, "/", "www.baidu.com"},
      {"http://www.baidu.com/", "www.baidu.com", 80, "/", "www.baidu.com"},
      {"HTTP://Example.COM:80/a?b=c#frag", "Example.COM", 80, "/a?b=c", "Example.COM"},
      {"http://h?q", "h", 80, "/?q", "h"},
      {"http://h:/p", "h", 80, "/p", "h"},
      {"http://h:65535/", "h", 65535, "/", "h:65535"},
      // The Host rule of http:// for https://: the port shown only when not the scheme's own.
      {"https://localhost/swi/tovu/tovu.exe", "localhost", 443, "/swi/tovu/tovu.exe", "localhost",
       true},
      {"HTTPS://h:443/a?b", "h", 443, "/a?b", "h", true},
      {"https://h:", "h", 443, "/", "h", true},
      {"https://h:8443/", "h", 8443, "/", "h:8443", true},
      {"https://h:80/", "h", 80, "/", "h:80", true},
      {"http://h:443/", "h", 443, "/", "h:443"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const auto url = parseHttpUrl(row.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host, row.host);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->target, row.target);
    EXPECT_EQ(url->hostHeader(), row.hostHeader);
    EXPECT_EQ(url->tls, row.tls);
  }
}

TEST(Url, RejectsWhatCannotBeRequestedOverHttp) {
  for (const char* url :
       {"httpx://h/",     "ftp://h/",           "https:/h/",       "https://u@h/",
        "https://[::1]/", "https://h:0/",       "h/path",          "/path",
        "http:/h/",       "http:///p",          "http://:80/",     "http://u:p@h/",
        "http://[::1]/",  "http://h:0/",        "http://h:65536/", "http://h:8x/",
        "http://h/a b",   "http://h/a\r\nX: y", "http://h/\x7f",   ""}) {
    EXPECT_FALSE(parseHttpUrl(url).has_value()) << "accepted \"" << url << "\"";
  }
}

// Bytes allowed nowhere in a URI become %HH; whatever is allowed, an encoding already made
// included, stays.
TEST(Url, PercentEncodesOnlyWhatAUriCannotHold) {
  using tovu::net::percentEncodeDisallowed;
  const struct {
    const char* raw;
    const char* encoded;
  } rows[] = {
      {"/swi/tovu/tovu.exe?a=1&b=%41#f", "/swi/tovu/tovu.exe?a=1&b=%41#f"},
      {"/\xC3\xA4/\xE6\x96\x87", "/%C3%A4/%E6%96%87"},
      {"/a b\t\x01\x7F", "/a%20b%09%01%7F"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h:8/-._~!$&'()*+,;=:@[]", "http://h:8/-._~!$&'()*+,;=:@[]"},
      {"\xFF", "%FF"},
  };
  for (const auto& row : rows) EXPECT_EQ(percentEncodeDisallowed(row.raw), row.encoded);
}

// The examples of RFC 3986 section 5.4.
TEST(Url, ResolvesReferencesAsRfc3986Does) {
  const char* base = "http://a/b/c/d;p?q";
  struct Row {
    const char* reference;
    const char* expected;
  };
  const Row rows[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      {"https://other/x", "https://other/x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(resolveReference(base, row.reference), row.expected)
        << "reference \"" << row.reference << "\"";
  }
  EXPECT_EQ(resolveReference("http://h:81", "x"), "http://h:81/x");
}

}  // namespace
