// What a page cannot see of its own window (the desktop focus, being on screen) and of
// the machine (on battery), told to it as the contract's attention event. The pages
// move their gauges only while someone looks and rest otherwise.
#pragma once

#include <string>

#include "platform/shell.hpp"

namespace qs {

// The script that hands `word` (any of focused, shown, onBattery) to a page.
std::string attention_script(const Json& word);

// Window-event listener: focus and showing as they change; all of it once a document has loaded.
void attention_policy(App& app, Window& window, const WindowEvent& event);

// Tells every window that the machine went on battery or back to mains power.
void tell_power_source(App& app, bool on_battery);

}  // namespace qs
