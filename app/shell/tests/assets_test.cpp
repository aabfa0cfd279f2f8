/*
 * Compares the assets embedded in the program with the build output, then tests decompression,
 * lookup by path and the choice of media type. The embedded table supplies its own lookup cases:
 * its paths must be found, and small changes to them must not be. The decompression test also
 * relies on /index.html being embedded.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <vector>

#include "dist_files.hpp"

namespace qs {
namespace {

TEST(EmbeddedAssets, HoldExactlyTheBuildOutputAndDecompressToIt) {
  const auto files = test::dist_files();
  const AssetTable& assets = embedded_assets();

  std::set<std::string> embedded;
  for (const Asset& asset : assets.entries()) embedded.insert(std::string(asset.path));
  std::set<std::string> built;
  for (const auto& [path, bytes] : files) built.insert(path);
  // Has to stop the test on a difference, because files.at below throws for a path that was not
  // built.
  ASSERT_EQ(embedded, built) << "the embedded set is out of date with app/dist";

  for (const Asset& asset : assets.entries()) {
    const auto plain = decompress(asset);
    ASSERT_TRUE(plain.has_value()) << asset.path;
    // EXPECT_TRUE on the comparison keeps a failure from printing both files' bytes.
    EXPECT_TRUE(*plain == files.at(std::string(asset.path))) << asset.path << " differs from the built file";
  }
}

TEST(EmbeddedAssets, DecompressRefusesAWrongPlainSize) {
  const Asset& index = *embedded_assets().find("/index.html");
  // The compressed bytes stay correct and only the stated size is off by one, so both a short and
  // a long result must be refused.
  for (const std::size_t size : {index.plain_size - 1, index.plain_size + 1}) {
    const Asset wrong{index.path, index.compressed, size};
    EXPECT_FALSE(decompress(wrong).has_value()) << size;
  }
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(decompress(Asset{"/x", garbage, 16}).has_value());
}

TEST(PerfectHash, FindsEveryPathAsItsOwnEntry) {
  const AssetTable& assets = embedded_assets();
  for (const Asset& asset : assets.entries()) {
    // A copy, so the match cannot rest on the stored view's address.
    const std::string path(asset.path);
    // Compares addresses: find must return the table's own entry, not an equal one elsewhere.
    EXPECT_EQ(assets.find(path), &asset) << path;
  }
}

TEST(PerfectHash, FindsNoNearMiss) {
  const AssetTable& assets = embedded_assets();
  std::set<std::string> paths;
  for (const Asset& asset : assets.entries()) paths.insert(std::string(asset.path));

  std::vector<std::string> misses = {"", "/", "index.html", "/INDEX.HTML", "/index", "/index.html/", "//index.html",
                                     std::string(4096, 'a')};
  for (const std::string& path : paths) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      std::string changed = path;
      // Raising one byte keeps the length the same: `/a` gives `0a` and `/b`. A lookup that
      // trusted the hash without comparing the path could accept such a near miss.
      changed[i] = static_cast<char>(changed[i] + 1);
      misses.push_back(changed);
    }
    misses.push_back(path.substr(0, path.size() - 1));
    misses.push_back(path.substr(1));
    misses.push_back(path + "/");
    misses.push_back(path + "x");
    misses.push_back("/" + path);
    // Adds a real NUL to the string, which a comparison that stops at NUL would overlook.
    misses.push_back(path + '\0');
  }
  for (const std::string& miss : misses) {
    // A changed path can happen to be another embedded one, which find rightly returns.
    if (paths.contains(miss)) continue;
    EXPECT_EQ(assets.find(miss), nullptr) << miss;
  }
}

TEST(PerfectHash, EmptyTableFindsNothing) {
  // With no entries there is no slot to look in, so find must answer null without indexing
  // anything.
  const AssetTable empty({}, {}, 0, {});
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

// A known extension wins over the contents, in either case of letters: a .js file that starts like
// HTML stays JavaScript. A dot in a folder's name does not count as an extension. The check for
// HTML skips leading white space and ignores case, but `<htm` is not enough.
TEST(MediaType, FromExtensionThenContents) {
  struct Case {
    std::string_view path;
    // A view carries its length, so the contents of `/blob` can begin with a NUL.
    std::string_view contents;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/index.html", "", "text/html"},
      {"/assets/main-AbC_12-x.js", "<!doctype html>", "text/javascript"},
      {"/assets/main-AbC_12-x.JS", "", "text/javascript"},
      {"/assets/main-AbC_12-x.css", "", "text/css"},
      {"/fonts/jetbrains-mono-400.woff2", "", "font/woff2"},
      {"/liquid-loop.mp4", "", "video/mp4"},
      {"/chevron.svg", "", "image/svg+xml"},
      {"/icon.png", "", "image/png"},
      {"/manifest.json", "", "application/json"},
      {"/favicon.ico", "", "image/x-icon"},
      {"/robots.txt", "", "text/plain"},
      // No extension, or one nobody knows: the contents decide.
      {"/page", "<!DOCTYPE html><html>", "text/html"},
      {"/page.unknown", "\n  <html lang=\"en\">", "text/html"},
      {"/page", "<htm", "application/octet-stream"},
      {"/blob", std::string_view("\0\x01\x02", 3), "application/octet-stream"},
      {"/dir.html/blob", "binary", "application/octet-stream"},
      {"/", "", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_type(c.path, c.contents), c.expected) << c.path;
}

}  // namespace
}  // namespace qs
