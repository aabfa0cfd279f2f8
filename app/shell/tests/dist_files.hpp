// The front-end build's output as the tests see it, read straight from disk.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace qs::test {

// Absolute path ("/assets/...") -> file bytes.
inline std::map<std::string, std::string> dist_files() {
  // The build has to define QS_DIST_DIR as a string. A directory that does not exist makes the
  // iterator throw.
  const std::filesystem::path dist = QS_DIST_DIR;
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    // generic_string gives forward slashes on every platform, so the keys have the form of URL
    // paths.
    files["/" + item.path().lexically_relative(dist).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Gives the form in which a Content-Security-Policy lists a hash: quotes around `sha256-` and the
// Base64 of the raw digest, not of its hex text.
inline std::string sha256_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  gsize size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

}  // namespace qs::test
