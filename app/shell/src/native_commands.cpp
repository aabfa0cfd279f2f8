/*
 * Builds table entries that turn IPC arguments into calls on the desktop services. Opening an
 * application returns its reply directly; the two store commands leave that handler null and
 * answer through `respond` once the store calls back. The handlers keep a reference to `services`,
 * which must outlive the table.
 */
#include "native_commands.hpp"

#include "dashboard.hpp"
#include "providers.hpp"
#include "unicode_text.hpp"

namespace qs {

std::optional<std::string_view> provider_application(std::string_view provider) {
  if (const ProviderRow* row = find_provider(provider)) return row->application;
  return std::nullopt;
}

CommandTable native_commands(DesktopServices& services) {
  return {
      {"open_provider_app", {"provider"},
       [&services](App&, const Args& args) {
         // The document sends a provider key, not an application name, so it can start only what
         // the provider table lists.
         const auto name = provider_application(args.text(0));
         if (!name) return Reply::failure("unknown provider: " + args.text(0));
         if (auto error = services.launch_application(std::string(*name))) {
           return Reply::failure("failed to open " + std::string(*name) + ": " + *error);
         }
         return Reply::success();
       }},
      // The store holds the person's secrets: only the dashboard may use it.
      {"secure_get", {"key"}, nullptr,
       [&services](App&, const Args& args, Respond respond) {
         services.secret_lookup(args.text(0), [respond](std::optional<std::string> stored) {
           // Every failure reads as "nothing stored".
           const auto trimmed = stored ? trim_unicode_whitespace(*stored) : std::nullopt;
           // Stored `" abc "` comes back as `abc`; a value of whitespace alone succeeds without a
           // value, like a missing item.
           respond(!trimmed || trimmed->empty() ? Reply::success() : Reply::success(*trimmed));
         });
       },
       std::string(kDashboardLabel)},
      {"secure_set", {"key", "value"}, nullptr,
       [&services](App&, const Args& args, Respond respond) {
         services.secret_store(args.text(0), args.text(1), [respond](SecretWriteResult result) {
           switch (result.outcome) {
             case SecretWrite::Stored:
               return respond(Reply::success());
             case SecretWrite::Refused:
               return respond(Reply::failure("keychain write failed"));
             case SecretWrite::Unreachable:
               // Leaves the switch for the reply below, the one outcome that passes on the
               // system's own text.
               break;
           }
           respond(Reply::failure(result.error));
         });
       },
       std::string(kDashboardLabel)},
  };
}

}  // namespace qs
