// The application's own config, state and data folders (kFolderName under each), by the XDG
// base directory rule: an absolute XDG_*_HOME, else the default under HOME; a relative value is
// ignored. The shell resolves them once and hands them to the usage server it starts; the server
// and `quotasphere status` resolve them the same way when run alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qs {

struct FolderEnvironment {
  std::optional<std::string> home{};
  std::optional<std::string> xdg_config_home{};
  std::optional<std::string> xdg_state_home{};
  std::optional<std::string> xdg_data_home{};
};

// HOME and the three XDG_*_HOME of this process.
FolderEnvironment read_folder_environment();

struct Folders {
  std::string config;  // accounts.toml, sources.toml
  std::string state;   // the server's log, pid file and history
  std::string data;    // a server installed by the user (on macOS: Application Support)
};

Folders resolve_folders(const FolderEnvironment& environment);

// `environment` (NAME=value entries) with each folder handed over in its variable of the contract,
// any inherited value of those replaced.
std::vector<std::string> with_folders(const std::vector<std::string>& environment, const Folders& folders);

}  // namespace qs
