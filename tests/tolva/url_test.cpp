/*
 * Checks two URL helpers against tables of input and expected output. api_base must turn a Tolva
 * base URL into its /api/v1 root. normalize_url must give the serialized browser form, or nothing
 * for text that is no URL.
 */
#include <gtest/gtest.h>

#include "tolva/tolva.hpp"
#include "tolva/url.hpp"

namespace vaxel::tolva {
namespace {

TEST(ApiBase, DropsEveryTrailingSlashAndKeepsThePath) {
  struct Case {
    const char* tolva_url;
    const char* want;
  } cases[] = {
      {"http://h", "http://h/api/v1"},
      {"http://h/", "http://h/api/v1"},
      {"http://h///", "http://h/api/v1"},
      {"https://h:8443/tolva/", "https://h:8443/tolva/api/v1"},
      {"http://h/ ", "http://h/ /api/v1"},  // plain text: only "/" is removed
      {"", "/api/v1"},
  };
  // Streaming the input into the assertion names the failing row, since all rows share one
  // assertion.
  for (const auto& c : cases) EXPECT_EQ(api_base(c.tolva_url), c.want) << c.tolva_url;
}

TEST(NormalizeUrl, WritesTheBrowserForm) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://LOCALHOST:80//x", "http://localhost//x"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://h:443/a/./b/../c?q=1#f", "https://h/a/c?q=1#f"},
      {"http://h/a/..", "http://h/"},
      {"http://h:8080", "http://h:8080/"},
      {"http://h:08080/", "http://h:8080/"},
      {"http://h:/x", "http://h/x"},
      {"https://h:80/", "https://h:80/"},
      {"  http://h/x\n", "http://h/x"},
      {"http://h/a\tb", "http://h/ab"},
      {"http:h/x", "http://h/x"},
      {"http:///api/v1/x", "http://api/v1/x"},
      {"http:\\\\h\\x", "http://h/x"},
      {"http://h/ /api/v1", "http://h/%20/api/v1"},
      {"http://h/%7e", "http://h/%7e"},
      {"http://user:pw@H/", "http://user:pw@h/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"ftp://x", "ftp://x/"},
      {"mailto:Someone@X", "mailto:Someone@X"},
  };
  // value_or("(none)") turns a refusal into text, so a row that wrongly fails prints a readable
  // value.
  for (const auto& c : cases) EXPECT_EQ(normalize_url(c.in).value_or("(none)"), c.want) << c.in;
}

// Refused inputs include an empty host, an out-of-range port (99999), a non-digit port, an
// unclosed IPv6 bracket and a scheme starting with a digit.
TEST(NormalizeUrl, RefusesWhatIsNoUrl) {
  for (const char* in : {"not a url", "", "/relative", "http://", "http://?x", "http://h:99999/", "http://h:8x/",
                         "http://[::1/", "1http://h/"})
    EXPECT_FALSE(normalize_url(in)) << in;
}

}  // namespace
}  // namespace vaxel::tolva
