// The embedded asset set: the front-end build's files, Brotli-compressed and
// keyed by a perfect hash of their absolute path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qs {

struct Asset {
  std::string_view path;  // absolute, e.g. "/index.html"
  std::span<const std::uint8_t> compressed;
  std::size_t plain_size;
};

class AssetTable {
 public:
  constexpr AssetTable(std::span<const Asset> entries, std::span<const std::int32_t> slots, std::uint64_t seed,
                       std::span<const std::string_view> script_sources)
      : entries_(entries), slots_(slots), seed_(seed), script_sources_(script_sources) {}

  // One hash and one comparison.
  const Asset* find(std::string_view path) const;
  std::span<const Asset> entries() const { return entries_; }
  // "'sha256-<base64>'" of every script's plain bytes.
  std::span<const std::string_view> script_sources() const { return script_sources_; }

 private:
  std::span<const Asset> entries_;
  std::span<const std::int32_t> slots_;  // slot -> entry index, -1 when empty
  std::uint64_t seed_;
  std::span<const std::string_view> script_sources_;
};

// The set compiled into this program (generated at build time).
const AssetTable& embedded_assets();

// The default window icon, 32x32 RGBA (generated at build time).
extern const std::uint8_t kWindowIconRgba[4096];

std::optional<std::string> decompress(const Asset& asset);

// Media type from the path's extension and, where that is silent, the contents.
std::string media_type(std::string_view path, std::string_view contents);

}  // namespace qs
