// The path hash of the embedded asset set, shared by the table's lookup and the
// generator that lays out its slots.
#pragma once

#include <cstdint>
#include <string_view>

namespace qs {

// FNV-1a over the bytes, then a 64-bit finaliser so that every seed spreads
// the few paths over the slots independently.
inline std::uint64_t asset_path_hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace qs
