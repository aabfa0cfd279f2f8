#include "native_commands.hpp"

#include "unicode_text.hpp"

namespace qs {

std::optional<std::string_view> provider_application(std::string_view provider) {
  if (provider == "claude") return "Claude";
  if (provider == "codex") return "Codex";
  if (provider == "antigravity") return "Antigravity";
  return std::nullopt;
}

CommandTable native_commands(DesktopServices& services) {
  return {
      {"open_provider_app", {"provider"},
       [&services](App&, const std::vector<std::string>& args) {
         const auto name = provider_application(args[0]);
         if (!name) return Reply::failure("unknown provider: " + args[0]);
         if (auto error = services.launch_application(std::string(*name))) {
           return Reply::failure("failed to open " + std::string(*name) + ": " + *error);
         }
         return Reply::success();
       }},
      {"secure_get", {"key"},
       [&services](App&, const std::vector<std::string>& args) {
         // Every failure reads as "nothing stored".
         const auto stored = services.secret_lookup(args[0]);
         const auto trimmed = stored ? trim_unicode_whitespace(*stored) : std::nullopt;
         if (!trimmed || trimmed->empty()) return Reply::success();
         return Reply::success(*trimmed);
       }},
      {"secure_set", {"key", "value"},
       [&services](App&, const std::vector<std::string>& args) {
         const auto result = services.secret_store(args[0], args[1]);
         switch (result.outcome) {
           case SecretWrite::Stored:
             return Reply::success();
           case SecretWrite::Refused:
             return Reply::failure("keychain write failed");
           case SecretWrite::Unreachable:
             break;
         }
         return Reply::failure(result.error);
       }},
  };
}

}  // namespace qs
