#include "attention.hpp"

#include "contract.hpp"

namespace qs {

std::string attention_script(const Json& word) {
  return "window.dispatchEvent(new CustomEvent(" + Json(kAttentionEvent).dump() + ", { detail: " + word.dump() + " }));";
}

void attention_policy(App& app, Window& window, const WindowEvent& event) {
  Json word;
  switch (event.kind) {
    case WindowEventKind::Focused: word = {{"focused", true}}; break;
    case WindowEventKind::Unfocused: word = {{"focused", false}}; break;
    case WindowEventKind::Shown: word = {{"shown", true}}; break;
    case WindowEventKind::Hidden: word = {{"shown", false}}; break;
    case WindowEventKind::Loaded:
      word = {{"focused", window.has_focus()}, {"shown", window.is_visible()}, {"onBattery", app.on_battery()}};
      break;
    default: return;
  }
  window.run_script(attention_script(word));
}

void tell_power_source(App& app, bool on_battery) {
  const std::string script = attention_script({{"onBattery", on_battery}});
  for (Window* window : app.windows()) window->run_script(script);
}

}  // namespace qs
