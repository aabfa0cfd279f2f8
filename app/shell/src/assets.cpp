/*
 * Looks up embedded files by path, unpacks them and names their media type. A lookup hashes the
 * path with the table's seed to one slot, which holds an index into the entries. No further slot
 * is probed, so the table must have been laid out with the same hash and seed.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "asset_hash.hpp"

namespace qs {

const Asset* AssetTable::find(std::string_view path) const {
  // Without slots the mask below would wrap to all ones and index past the end.
  if (slots_.empty()) return nullptr;
  // The slot count is a power of two.
  const std::int32_t index = slots_[asset_path_hash(path, seed_) & (slots_.size() - 1)];
  if (index < 0) return nullptr;
  const Asset& asset = entries_[static_cast<std::size_t>(index)];
  // A path outside the set can land on a used slot too, so the full path decides.
  return asset.path == path ? &asset : nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  std::size_t decoded_size = plain.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.compressed.size(), asset.compressed.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(plain.data()));
  // decoded_size went in as the buffer's capacity and came back as the bytes written; a shorter
  // result is refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) return std::nullopt;
  return plain;
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kMediaTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".mp4", "video/mp4"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool looks_like_html(std::string_view contents) {
  const auto start = contents.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  // Fourteen characters are the length of "<!doctype html", the longer prefix.
  const std::string head = lower(contents.substr(start, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

std::string media_type(std::string_view path, std::string_view contents) {
  const auto name_start = path.find_last_of('/') + 1;  // npos + 1 == 0
  const auto dot = path.find_last_of('.');
  // A dot in a folder name does not count: in "/v1.2/app" it sits at 3, before the name's start at
  // 6.
  if (dot != std::string_view::npos && dot >= name_start) {
    const std::string extension = lower(path.substr(dot));
    for (const auto& [known, type] : kMediaTypes) {
      if (extension == known) return std::string(type);
    }
  }
  return looks_like_html(contents) ? "text/html" : "application/octet-stream";
}

}  // namespace qs
