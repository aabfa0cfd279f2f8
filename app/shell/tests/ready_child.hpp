// A child for tests of stopping one: `script` under sh, returned once it has said it is ready
// (its traps are set), so a signal sent next meets them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "child_process.hpp"

namespace qs {

inline int start_ready_child(const char* script) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const auto child = start_child({.argv = {"/bin/sh", "-c", script}, .out = ready[1]});
  ::close(ready[1]);
  char byte = 0;
  const bool said = child.ok && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return said ? child.value : -1;
}

}  // namespace qs
