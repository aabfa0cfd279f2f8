/*
 * Provides the program's own IPC commands as a table over one set of desktop services. Opening an
 * application replies before its handler returns, while the two secret commands pass their
 * responder into the store's callback and reply once the store answers. The argument structs mark
 * each field as required when they are read.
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

namespace {

struct OpenProviderAppArgs {
  std::string provider;
  void read(ArgReader& in) { in.string("provider", provider, kRequired); }
};

struct SecureGetArgs {
  std::string key;
  void read(ArgReader& in) { in.string("key", key, kRequired); }
};

struct SecureSetArgs {
  std::string key, value;
  void read(ArgReader& in) {
    in.string("key", key, kRequired);
    in.string("value", value, kRequired);
  }
};

Reply open_provider_app(DesktopServices& services, const OpenProviderAppArgs& args) {
  const auto name = provider_application(args.provider);
  if (!name) return Reply::failure("unknown provider: " + args.provider);
  // A returned string is the failure itself, so an empty optional falls through to success.
  if (auto error = services.launch_application(std::string(*name))) {
    return Reply::failure("failed to open " + std::string(*name) + ": " + *error);
  }
  return Reply::success();
}

// The callback keeps its own copy of the responder and nothing of the arguments, because the store
// may answer after this function has returned.
void secure_get(DesktopServices& services, const SecureGetArgs& args, Respond respond) {
  services.secret_lookup(args.key, [respond](std::optional<std::string> stored) {
    // Every failure reads as "nothing stored".
    const auto trimmed = stored ? trim_unicode_whitespace(*stored) : std::nullopt;
    // Success without a value also covers text that is only whitespace; a stored " abc " answers
    // "abc".
    respond(!trimmed || trimmed->empty() ? Reply::success() : Reply::success(*trimmed));
  });
}

void secure_set(DesktopServices& services, const SecureSetArgs& args, Respond respond) {
  services.secret_store(args.key, args.value, [respond](SecretWriteResult result) {
    switch (result.outcome) {
      case SecretWrite::Stored:
        return respond(Reply::success());
      case SecretWrite::Refused:
        return respond(Reply::failure("keychain write failed"));
      case SecretWrite::Unreachable:
        // Leaves the switch for the reply below, the one that carries the system's own description
        // instead of a fixed text.
        break;
    }
    respond(Reply::failure(result.error));
  });
}

}  // namespace

CommandTable native_commands(DesktopServices& services) {
  // The handlers copy this pointer, so the services must outlive the table.
  auto* s = &services;
  return {
      command<OpenProviderAppArgs>("open_provider_app",
                                   [s](App&, const auto& args) { return open_provider_app(*s, args); }),
      // The store holds the person's secrets: only the dashboard may use it.
      only_from(kDashboardLabel,
                deferred_command<SecureGetArgs>("secure_get", [s](App&, const auto& args, Respond respond) {
                  secure_get(*s, args, std::move(respond));
                })),
      only_from(kDashboardLabel,
                deferred_command<SecureSetArgs>("secure_set", [s](App&, const auto& args, Respond respond) {
                  secure_set(*s, args, std::move(respond));
                })),
  };
}

}  // namespace qs
