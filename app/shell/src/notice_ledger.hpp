// The notices a snapshot carries that were not shown yet: the usage server decides what deserves
// a notification, and every reader (the shell, `quotasphere status --watch --notify`) shows each
// notice's id once.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qs {

struct Notice {
  std::string id;
  // The same for every notice of one window and kind ("claude:work-primary-low"): a newer
  // notification of it replaces the older one on the desktop.
  std::string tag;
  std::string title;
  std::string body;
};

class NoticeLedger {
 public:
  // The well-formed notices of a snapshot of our server that were not in an earlier one; a text
  // that is not such a snapshot has none.
  std::vector<Notice> fresh(std::string_view snapshot_text);

 private:
  std::deque<std::string> order_;  // the ids seen, oldest first, so the memory stays bounded
  std::unordered_set<std::string> seen_;
};

}  // namespace qs
