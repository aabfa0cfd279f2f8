#include <string_view>
#include <vector>

#include "lifecycle.hpp"
#include "status/status_command.hpp"

int main(int argc, char** argv) {
  // `status` prints the figures without the window program: no display, no GTK.
  if (argc > 1 && std::string_view(argv[1]) == "status") {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return qs::status::run_status(args);
  }
  qs::run();
}
