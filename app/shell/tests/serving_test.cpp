/*
 * Checks how request paths turn into the embedded dashboard files, comparing the served bytes with
 * the built files on disk. The fixture loads both sides and computes the document policy once;
 * each request then goes through serve_path, and its body, media type and headers are compared.
 * Documents must carry the Content-Security-Policy header, other files no headers at all. The
 * policy is rebuilt independently from the hashes of the built scripts, so the embedded table and
 * the built files have to come from the same build.
 */
#include "serving.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "dist_files.hpp"

namespace qs {
namespace {

// The members are initialized in the order they are declared: the policy is computed from the
// assets, so it has to come after them.
class Serving : public ::testing::Test {
 protected:
  const AssetTable& assets = embedded_assets();
  const std::string policy = document_policy(content_security_policy(), assets);
  const std::map<std::string, std::string> files = test::dist_files();

  // Built names carry a hash that changes with their content, so tests look files up by ending.
  // The map is sorted, which makes the choice the same on every run. ADD_FAILURE is used because
  // the fatal assertions work only in functions that return void.
  std::string first_file_ending(std::string_view suffix) const {
    for (const auto& [path, bytes] : files) {
      if (path.ends_with(suffix)) return path;
    }
    ADD_FAILURE() << "no built file ends with " << suffix;
    return {};
  }

  // The response must be the built file itself, with its type and, for documents, the policy.
  void expect_served(std::string_view request, const std::string& file, std::string_view type) const {
    SCOPED_TRACE(testing::Message() << "request \"" << request << "\"");
    const auto response = serve_path(assets, request, policy);
    ASSERT_TRUE(response.has_value());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files when they differ.
    EXPECT_TRUE(response->body == files.at(file)) << "expected the body of " << file;
    EXPECT_EQ(response->media_type, type);
    if (type == "text/html") {
      ASSERT_EQ(response->headers.size(), 1u);
      EXPECT_EQ(response->headers[0].first, "Content-Security-Policy");
      EXPECT_EQ(response->headers[0].second, policy);
    } else {
      EXPECT_TRUE(response->headers.empty());
    }
  }
};

TEST_F(Serving, ResolvesDocumentsAndFallsBackToTheDashboard) {
  struct Case {
    std::string request;
    std::string file;
  };
  // The query and the fragment are cut off, escapes are decoded (%77 is "w", %2E is "."), and
  // ".html" may be left out. One trailing slash is accepted, so "/widget/" finds the widget while
  // "/widget//" does not. The NUL case passes its length of 8, seven characters and the NUL,
  // because a plain literal would end at "/widget" and find the widget.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/widget", "/widget.html"},
      {"/widget/", "/widget.html"},
      {"widget", "/widget.html"},
      {"/widget.html", "/widget.html"},
      {"/widget.html?orb=claude", "/widget.html"},
      {"/widget?orb=codex#top", "/widget.html"},
      {"/widget%2Ehtml", "/widget.html"},
      {"/%77idget", "/widget.html"},
      {"%2Fwidget", "/widget.html"},
      // Missing paths get the dashboard document.
      {"/assets/missing-00000000.js", "/index.html"},
      {"/widget//", "/index.html"},
      {"//", "/index.html"},
      {"/Widget", "/index.html"},
      // Paths that can never name a file: "..", NUL, bad escapes, great length.
      {"/../widget.html", "/index.html"},
      {"/assets/../widget.html", "/index.html"},
      {"/%2E%2E/widget.html", "/index.html"},
      {"/..", "/index.html"},
      {"/widget%00", "/index.html"},
      {"/widget.html%00.js", "/index.html"},
      {"/widget%zz", "/index.html"},
      {"/widget%4", "/index.html"},
      {"/widget%", "/index.html"},
      {std::string("/widget\0", 8), "/index.html"},
      {"/widget" + std::string(3000, '/'), "/index.html"},
      {"/" + std::string(100000, 'a'), "/index.html"},
  };
  for (const Case& c : cases) expect_served(c.request, c.file, "text/html");
}

// The policy belongs to documents, so the helper expects an empty header list for each type here.
TEST_F(Serving, FilesOtherThanDocumentsCarryNoPolicy) {
  const std::string script = first_file_ending(".js");
  expect_served(script, script, "text/javascript");
  const std::string font = first_file_ending(".woff2");
  expect_served(font, font, "font/woff2");
  expect_served(first_file_ending(".css"), first_file_ending(".css"), "text/css");
  // The video is optional in a build, so it is checked only when present.
  if (files.contains("/liquid-loop.mp4")) expect_served("/liquid-loop.mp4", "/liquid-loop.mp4", "video/mp4");
}

// The configured policy ends in script-src, so the hashes can simply be appended. Their order
// matters to the comparison: the loop goes through the files sorted by path, and the policy has to
// list them in the same order.
TEST_F(Serving, PolicyAddsTheFourScriptHashesToTheConfiguredOne) {
  std::string expected =
      "default-src 'self'; connect-src 'self' http://127.0.0.1:8000; media-src 'self' blob: http://127.0.0.1:8000; "
      "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com; "
      "script-src 'self'";
  int scripts = 0;
  for (const auto& [path, bytes] : files) {
    if (!path.ends_with(".js")) continue;
    expected += " " + test::sha256_source(bytes);
    ++scripts;
  }
  // Pins the number of scripts. A build with one more or one fewer fails here, even if the policy
  // followed it.
  EXPECT_EQ(scripts, 4);
  EXPECT_EQ(policy, expected);

  // Both documents are served with exactly this policy (ResolvesDocumentsAndFallsBackToTheDashboard).
}

// With no files there is no dashboard to fall back to, so even "/" gets no response. The policy
// still gains a script-src of 'self', though the input has no such directive and there are no
// hashes to add.
TEST(ServingWithoutDashboard, FailsTheRequest) {
  const AssetTable empty({}, {}, 0, {});
  EXPECT_FALSE(serve_path(empty, "/", "default-src 'self'").has_value());
  EXPECT_EQ(document_policy("default-src 'self'", empty), "default-src 'self'; script-src 'self'");
}

}  // namespace
}  // namespace qs
