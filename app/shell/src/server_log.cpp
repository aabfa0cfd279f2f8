#include "server_log.hpp"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.hpp"

namespace qs {

std::string server_log_path(const std::optional<std::string>& home, const std::optional<std::string>& xdg_state_home) {
  return resolve_folders({.home = home, .xdg_state_home = xdg_state_home}).state + "/server.log";
}

namespace {

// A regular file of the state directory, or -1: a link in its place is not followed (it could
// point at any file of the user) and a FIFO neither blocks the open nor is used.
int open_state_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void copy_all(int from, int to) {
  char buffer[64 * 1024];
  ::lseek(from, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) {
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote <= 0) return;
      put += wrote;
    }
  }
}

}  // namespace

bool prepare_state_directory(const std::string& path) {
  const std::filesystem::path directory(path);
  std::error_code error;
  std::filesystem::create_directories(directory.parent_path(), error);
  ::mkdir(directory.c_str(), 0700);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  const bool ours = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
  if (ours && (status.st_mode & 07777) != 0700) ::fchmod(fd, 0700);
  ::close(fd);
  return ours;
}

void keep_log_under(const std::string& path, std::uintmax_t cap) {
  const int log = open_state_file(path, O_RDWR);
  if (log < 0) return;
  struct stat status {};
  if (::fstat(log, &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > cap) {
    // Copied and emptied rather than renamed: a running server keeps appending to the
    // same file, from its new end.
    const int previous = open_state_file(path + ".1", O_WRONLY | O_CREAT | O_TRUNC);
    if (previous >= 0) {
      copy_all(log, previous);
      ::close(previous);
    }
    (void)!::ftruncate(log, 0);
  }
  ::close(log);
}

int open_server_log(const std::string& log_path) {
  if (log_path.empty() || !prepare_state_directory(std::filesystem::path(log_path).parent_path().string())) return -1;
  keep_log_under(log_path, kServerLogCap);
  return open_state_file(log_path, O_WRONLY | O_CREAT | O_APPEND);
}

}  // namespace qs
