/*
 * Checks the status command from the snapshot's text to what is printed and the exit status,
 * without a server or a terminal. Output tests pass JSON through figures_of, which accepts only
 * this program's server, and give the figures with the raw text to render or render_line. Both are
 * needed: the bars and the table are built from the figures, while the JSON output comes from the
 * text. Time is a fixed instant, so durations are exact. Further tests cover levels, durations,
 * options and the event stream parser on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "status/status_command.hpp"
#include "status/status_source.hpp"
#include "unicode_text.hpp"

namespace qs::status {
namespace {

using nlohmann::json;

// The fixed present for every test. The fixture's times are chosen around it: a reset at 10:00 is
// "2h 00m" away.
const Instant kNow = *parse_instant("2027-01-15T08:00:00Z");

// Claude live with three windows and a pace, Codex stale and nearly spent, Antigravity offline.
json fixture() {
  // The figures are used percentages, while the outputs show what is left: 37 used gives 63 %, and
  // 12.5 used leaves 87.5, shown as 88 %. A null reset time reads "not started". Antigravity is
  // unavailable, so its rate_limit_pct of 0 must not show up as 100 % left.
  return json::parse(R"({
    "claude": {"available": true, "stale": false, "status": "Live from Claude's usage service",
      "windows": [
        {"id": "primary", "label": "5-hour", "used_pct": 37.0, "resets_at": "2027-01-15T10:00:00Z", "length_seconds": 18000},
        {"id": "secondary", "label": "Weekly", "used_pct": 12.5, "resets_at": "2027-01-19T08:00:00Z", "length_seconds": 604800},
        {"id": "seven_day_opus", "label": "Weekly Opus", "used_pct": 0, "resets_at": null, "length_seconds": 604800}],
      "pace": {"primary": {"expected_pct": 29, "delta_pct": 8.2, "stage": "ahead", "runs_out_at": null, "lasts_to_reset": true},
               "secondary": {"expected_pct": 12, "delta_pct": 0.4, "stage": "on_track", "runs_out_at": null, "lasts_to_reset": true}}},
    "codex": {"available": true, "stale": true, "status": "From the newest Codex session log",
      "windows": [
        {"id": "primary", "label": "5-hour", "used_pct": 93, "resets_at": "2027-01-15T09:00:00Z", "length_seconds": 18000},
        {"id": "secondary", "label": "Weekly", "used_pct": 33, "resets_at": "2027-01-19T23:06:40Z", "length_seconds": 604800}],
      "pace": {"primary": {"expected_pct": 80, "delta_pct": 13, "stage": "far_ahead", "runs_out_at": "2027-01-15T08:25:00Z", "lasts_to_reset": false},
               "secondary": null}},
    "antigravity": {"available": false, "stale": false, "status": "Start Antigravity", "rate_limit_pct": 0,
      "windows": [{"id": "primary", "label": "Claude and other models", "used_pct": 0, "resets_at": null, "length_seconds": null}]},
    "accounts": [], "account_problems": [],
    "server": {"name": "quotasphere-usage-server", "version": "2.0.0", "mode": "live"}})");
}

// Leaves the thresholds at their defaults. Parsing is not involved, so output tests do not depend
// on the command line.
StatusOptions options_for(Output output, std::optional<std::string> provider = std::nullopt) {
  StatusOptions options;
  options.output = output;
  options.provider = std::move(provider);
  return options;
}

// In order: warning below 30 and critical below 10, the present, no colour, and whether one
// provider was chosen. That last flag makes a bar show the full name, "Claude 63%" rather than "C
// 63%".
FormatContext plain(bool one_provider = false) { return {{30, 10}, kNow, false, one_provider}; }

// Takes the command's path from snapshot text to output, including the choice of one provider.
// Dumping the JSON first means that the parser is tested along with the formatter.
std::string output_of(const StatusOptions& options, const json& snapshot, bool colour = false) {
  const auto text = snapshot.dump();
  FormatContext context = plain(options.provider.has_value());
  context.colour = colour;
  return render(options, figures_of(text, options), text, context);
}

// The bars show each provider's first window; the table and the tooltip list them all. Codex has 7
// % left, so it is critical although its figures are stale, and that level decides Waybar's class
// and percentage. With one provider chosen, "alt" is the provider's id instead of the level.
// i3blocks reads three lines, full text, short text and colour, and the third stays empty when all
// is well.
TEST(StatusOutputs, EachOutputOfOneSnapshot) {
  const struct {
    Output output;
    std::optional<std::string> provider;
    std::string expected;
  } cases[] = {
      {Output::Table, std::nullopt,
       "PROVIDER     WINDOW       LEFT  RESETS IN    PACE\n"
       "Claude       5-hour        63%  2h 00m       8% ahead of pace\n"
       "Claude       Weekly        88%  4d 00h       on pace\n"
       "Claude       Weekly Opus  100%  not started\n"
       "Codex        5-hour         7%  1h 00m       runs out in 25m   STALE\n"
       "Codex        Weekly        67%  4d 15h                         STALE\n"
       "Antigravity  -               -  -                              OFFLINE: Start Antigravity\n"},
      {Output::Waybar, std::nullopt,
       R"x({"alt":"critical","class":"critical","percentage":7,"text":"C 63% · X 7% · A off","tooltip":)x"
       R"x("Claude 5-hour: 63% left, resets in 2h 00m, 8% ahead of pace\nClaude Weekly: 88% left, resets in 4d 00h, on pace\n)x"
       R"x(Claude Weekly Opus: 100% left, not started\nCodex 5-hour: 7% left, resets in 1h 00m, runs out in 25m (stale)\n)x"
       R"x(Codex Weekly: 67% left, resets in 4d 15h (stale)\nAntigravity: offline (Start Antigravity)"})x"
       "\n"},
      {Output::Waybar, "claude",
       R"x({"alt":"claude","class":"ok","percentage":63,"text":"Claude 63%","tooltip":)x"
       R"x("Claude 5-hour: 63% left, resets in 2h 00m, 8% ahead of pace\nClaude Weekly: 88% left, resets in 4d 00h, on pace\n)x"
       R"x(Claude Weekly Opus: 100% left, not started"})x"
       "\n"},
      {Output::I3blocks, std::nullopt, "Claude 63% · Codex 7% · Antigravity off\nC 63% · X 7% · A off\n#ff5c5c\n"},
      {Output::I3blocks, "claude", "Claude 63%\nClaude 63%\n\n"},
      {Output::Polybar, std::nullopt, "C 63% · %{F#ff5c5c}X 7% %{F-}· %{F#8b949e}A off %{F-}\n"},
      {Output::Polybar, "antigravity", "%{F#8b949e}Antigravity off %{F-}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.output));
    SCOPED_TRACE(c.provider.value_or("all"));
    EXPECT_EQ(output_of(options_for(c.output, c.provider), fixture()), c.expected);
  }
}

TEST(StatusOutputs, JsonIsTheSnapshotUnchanged) {
  // The double space after the comma would be lost if the text were parsed and written again.
  const std::string raw = R"x({"server":{"name":"quotasphere-usage-server"},  "claude":{"available":true,"x":[1, 2]}})x";
  const auto options = options_for(Output::Json);
  EXPECT_EQ(render(options, figures_of(raw, options), raw, plain()), raw + "\n");
  // A watched stream gives one line per snapshot.
  EXPECT_EQ(render_line(options, figures_of(raw, options), "{\n\"server\": {\"name\": \"quotasphere-usage-server\"}}",
                        plain(), "08:00:00"),
            R"x({"server":{"name":"quotasphere-usage-server"}})x" "\n");
}

// An empty NO_COLOR counts as not set; any other value turns colour off. Output that does not go
// to a terminal gets none in any case.
TEST(StatusOutputs, ColourOnlyOnATerminalWithoutNoColor) {
  EXPECT_TRUE(use_colour(true, nullptr));
  EXPECT_TRUE(use_colour(true, ""));
  EXPECT_FALSE(use_colour(true, "1"));
  EXPECT_FALSE(use_colour(false, nullptr));

  const auto coloured = output_of(options_for(Output::Table), fixture(), true);
  // The padding stands inside the colour codes: the cell is padded to its width first and coloured
  // afterwards, because the codes take up no column on screen.
  EXPECT_NE(coloured.find("\x1b[1;31m  7%\x1b[0m"), std::string::npos) << coloured;  // critical left in red
  EXPECT_NE(coloured.find("\x1b[33mSTALE\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[2mOFFLINE: Start Antigravity\x1b[0m"), std::string::npos);
  EXPECT_EQ(output_of(options_for(Output::Table), fixture()).find('\x1b'), std::string::npos);
}

TEST(StatusOutputs, NoSourceAndMissingProviders) {
  // No server answered and none could be run: every output says offline, and there are no figures.
  const struct {
    Output output;
    std::string expected;
  } offline[] = {
      {Output::Table,
       "PROVIDER     WINDOW  LEFT  RESETS IN  PACE\n"
       "Claude       -          -  -                OFFLINE: no usage server answered\n"
       "Codex        -          -  -                OFFLINE: no usage server answered\n"
       "Antigravity  -          -  -                OFFLINE: no usage server answered\n"},
      {Output::Waybar,
       R"x({"alt":"offline","class":"offline","percentage":0,"text":"C off · X off · A off","tooltip":)x"
       R"x("Claude: offline (no usage server answered)\nCodex: offline (no usage server answered)\n)x"
       R"x(Antigravity: offline (no usage server answered)"})x"
       "\n"},
      {Output::I3blocks, "Claude off · Codex off · Antigravity off\nC off · X off · A off\n#8b949e\n"},
      {Output::Json, "{}\n"},
  };
  // No figures at all means exit status 1 for each of these outputs. The text is still complete,
  // and --json prints "{}", so that a reader gets valid JSON.
  for (const auto& c : offline) {
    SCOPED_TRACE(static_cast<int>(c.output));
    EXPECT_EQ(render(options_for(c.output), std::nullopt, "", plain()), c.expected);
    EXPECT_EQ(exit_status(options_for(c.output), std::nullopt), 1);
  }

  // A snapshot with no entry for a provider: that provider has no figures, the others stand.
  json partial = fixture();
  partial.erase("antigravity");
  // Codex is made fresh and half used, so that only the missing provider is out of the ordinary.
  partial["codex"]["stale"] = false;
  partial["codex"]["windows"][0]["used_pct"] = 50;
  const auto table = output_of(options_for(Output::Table), partial);
  EXPECT_NE(table.find("Antigravity  -               -  -                              OFFLINE: not in the snapshot"),
            std::string::npos)
      << table;
  // The exit status covers just the providers asked for. Antigravity alone has no figures and
  // gives 1; with all of them, Claude and Codex have figures and the result is 0.
  const auto only = options_for(Output::Waybar, "antigravity");
  EXPECT_EQ(exit_status(only, figures_of(partial.dump(), only)), 1);
  EXPECT_EQ(exit_status(options_for(Output::Waybar), figures_of(partial.dump(), options_for(Output::Waybar))), 0);
}

// The name has to stand in an object called "server". A snapshot without it, one with another
// name, one with the name as a bare string, text that is no JSON and a JSON list are each refused.
// The name alone is enough, even with no provider in the snapshot.
TEST(StatusOutputs, OnlyOurServersSnapshotsCount) {
  const auto options = options_for(Output::Table);
  for (const char* text : {R"x({"claude": {"available": true}})x", R"x({"server": {"name": "someone-else"}})x",
                           R"x({"server": "quotasphere-usage-server"})x", "not json", "[]"}) {
    EXPECT_FALSE(figures_of(text, options)) << text;
  }
  EXPECT_TRUE(figures_of(R"x({"server": {"name": "quotasphere-usage-server"}})x", options));
}

TEST(StatusOutputs, FlatFieldsAndFurtherAccounts) {
  // A snapshot without window lists (an older server, a hand-written replay) still shows its rings.
  json snapshot = json::parse(R"({"server": {"name": "quotasphere-usage-server"},
    "claude": {"rate_limit_pct": 40, "resetsAt": "2027-01-15T09:30:00Z", "rate_limit_pct_secondary": 10, "resetsAt_secondary": ""},
    "accounts": [{"id": "claude:work", "provider": "claude", "label": "Work", "available": true,
                  "windows": [{"id": "primary", "label": "5-hour", "used_pct": 80, "resets_at": null}]},
                 {"id": "nobody:x", "provider": "nobody", "label": "X", "available": true}]})");
  // The flat 40 % used leaves 60. The Work account has 20 % left, below the warning at 30, so it
  // gets the warning colour. The account of the unknown provider "nobody" is left out.
  EXPECT_EQ(output_of(options_for(Output::Polybar), snapshot),
            "C 60% · %{F#8b949e}X off %{F-}· %{F#8b949e}A off %{F-}· %{F#f2c94c}C Work 20% %{F-}\n");
  // Flat fields carry no labels, so the windows are called "Current" and "Weekly". A reset at
  // 09:30 is 1h 30m away, and an empty reset time counts as none.
  const auto table = output_of(options_for(Output::Table), snapshot);
  EXPECT_NE(table.find("Claude       Current   60%  1h 30m"), std::string::npos) << table;
  EXPECT_NE(table.find("Claude       Weekly    90%  not started"), std::string::npos) << table;
  EXPECT_NE(table.find("Claude Work  5-hour    20%  not started"), std::string::npos) << table;
  // Waybar takes its text as Pango markup: a label is shown, not read as a tag.
  snapshot["accounts"][0]["label"] = "R&D <lab>";
  EXPECT_EQ(json::parse(output_of(options_for(Output::Waybar), snapshot))["text"],
            "C 60% · X off · A off · C R&amp;D &lt;lab&gt; 20%");
}

// What a hostile or odd server sends reaches no terminal or bar as anything but text.
TEST(StatusOutputs, OutsideTextIsShownNotObeyed) {
  json snapshot = fixture();
  // Holds a sequence that sets a terminal's title, one that clears the screen and one that changes
  // the colour. They have to appear as readable escapes.
  snapshot["claude"]["windows"][0]["label"] = "X\x1b]0;PWNED\a\x1b[2J\x1b[31mRED";
  snapshot["claude"]["status"] = "line\nbreak \u202egnp.exe";
  // Far outside what a percentage can be. The pace is capped at 1000 % in both directions, so a
  // figure cannot flood a line with digits.
  snapshot["claude"]["pace"]["primary"]["delta_pct"] = 1e300;
  snapshot["claude"]["pace"]["secondary"]["delta_pct"] = -1e300;
  snapshot["codex"]["stale"] = false;
  // A time already past reads "runs out now" instead of a negative duration.
  snapshot["codex"]["pace"]["primary"]["runs_out_at"] = "2027-01-15T07:00:00Z";  // already past
  // The label tries three notations at once: a Polybar click action, a Pango tag, and an "&amp;"
  // that is already escaped.
  snapshot["accounts"] = json::parse(R"([{"provider": "claude", "label": "%{A1:touch /tmp/x:}W%{A} <b>&amp;", "available": true,
      "windows": [{"id": "primary", "label": "", "used_pct": 20, "resets_at": null}]}])");
  snapshot["accounts"][0]["windows"][0]["label"] = std::string(5000, 'L');

  const auto table = output_of(options_for(Output::Table), snapshot);
  EXPECT_NE(table.find("X\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mRED"), std::string::npos) << table;
  EXPECT_NE(table.find("1000% ahead of pace"), std::string::npos) << table;
  EXPECT_NE(table.find("1000% in reserve"), std::string::npos) << table;
  EXPECT_NE(table.find("runs out now"), std::string::npos) << table;
  // Labels are cut to 64 characters, the ellipsis included: 63 letters and the sign. The search
  // below for 64 letters in a row confirms that no longer piece got through.
  EXPECT_NE(table.find(std::string(63, 'L') + "\u2026   80%"), std::string::npos) << table;
  EXPECT_EQ(table.find(std::string(64, 'L')), std::string::npos);

  // No byte of any output but its own line ends may steer a terminal or break a bar's line protocol.
  for (const Output output : {Output::Table, Output::Waybar, Output::I3blocks, Output::Polybar, Output::Json}) {
    SCOPED_TRACE(static_cast<int>(output));
    const auto text = output_of(options_for(output), snapshot);
    // The bytes have to be unsigned: where char is signed, those of "·" or "…" would be negative
    // and count as controls. The newline is allowed as the outputs' own line end.
    EXPECT_FALSE(std::ranges::any_of(text, [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; }));
    // The right-to-left override is several bytes in UTF-8, none of them below 0x20, so the check
    // above cannot see it.
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
  }
  const auto tooltip = json::parse(output_of(options_for(Output::Waybar), snapshot))["tooltip"].get<std::string>();
  EXPECT_NE(tooltip.find("Claude X\\x1b]0;PWNED"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("Codex 5-hour: 7% left, resets in 1h 00m, runs out now"), std::string::npos) << tooltip;

  // Polybar runs %{A1:…:} on a click: no "%{" comes from a text (one Polybar 3.6 and 3.7 both read
  // as text), and no figure's "%" stands right before a tag (3.7 reads "%%" as one "%").
  snapshot["claude"]["windows"][0]["label"] = "5-hour";
  // A space is put between "%" and "{", which turns the action tag into plain text. The coloured
  // parts end in a space before their closing tag, so the figure's "%" does not touch the tag's.
  EXPECT_EQ(output_of(options_for(Output::Polybar), snapshot),
            "C 63% · %{F#ff5c5c}X 7% %{F-}· %{F#8b949e}A off %{F-}· C % {A1:touch /tmp/x:}W% {A} <b>&amp; 80%\n");
  // i3blocks takes Pango markup only with markup=pango, then escaped as Waybar's.
  FormatContext pango = plain();
  pango.pango = true;
  const auto i3 = options_for(Output::I3blocks);
  const std::string lead = "Claude 63% · Codex 7% · Antigravity off · Claude %{A1:touch /tmp/x:}W%{A} ";
  // i3blocks gives "%{" no meaning, so the Polybar tag stays as it is, and without Pango so do the
  // angle brackets.
  EXPECT_TRUE(render(i3, figures_of(snapshot.dump(), i3), "", plain()).starts_with(lead + "<b>&amp; 80%\n"));
  // The ampersand is escaped as well, so a label's own "&amp;" becomes "&amp;amp;" and is shown as
  // it was written.
  EXPECT_TRUE(render(i3, figures_of(snapshot.dump(), i3), "", pango).starts_with(lead + "&lt;b&gt;&amp;amp; 80%\n"));
}

TEST(StatusOutputs, JsonKeepsCharactersThatActOnATerminalEscaped) {
  // Valid JSON may carry C1 controls and bidirectional overrides raw inside its strings.
  const std::string raw = "{\"claude\":{\"status\":\"a\u009b2Jb\u202ec€\"},\"server\":{\"name\":\"quotasphere-usage-server\"}}";
  const auto options = options_for(Output::Json);
  // U+009B starts a control sequence on some terminals, and U+202E reverses the text after it.
  // Both become JSON escapes, which a parser turns back into the same characters; the euro sign
  // does no harm and stays raw.
  const std::string shown = R"({"claude":{"status":"a\u009b2Jb\u202ec€"},"server":{"name":"quotasphere-usage-server"}})";
  EXPECT_EQ(render(options, figures_of(raw, options), raw, plain()), shown + "\n");
  EXPECT_EQ(render_line(options, figures_of(raw, options), raw, plain(), "08:00:00"), shown + "\n");
  EXPECT_EQ(json::parse(shown), json::parse(raw));  // the same snapshot for whoever reads it
}

TEST(StatusFormat, ShownTextAndMoney) {
  // The limit counts characters, not bytes: four two-byte letters with a limit of 3 become two and
  // the ellipsis. Text of exactly the limit is not cut. Controls and direction marks turn into
  // visible escapes, but the joiner inside an emoji stays, or the emoji would fall apart. Each
  // invalid byte gives one replacement character. One literal is split after \x7f because the "c"
  // would otherwise be read as part of the hex escape.
  const struct {
    std::string text;
    std::size_t max;
    std::string shown;
  } texts[] = {
      {"Work", 64, "Work"},
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb Work", 64, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb Work"},
      {"a\tb\x7f" "c\u0085d", 64, "a\\x09b\\x7fc\\x85d"},
      {"\u2028\u2066x\u200f", 64, "\\u2028\\u2066x\\u200f"},
      {"bad \xff\xc0\xaf end", 64, "bad \ufffd\ufffd\ufffd end"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde\u2026"},
      {"\u00e4\u00e4\u00e4\u00e4", 3, "\u00e4\u00e4\u2026"},
  };
  for (const auto& t : texts) EXPECT_EQ(escaped_text(t.text, t.max), t.shown) << t.text;

  // Currencies with a known sign put it in front, others their code and a space, and an empty
  // currency leaves the bare number. Yen have no decimals.
  const struct {
    double amount;
    const char* currency;
    const char* text;
  } amounts[] = {
      {217.3, "EUR", "\u20ac217.30"}, {300, "USD", "$300.00"}, {12.5, "GBP", "\u00a312.50"},
      {1500, "JPY", "\u00a51500"},    {9.99, "CHF", "CHF 9.99"}, {4, "", "4.00"},
  };
  for (const auto& a : amounts) EXPECT_EQ(money_text(a.amount, a.currency), a.text) << a.currency;
}

// The windows a plan has, in the order of its rings, with extra usage in money and the windows
// the server could not place.
TEST(StatusOutputs, RingsMoneyAndUnknownWindows) {
  json snapshot = json::parse(R"({"server": {"name": "quotasphere-usage-server"},
    "claude": {"available": true, "rings": ["secondary", "weekly_claude_fable_1"],
      "windows": [
        {"id": "extra_usage", "label": "Extra usage", "used_pct": 72.43, "resets_at": null,
         "spent": 217.3, "limit": 300.0, "currency": "EUR"},
        {"id": "weekly_claude_fable_1", "label": "Weekly Fable", "used_pct": 40, "resets_at": "2027-01-19T08:00:00Z", "length_seconds": 604800},
        {"id": "secondary", "label": "Weekly", "used_pct": 12.5, "resets_at": "2027-01-19T08:00:00Z", "length_seconds": 604800}],
      "unknown": ["limits kind weekly_team", "key \u001b[2Jodd"]},
    "codex": {"available": true, "rings": ["primary"], "unknown": [],
      "windows": [{"id": "primary", "label": "5-hour", "used_pct": 10, "resets_at": "2027-01-15T09:00:00Z"}]}})");
  // The windows named in "rings" come first, in that order, and the others follow, so extra usage
  // moves from first to last. Its 72.43 used leaves 27.57, shown as 28 %. Below the rows come the
  // money and the windows the server could not place, with the escape in one of their names made
  // visible.
  EXPECT_EQ(output_of(options_for(Output::Table), snapshot),
            "PROVIDER     WINDOW        LEFT  RESETS IN    PACE\n"
            "Claude       Weekly         88%  4d 00h\n"
            "Claude       Weekly Fable   60%  4d 00h\n"
            "Claude       Extra usage    28%  not started\n"
            "Codex        5-hour         90%  1h 00m\n"
            "Antigravity  -                -  -                  OFFLINE: not in the snapshot\n"
            "Claude       Extra usage: \u20ac217.30 of \u20ac300.00\n"
            "Claude sent windows this version does not read: limits kind weekly_team, key \\x1b[2Jodd\n");
  const auto tooltip = json::parse(output_of(options_for(Output::Waybar), snapshot))["tooltip"].get<std::string>();
  EXPECT_TRUE(tooltip.ends_with("\nClaude Extra usage: \u20ac217.30 of \u20ac300.00\n"
                                "Claude sent windows this version does not read: limits kind weekly_team, key \\x1b[2Jodd"))
      << tooltip;

  // Money without a limit or a known currency, and amounts no one could read.
  auto& extra = snapshot["claude"]["windows"][0];
  // Without a limit only the amount spent can be given, and "euro" is no currency code, so the
  // number stands alone.
  extra["limit"] = nullptr;
  extra["currency"] = "euro";
  EXPECT_NE(output_of(options_for(Output::Table), snapshot).find("Extra usage: 217.30 spent\n"), std::string::npos);
  extra["spent"] = 1e300;
  // An absurd amount drops the whole money line. The colon matters in this search: the window's
  // own table row says "Extra usage" without one.
  EXPECT_EQ(output_of(options_for(Output::Table), snapshot).find("Extra usage:"), std::string::npos);
}

// Builds a provider with one window for each used percentage; the label and the missing times do
// not matter to the levels. An empty list gives a provider that has no windows.
ProviderFigures provider_with(std::vector<double> used, bool stale = false, bool available = true) {
  ProviderFigures provider{"claude", "Claude", "C", true, available, stale, "", {}, {}};
  for (double pct : used) provider.windows.push_back({"w", "W", pct, std::nullopt, std::nullopt, std::nullopt});
  return provider;
}

// The percentage left is rounded as it is shown and then has to be below a threshold, not equal to
// it. So 90.4 used leaves 9.6, shown as 10, which is only a warning, while 90.6 leaves 9.4, shown
// as 9, which is critical. Staleness decides only when the figures themselves raise no alarm, and
// critical is tested before warning, as the case with both at 50 shows.
TEST(StatusLevels, EachBoundary) {
  const struct {
    std::vector<double> used;
    bool stale;
    bool available;
    Thresholds thresholds;
    Level expected;
  } cases[] = {
      {{70}, false, true, {30, 10}, Level::Ok},          // 30 left: not below the warning
      {{71}, false, true, {30, 10}, Level::Warning},     // 29 left
      {{90}, false, true, {30, 10}, Level::Warning},     // 10 left: not below critical
      {{91}, false, true, {30, 10}, Level::Critical},    // 9 left
      {{100}, false, true, {30, 10}, Level::Critical},   // exhausted
      {{90.4}, false, true, {30, 10}, Level::Warning},   // shows 10 %, and is what it shows
      {{90.6}, false, true, {30, 10}, Level::Critical},  // shows 9 %
      {{10, 95}, false, true, {30, 10}, Level::Critical},  // the lowest window decides
      {{50}, true, true, {30, 10}, Level::Stale},
      {{80}, true, true, {30, 10}, Level::Warning},  // low last-known figures still warn
      {{0}, false, false, {30, 10}, Level::Offline},
      {{}, false, true, {30, 10}, Level::Offline},  // available but no window at all
      {{51}, false, true, {50, 50}, Level::Critical},
      {{100}, false, true, {0, 0}, Level::Ok},  // thresholds of 0 never fire
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.used));
    EXPECT_EQ(provider_level(provider_with(c.used, c.stale, c.available), c.thresholds), c.expected);
  }
}

TEST(StatusLevels, OverallAndExitStatus) {
  // A provider that is offline does not lower the overall level as long as another has figures.
  // Someone who uses only one of them would otherwise see an alarm all the time.
  const Snapshot ok_and_offline{{provider_with({20}), provider_with({}, false, false)}};
  EXPECT_EQ(overall_level(ok_and_offline, {}), Level::Ok);
  // One stale provider is enough to mark the whole as stale, even beside a fresh one.
  EXPECT_EQ(overall_level({{provider_with({0}, true), provider_with({10})}}, {}), Level::Stale);
  EXPECT_EQ(overall_level({{provider_with({75}), provider_with({}, false, false)}}, {}), Level::Warning);
  EXPECT_EQ(overall_level({{provider_with({}, false, false)}}, {}), Level::Offline);

  const Snapshot critical{{provider_with({95}), provider_with({}, false, false)}};
  // i3blocks is told of a critical level through the exit status. The other bars get it in their
  // output, so for Waybar the same snapshot ends with 0.
  EXPECT_EQ(exit_status(options_for(Output::I3blocks), critical), kExitCriticalForI3blocks);
  EXPECT_EQ(exit_status(options_for(Output::Waybar), critical), 0);
  EXPECT_EQ(exit_status(options_for(Output::I3blocks), ok_and_offline), 0);
  // Figures were read here, but no provider has any to show, which ends with 1 just as a missing
  // server does.
  EXPECT_EQ(exit_status(options_for(Output::Table), Snapshot{{provider_with({}, false, false)}}), 1);
}

TEST(StatusFormat, DurationsAndInstants) {
  using namespace std::chrono;
  // Durations are cut off, not rounded: 1h 5m 59s shows as "1h 05m". At most two units appear, the
  // second padded to two digits so that columns keep their width. Zero and negative spans read
  // "now", and anything under a minute "<1m".
  const struct {
    seconds span;
    const char* text;
  } durations[] = {
      {-5s, "now"}, {0s, "now"}, {59s, "<1m"}, {60s, "1m"}, {hours(1) + 5min + 59s, "1h 05m"},
      {hours(23) + 59min, "23h 59m"}, {hours(24), "1d 00h"}, {hours(24 * 9 + 3), "9d 03h"},
  };
  for (const auto& d : durations) EXPECT_EQ(format_duration(d.span), d.text) << d.span.count();

  // The fraction of a second is dropped, so this equals the whole second.
  EXPECT_EQ(parse_instant("2027-01-15T08:00:00.123456Z"), kNow);
  EXPECT_EQ(parse_instant("2027-01-15T08:00:00+00:00"), kNow);
  // Only UTC is accepted, written as Z or +00:00. Another offset is refused rather than converted,
  // as are a date without a time and text after the end.
  for (const char* bad : {"", "2027-01-15", "2027-01-15T08:00:00+02:00", "2027-01-15T08:00:00Zjunk"}) {
    EXPECT_FALSE(parse_instant(bad)) << bad;
  }
}

// A watched output has to fit on one line for each snapshot. The table shrinks to the bars' short
// form behind the time of day, and i3blocks gives its full text only, without the lines for short
// text and colour.
TEST(StatusWatch, OneLinePerSnapshot) {
  const std::string raw = fixture().dump();
  const struct {
    Output output;
    std::string expected;
  } cases[] = {
      {Output::Table, "08:00:00  C 63% · X 7% · A off\n"},
      {Output::I3blocks, "Claude 63% · Codex 7% · Antigravity off\n"},
      {Output::Polybar, "C 63% · %{F#ff5c5c}X 7% %{F-}· %{F#8b949e}A off %{F-}\n"},
  };
  for (const auto& c : cases) {
    const auto options = options_for(c.output);
    EXPECT_EQ(render_line(options, figures_of(raw, options), raw, plain(), "08:00:00"), c.expected);
  }
  // A lost server still gives a line, so the last good figures do not stay on screen as if they
  // were current.
  EXPECT_EQ(render_line(options_for(Output::Table), std::nullopt, "", plain(), "08:00:03"),
            "08:00:03  C off · X off · A off\n");
}

TEST(StatusOptionsTest, ParsingAndRefusals) {
  const auto parse = [](std::vector<std::string_view> words) { return parse_status_options(words); };
  // Values may follow after "=" or as the next word; both forms are mixed here on purpose.
  const auto all = parse({"--polybar", "--provider", "codex", "--warn=40", "--critical", "5", "--watch", "--notify"});
  ASSERT_TRUE(all.options);
  EXPECT_TRUE(all.options->notify);
  EXPECT_EQ(all.options->output, Output::Polybar);
  EXPECT_EQ(all.options->provider, "codex");
  EXPECT_EQ(all.options->warn, 40);
  EXPECT_EQ(all.options->critical, 5);
  EXPECT_TRUE(all.options->watch);

  const auto defaults = parse({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->output, Output::Table);
  EXPECT_EQ(defaults.options->warn, 30);
  EXPECT_EQ(defaults.options->critical, 10);
  EXPECT_FALSE(defaults.options->provider);
  EXPECT_FALSE(defaults.options->notify);
  // Naming the same output twice is harmless; two different ones are refused below.
  EXPECT_TRUE(parse({"--json", "--json"}).options);
  // Equal thresholds are allowed, and 0 is the lower end of the range. Only a critical value above
  // the warning is refused.
  EXPECT_TRUE(parse({"--warn", "0", "--critical", "0"}).options);
  EXPECT_TRUE(parse({"--warn", "100"}).options);

  // Each text is a part that the message has to contain. A threshold has to be a whole number from
  // 0 to 100, so "-1" and "5.5" are refused as values and not taken for options. Provider names
  // are case-sensitive, and --notify needs --watch.
  const struct {
    std::vector<std::string_view> words;
    const char* says;
  } refusals[] = {
      {{"--colour"}, "unknown option \"--colour\""},
      {{"json"}, "unknown option \"json\""},
      {{"--provider", "gemini"}, "no provider \"gemini\" (one of claude, codex, antigravity)"},
      {{"--provider", "Claude"}, "no provider \"Claude\""},
      {{"--provider"}, "--provider needs one of"},
      {{"--warn", "abc"}, "--warn takes a whole number from 0 to 100, not \"abc\""},
      {{"--warn", "101"}, "not \"101\""},
      {{"--critical", "-1"}, "not \"-1\""},
      {{"--critical", "5.5"}, "not \"5.5\""},
      {{"--warn="}, "not \"\""},
      {{"--critical"}, "--critical needs a number"},
      {{"--warn", "10", "--critical", "20"}, "--critical (20) is above --warn (10)"},
      {{"--json", "--waybar"}, "choose one of"},
      {{"--watch=yes"}, "--watch takes no value"},
      {{"--notify"}, "--notify goes with --watch"},
      {{"--watch", "--notify=1"}, "--notify takes no value"},
  };
  for (const auto& r : refusals) {
    const auto parsed = parse(r.words);
    EXPECT_FALSE(parsed.options) << r.says;
    EXPECT_NE(parsed.error.find(r.says), std::string::npos) << parsed.error;
    EXPECT_TRUE(parsed.error.starts_with("quotasphere status: ")) << parsed.error;
    // The message has to stay on one line, as a bar may show it as it is.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// Events may be cut anywhere between two reads, so the parser keeps the unfinished rest for the
// next feed and returns only complete events. Comment lines, such as the keepalive, produce none.
TEST(StatusStream, EventsFromChunksAsTheyCome) {
  EventStreamParser parser;
  EXPECT_TRUE(parser.feed(": keepalive\n\ndata: {\"a\"").empty());
  // Ends the event begun in the first read, then gives a second one whose lines end in a lone CR.
  // Several data lines of one event are joined by a newline.
  EXPECT_EQ(parser.feed(": 1}\r\n\r\ndata: x\rdata: y\r\r"), (std::vector<std::string>{"{\"a\": 1}", "x\ny"}));
  // A CRLF split between two reads is one line end, not two.
  EXPECT_TRUE(parser.feed("data:z\r").empty());
  EXPECT_TRUE(parser.feed("\n").empty());
  // The blank line here ends the event begun with "data:z". Had the split CRLF counted as two line
  // ends, "z" would already have come out of the feed before. The event and id fields add nothing
  // to the result.
  EXPECT_EQ(parser.feed("event: other\nid: 3\n\n"), std::vector<std::string>{"z"});
}

}  // namespace
}  // namespace qs::status
