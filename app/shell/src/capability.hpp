// Which window-shell operations the documents of which windows may call.
#pragma once

#include <string>
#include <string_view>
#include <set>
#include <vector>

namespace qs {

class Capability {
 public:
  // `operations` are `area|operation` names; `window_patterns` are labels where `*`
  // stands for any run of characters, the empty run included.
  Capability(std::vector<std::string> operations, std::vector<std::string> window_patterns, std::string origin);

  // Whether a document of `origin` in the window `label` may call `operation`.
  bool admits(std::string_view operation, std::string_view label, std::string_view origin) const;
  // Whether `origin` is the application's own, the only one that may call anything.
  bool is_own_origin(std::string_view origin) const { return origin == origin_; }

  // Whether the rule applies to the window `label`.
  bool covers_window(std::string_view label) const;
  const std::string& origin() const { return origin_; }

  const std::set<std::string, std::less<>>& operations() const { return operations_; }

 private:

  std::set<std::string, std::less<>> operations_;
  std::vector<std::string> window_patterns_;
  std::string origin_;
};

}  // namespace qs
