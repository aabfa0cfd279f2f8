// Where a document in an application window may go.
#include "navigation_policy.hpp"

#include <gtest/gtest.h>

#include "config.hpp"

namespace qs {
namespace {

// The two near misses that begin with the own origin, one going on with `.evil` and one with
// `@evil`, are refused, so the text after the origin counts as well as the prefix. In the `@` form
// the part before it is user information and `evil` is the host.
TEST(NavigationPolicy, OwnDocumentsStayWebLinksGoToTheBrowserTheRestIsRefused) {
  const struct {
    const char* uri;
    // Automation changes three rows: the two http pages on the loopback host and about:blank
    // become allowed. A host that merely begins with the loopback address still goes to the
    // browser.
    Navigation normally, automated;
  } cases[] = {
      {"quotasphere://localhost/index.html", Navigation::Allow, Navigation::Allow},
      {"quotasphere://localhost", Navigation::Allow, Navigation::Allow},
      {"quotasphere://localhost/widget.html?orb=codex", Navigation::Allow, Navigation::Allow},
      {"quotasphere://localhost.evil/", Navigation::Refuse, Navigation::Refuse},
      {"quotasphere://localhost@evil/", Navigation::Refuse, Navigation::Refuse},
      {"quotasphere://other/index.html", Navigation::Refuse, Navigation::Refuse},
      {"https://claude.ai/settings/usage", Navigation::OpenInBrowser, Navigation::OpenInBrowser},
      {"http://example.com/", Navigation::OpenInBrowser, Navigation::OpenInBrowser},
      {"http://127.0.0.1:8000/api/stream", Navigation::OpenInBrowser, Navigation::Allow},
      {"http://localhost:4444/page", Navigation::OpenInBrowser, Navigation::Allow},
      {"http://127.0.0.1.evil.example/", Navigation::OpenInBrowser, Navigation::OpenInBrowser},
      {"about:blank", Navigation::Refuse, Navigation::Allow},
      {"file:///etc/hostname", Navigation::Refuse, Navigation::Refuse},
      {"data:text/html,<p>x", Navigation::Refuse, Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse, Navigation::Refuse},
      {"", Navigation::Refuse, Navigation::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_for(c.uri, kOrigin, false), c.normally) << c.uri;
    EXPECT_EQ(navigation_for(c.uri, kOrigin, true), c.automated) << c.uri << " under automation";
  }
}

}  // namespace
}  // namespace qs
