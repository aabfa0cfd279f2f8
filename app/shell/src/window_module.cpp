#include "window_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "backend_launcher.hpp"

namespace qs {

std::vector<std::string> window_module_candidates(const std::string& executable) {
  const std::filesystem::path directory = std::filesystem::path(executable).parent_path();
  return {(directory / kWindowModuleFile).string(),
          (directory / ".." / "lib" / "quotasphere" / kWindowModuleFile).lexically_normal().string()};
}

int run_window_module() {
  const auto executable = executable_path();
  if (!executable) {
    std::fprintf(stderr, "quotasphere: cannot tell where the program is, so not where its window module is\n");
    return 1;
  }
  std::string tried;
  for (const auto& candidate : window_module_candidates(*executable)) {
    if (!path_exists(candidate)) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      std::fprintf(stderr, "quotasphere: cannot load %s: %s\n", candidate.c_str(), ::dlerror());
      return 1;
    }
    auto* entry = reinterpret_cast<void (*)()>(::dlsym(module, kWindowModuleEntry));
    if (!entry) {
      std::fprintf(stderr, "quotasphere: %s has no %s\n", candidate.c_str(), kWindowModuleEntry);
      return 1;
    }
    entry();  // the shell ends the process when its loop ends
    return 0;
  }
  std::fprintf(stderr, "quotasphere: the window module is missing (looked for %s)\n", tried.c_str());
  return 1;
}

}  // namespace qs
