#include <cstdio>
#include <string_view>
#include <vector>

#include "contract.hpp"
#include "status/status_command.hpp"
#include "status/statusline_command.hpp"
#include "window_host.hpp"
#include "window_module.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quotasphere %.*s\n", static_cast<int>(qs::kVersion.size()), qs::kVersion.data());
    return 0;
  }
  // `status` and `statusline` print the figures without the window program: no display, no GTK.
  if (argc > 1 && std::string_view(argv[1]) == "status") {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return qs::status::run_status(args);
  }
  if (argc > 1 && std::string_view(argv[1]) == "statusline") {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return qs::status::run_statusline(args);
  }
  // The window host the resident starts: the one process that loads WebKit.
  if (argc > 1 && std::string_view(argv[1]) == qs::kWindowHostArgument) {
    const bool hidden = argc > 2 && std::string_view(argv[2]) == qs::kHiddenArgument;
    auto* host = reinterpret_cast<void (*)(bool)>(qs::load_module_entry(qs::kWindowModuleFile, qs::kWindowModuleEntry));
    if (!host) return 1;
    host(hidden);  // the shell ends the process when its loop ends
    return 0;
  }
  auto* resident = reinterpret_cast<void (*)()>(qs::load_module_entry(qs::kResidentModuleFile, qs::kResidentModuleEntry));
  if (!resident) return 1;
  resident();
  return 0;
}
