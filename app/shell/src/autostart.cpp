#include "autostart.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "backend_launcher.hpp"
#include "config.hpp"
#include "providers.hpp"
#include "unicode_text.hpp"

namespace qs {

std::string autostart_entry_path(const std::optional<std::string>& xdg_config_home,
                                 const std::optional<std::string>& home) {
  // The base directory spec ignores a relative XDG_CONFIG_HOME.
  const std::string config = xdg_config_home && xdg_config_home->starts_with('/') ? *xdg_config_home
                                                                                  : home.value_or("") + "/.config";
  return config + "/autostart/" + std::string(kIdentifier) + ".desktop";
}

std::string desktop_exec(const std::string& program) {
  // Inside double quotes `"`, `` ` ``, `$` and `\` take a backslash; `%` is doubled anywhere.
  // The entry's own string escaping then doubles every backslash once more.
  bool needs_quotes = false;
  std::string quoted;
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += "\\\\";
      if (c == '\\') quoted += "\\\\";
      else quoted += c;
      needs_quotes = true;
      continue;
    }
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '\n' || c == '\t' || c == '\r') {  // the entry's escapes for line breaks and tabs
      quoted += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
      needs_quotes = true;
      continue;
    }
    if (std::string_view(" '><~|&;*?#()").find(c) != std::string_view::npos) needs_quotes = true;
    quoted += c;
  }
  return needs_quotes ? "\"" + quoted + "\"" : quoted;
}

namespace {

// "Claude, Codex and Antigravity", from the provider list.
std::string provider_names_in_a_sentence() {
  const auto rows = provider_rows();
  std::string names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + std::string(rows[i].name);
  }
  return names;
}

}  // namespace

std::string autostart_entry_text(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(kProductName) + "\n"
         "Comment=See how much usage quota " + provider_names_in_a_sentence() + " have left\n"
         "Exec=" + desktop_exec(program) + "\n"
         "Icon=" + std::string(kIdentifier) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Autostart system_autostart() {
#ifdef QS_PROJECT_DIR
  constexpr bool development_build = true;
#else
  constexpr bool development_build = false;
#endif
  return {autostart_entry_path(environment_text("XDG_CONFIG_HOME"), environment_text("HOME")), executable_path(),
          development_build};
}

Result<> apply_autostart(const Autostart& autostart, bool enabled, bool initial) {
  namespace fs = std::filesystem;
  if (initial && autostart.development_build) return {};
  const fs::path entry(autostart.entry_path);
  std::error_code error;
  if (!enabled) {
    fs::remove(entry, error);
    if (error) return fail(error.message());
    return {};
  }
  if (!autostart.program) return fail("the program's own path is unknown");

  fs::create_directories(entry.parent_path(), error);
  if (error) return fail(error.message());
  // Written beside the entry and renamed over it, so a session that starts meanwhile
  // reads the old entry or the new one, never half of one.
  const fs::path part = entry.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(*autostart.program);
    out.close();
    if (!out) {
      fs::remove(part, error);
      return fail("cannot write " + part.string());
    }
  }
  fs::rename(part, entry, error);
  if (error) {
    const std::string message = error.message();
    fs::remove(part, error);
    return fail(message);
  }
  return {};
}

}  // namespace qs
