/*
 * Finds a module file near the executable, loads it and looks up its entry function. Each failure
 * is said on standard error and answered with null.
 */
#include "window_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "backend_launcher.hpp"

namespace qs {

std::vector<std::string> module_candidates(const std::string& executable, const char* file) {
  const std::filesystem::path directory = std::filesystem::path(executable).parent_path();
  return {(directory / file).string(), (directory / ".." / "lib" / "quotasphere" / file).lexically_normal().string()};
}

void* load_module_entry(const char* file, const char* entry) {
  const auto executable = executable_path();
  if (!executable) {
    std::fprintf(stderr, "quotasphere: cannot tell where the program is, so not where its %s is\n", file);
    return nullptr;
  }
  std::string tried;
  for (const auto& candidate : module_candidates(*executable, file)) {
    if (!path_exists(candidate)) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    // RTLD_NOW makes a missing symbol fail here rather than in the middle of a run. The module is
    // not closed again, so the entry stays callable.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      std::fprintf(stderr, "quotasphere: cannot load %s: %s\n", candidate.c_str(), ::dlerror());
      // A file that exists but does not load ends the search; the next candidate is not tried.
      return nullptr;
    }
    void* found = ::dlsym(module, entry);
    if (!found) std::fprintf(stderr, "quotasphere: %s has no %s\n", candidate.c_str(), entry);
    return found;
  }
  std::fprintf(stderr, "quotasphere: %s is missing (looked for %s)\n", file, tried.c_str());
  return nullptr;
}

}  // namespace qs
