#include <cstdio>
#include <string_view>
#include <vector>

#include "contract.hpp"
#include "status/status_command.hpp"
#include "status/statusline_command.hpp"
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
  return qs::run_window_module();
}
