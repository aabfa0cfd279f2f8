// embed_assets <dist_dir> <output.cpp>
//
// Turns the front-end build's output into a C++ source defining
// qs::embedded_assets(): every file Brotli-compressed, a perfect-hash slot
// table keyed by the absolute path, and the CSP sources of the scripts.
// The output depends only on the files' paths and bytes.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::string plain;
  std::string compressed;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

std::string brotli_encode(const std::string& path, const std::string& plain, int quality, BrotliEncoderMode mode) {
  // The smallest window that covers the file keeps the decoder's ring buffer small.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < plain.size()) ++window;
  // Room beyond the encoder's bound, which holds only from quality 2 up.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + plain.size() / 8 + 1024, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, window, mode, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &out_size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed for " + path);
  }
  out.resize(out_size);
  return out;
}

std::string brotli_compress(const std::string& path, const std::string& plain) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (path.ends_with(".woff2")) {
    mode = BROTLI_MODE_FONT;
  } else if (path.ends_with(".html") || path.ends_with(".js") || path.ends_with(".css") || path.ends_with(".svg") ||
             path.ends_with(".json")) {
    mode = BROTLI_MODE_TEXT;
  }
  std::string best = brotli_encode(path, plain, BROTLI_MAX_QUALITY, mode);
  // Media compressed already (the video, WOFF2 fonts) shrinks by well under 1 %
  // yet decodes tens of times slower than the stored meta-blocks that quality 0
  // keeps such input in, which decode at the cost of a copy.
  if (best.size() * 100 > plain.size() * 99) return brotli_encode(path, plain, 0, mode);
  return best;
}

// "'sha256-<base64>'", the form a script-src directive takes.
std::string script_source(const std::string& plain) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(plain.data()), static_cast<gssize>(plain.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, digest_size);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

std::vector<Entry> read_dist(const fs::path& dist) {
  if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a directory (run the UI build first)");
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    Entry entry;
    entry.path = "/" + item.path().lexically_relative(dist).generic_string();
    entry.plain = read_file(item.path());
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) throw std::runtime_error(dist.string() + " holds no files");
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "/index.html"; })) {
    throw std::runtime_error(dist.string() + " has no index.html");
  }
  return entries;
}

struct PerfectHash {
  std::uint64_t seed;
  std::vector<std::int32_t> slots;
};

// A power-of-two slot count and the first seed under which no two paths share
// a slot; more slots when the seeds run out.
PerfectHash build_perfect_hash(const std::vector<Entry>& entries) {
  constexpr std::uint64_t kSeedsPerSize = 1'000'000;
  std::size_t size = 1;
  while (size < entries.size()) size *= 2;
  for (; size <= (std::size_t{1} << 24); size *= 2) {
    std::vector<std::int32_t> slots(size);
    for (std::uint64_t seed = 0; seed < kSeedsPerSize; ++seed) {
      std::fill(slots.begin(), slots.end(), -1);
      bool collision = false;
      for (std::size_t i = 0; i < entries.size() && !collision; ++i) {
        auto& slot = slots[qs::asset_path_hash(entries[i].path, seed) & (size - 1)];
        collision = slot >= 0;
        slot = static_cast<std::int32_t>(i);
      }
      if (!collision) return {seed, std::move(slots)};
    }
  }
  throw std::runtime_error("no perfect hash found");
}

// One byte inside a C++ string literal. Octal escapes have at most three
// digits, so a digit after one is never swallowed by it; '?' is escaped
// against trigraphs.
std::string escaped(unsigned char c) {
  if (c == '"' || c == '\\' || c == '?') return {'\\', static_cast<char>(c)};
  if (c >= 0x20 && c < 0x7f) return {static_cast<char>(c)};
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\%03o", c);
  return escape;
}

std::string literal(std::string_view bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) text += escaped(c);
  return text + "\"";
}

// Adjacent literals over many short lines, which the compiler joins into one.
void write_data_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kLineWidth = 100;
  std::string line;
  for (unsigned char c : bytes) {
    line += escaped(c);
    if (line.size() >= kLineWidth) {
      out << "    \"" << line << "\"\n";
      line.clear();
    }
  }
  if (!line.empty() || bytes.empty()) out << "    \"" << line << "\"\n";
}

void write_source(std::ostream& out, const std::vector<Entry>& entries, const PerfectHash& hash) {
  out << "// Generated by embed_assets from the front-end build. Do not edit.\n"
         "#include \"assets.hpp\"\n\n"
         "namespace qs {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // One byte more than the data for the literal's terminating NUL.
    out << "// " << literal(e.path) << ": " << e.plain.size() << " bytes, " << e.compressed.size() << " compressed\n"
        << "constexpr unsigned char kData" << i << "[" << e.compressed.size() + 1 << "] =\n";
    write_data_literal(out, e.compressed);
    out << "    ;\n\n";
  }
  out << "constexpr Asset kEntries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    out << "    {" << literal(e.path) << ", {kData" << i << ", " << e.compressed.size() << "}, " << e.plain.size() << "},\n";
  }
  out << "};\n\nconstexpr std::int32_t kSlots[] = {";
  for (std::size_t i = 0; i < hash.slots.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << hash.slots[i] << ",";
  out << "\n};\n\nconstexpr std::string_view kScriptSources[] = {\n";
  std::size_t scripts = 0;
  for (const Entry& e : entries) {
    if (!e.path.ends_with(".js")) continue;
    out << "    " << literal(script_source(e.plain)) << ",\n";
    ++scripts;
  }
  // An empty array is ill-formed; the span below then covers none of this one.
  if (scripts == 0) out << "    \"\",\n";
  out << "};\n\n"
         "constexpr AssetTable kTable{kEntries, kSlots, "
      << hash.seed << "ULL, std::span<const std::string_view>(kScriptSources, " << scripts
      << ")};\n\n"
         "}  // namespace\n\n"
         "const AssetTable& embedded_assets() { return kTable; }\n\n"
         "}  // namespace qs\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist_dir> <output.cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  const fs::path partial = output.string() + ".partial";
  try {
    std::vector<Entry> entries = read_dist(dist);
    for (Entry& e : entries) e.compressed = brotli_compress(e.path, e.plain);
    const PerfectHash hash = build_perfect_hash(entries);
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      write_source(out, entries, hash);
      out.close();
      if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    // Renamed only when whole, so a failed run never leaves a source the build would take as current.
    fs::rename(partial, output);
  } catch (const std::exception& error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
