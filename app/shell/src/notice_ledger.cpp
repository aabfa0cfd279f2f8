/*
 * Picks out of a snapshot's text the notices not handed out before. A text that is not a snapshot
 * of our server yields none; otherwise each notice is checked by id against a memory kept across
 * calls. That memory is a set for lookup and a queue for age, and both must hold the same ids.
 */
#include "notice_ledger.hpp"

#include <nlohmann/json.hpp>

#include "contract.hpp"

namespace qs {

namespace {

// A snapshot lists the notices of the last minutes: a few at most. Ids older than this many are
// long gone from every snapshot.
constexpr std::size_t kRememberedIds = 512;

const std::string* text_of(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::vector<Notice> NoticeLedger::fresh(std::string_view snapshot_text) {
  std::vector<Notice> found;
  // Parsing without exceptions turns malformed text into a discarded value, which the object check
  // below rejects.
  const auto snapshot = nlohmann::json::parse(snapshot_text, nullptr, false);
  if (!snapshot.is_object()) return found;
  const auto server = snapshot.find("server");
  if (server == snapshot.end() || !server->is_object()) return found;
  const std::string* name = text_of(*server, "name");
  if (!name || *name != kServerName) return found;
  const auto notices = snapshot.find("notices");
  if (notices == snapshot.end() || !notices->is_array()) return found;
  for (const auto& notice : *notices) {
    if (!notice.is_object()) continue;
    const std::string *id = text_of(notice, "id"), *provider = text_of(notice, "provider"),
                      *window = text_of(notice, "window"), *kind = text_of(notice, "kind"),
                      *title = text_of(notice, "title"), *body = text_of(notice, "body");
    // An incomplete notice is skipped without being remembered, so a later complete one with its
    // id still counts as fresh.
    if (!id || !provider || !window || !kind || !title || !body || id->empty() || seen_.contains(*id)) continue;
    const std::string* account = text_of(notice, "account");
    seen_.insert(*id);
    order_.push_back(*id);
    if (order_.size() > kRememberedIds) {
      // The 513th id pushes out the oldest; the set goes first because it needs the queue's front.
      seen_.erase(order_.front());
      order_.pop_front();
    }
    found.push_back({*id, (account ? *account : *provider) + "-" + *window + "-" + *kind, *title, *body});
  }
  return found;
}

}  // namespace qs
