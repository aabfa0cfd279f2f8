/*
 * Makes a random key for one run, puts it into a child's environment entries and offers it through
 * a command. An empty key means the random source failed: environment_with then adds no entry, and
 * the command succeeds without a value.
 */
#include "stream_key.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/random.h>

namespace qs {

namespace {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until the buffer is full.
bool fill_random(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string make_stream_key() {
  std::array<unsigned char, 32> bytes{};
  if (!fill_random(bytes.data(), bytes.size())) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // High half first, so the byte 0xa7 becomes "a7".
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0xf];
  }
  std::memset(bytes.data(), 0, bytes.size());
  return key;
}

std::vector<std::string> environment_with(const char* const* environment, std::string_view name,
                                          std::string_view value) {
  std::vector<std::string> entries;
  for (const char* const* entry = environment; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // The '=' must follow the name directly: for the name KEY, "KEY=1" is dropped while "KEYS=1"
    // stays.
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') continue;
    entries.emplace_back(text);
  }
  if (!value.empty()) entries.push_back(std::string(name) + "=" + std::string(value));
  return entries;
}

Command stream_key_command(std::string key) {
  return command<NoArgs>("usage_stream_key", [key = std::move(key)](App&, const NoArgs&) {
    return key.empty() ? Reply::success() : Reply::success(key);
  });
}

}  // namespace qs
