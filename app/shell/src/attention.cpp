/*
 * Turns window events and power changes into a script that raises one custom event in the page. A
 * change carries only its own field, while a loaded document gets all three.
 */
#include "attention.hpp"

#include "contract.hpp"

namespace qs {

std::string attention_script(const Json& word) {
  // dump() quotes the event name, so it lands in the script as a string literal.
  return "window.dispatchEvent(new CustomEvent(" + Json(kAttentionEvent).dump() + ", { detail: " + word.dump() + " }));";
}

void attention_policy(App& app, Window& window, const WindowEvent& event) {
  Json word;
  if (auto* focus = std::get_if<window_event::FocusChanged>(&event)) word = {{"focused", focus->focused}};
  else if (auto* visibility = std::get_if<window_event::VisibilityChanged>(&event))
    word = {{"shown", visibility->shown}};
  else if (std::holds_alternative<window_event::Loaded>(event))
    word = {{"focused", window.has_focus()}, {"shown", window.is_visible()}, {"onBattery", app.on_battery()}};
  else return;
  window.run_script(attention_script(word));
}

void tell_power_source(App& app, bool on_battery) {
  const std::string script = attention_script({{"onBattery", on_battery}});
  for (Window* window : app.windows()) window->run_script(script);
}

}  // namespace qs
