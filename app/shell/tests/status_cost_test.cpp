/*
 * Checks the cost report from the server's JSON answer to the text a user sees. One sample answer
 * is read by read_cost and then printed as the full table or as one more line in Waybar's tooltip;
 * amounts and token counts are also checked on their own. Answers of the wrong shape give no
 * report, and without a report the Waybar line stays as it was. The last test covers which options
 * --cost may be combined with.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "status/status_cost.hpp"

namespace qs::status {
namespace {

// The server's answer for two days: two priced models, one without a price, a model id with a
// terminal escape in it, and the scan of Claude's logs under way.
constexpr std::string_view kAnswer = R"({
  "rows": [
    {"date": "2027-01-03", "provider": "claude", "account": "claude", "model": "claude-opus-4-5", "input_tokens": 50,
     "output_tokens": 500, "cache_write_tokens": 200, "cache_read_tokens": 2000, "usd": 0.015},
    {"date": "2027-01-04", "provider": "claude", "account": "claude", "model": "claude-opus-4-5", "input_tokens": 1000,
     "output_tokens": 0, "cache_write_tokens": 0, "cache_read_tokens": 0, "usd": 0.005},
    {"date": "2027-01-04", "provider": "codex", "account": "codex", "model": "gpt-5-codex", "input_tokens": 1800,
     "output_tokens": 150, "cache_write_tokens": 0, "cache_read_tokens": 1200, "usd": 0.0039},
    {"date": "2027-01-04", "provider": "claude", "account": "claude:work", "model": "x\u001b[31m", "input_tokens": 7,
     "output_tokens": 3, "cache_write_tokens": 0, "cache_read_tokens": 0, "usd": null}],
  "totals": {"today": {"usd": 0.0089, "tokens": 4160, "unpriced_tokens": 10},
             "week": {"usd": 1234.5, "tokens": 25000000, "unpriced_tokens": 0},
             "month": {"usd": 0, "tokens": 0, "unpriced_tokens": 0}},
  "unpriced_models": ["x\u001b[31m"],
  "scan": {"done": false, "progress": 0.2, "reading": "claude",
           "providers": {"claude": {"done": false, "progress": 0.4}, "codex": {"done": false, "progress": 0}}},
  "prices": {"written": "2027-01-04", "override": null, "problems": []}})";

// Rows are summed by model over all dates and all four token kinds. For claude-opus-4-5 that is
// 2750 + 1000 = 3750 tokens, shown as 3.8 k, and 0.015 + 0.005 = $0.02. The model without a price
// shows its tokens only and comes last. The 40 % is the progress of the provider being read, 0.4,
// not the scan's overall 0.2, and the escape in the model id is printed as visible text.
TEST(StatusCost, TheTableSumsEachModelOverTheDays) {
  const auto report = read_cost(kAnswer);
  ASSERT_TRUE(report);
  EXPECT_EQ(format_cost_table(*report),
            "What the tokens in the logs would cost at list prices (of 2027-01-04), not what a subscription costs\n"
            "Today    <$0.01 + 10 tokens\n"
            "7 days   $1234.50\n"
            "30 days  $0\n"
            "\n"
            "The last 30 days by model:\n"
            "  claude  claude-opus-4-5  $0.02     3.8 k tokens\n"
            "  codex   gpt-5-codex      <$0.01    3.1 k tokens\n"
            "  claude  x\\x1b[31m        no price  10 tokens\n"
            "\n"
            "1 model has no price: x\\x1b[31m\n"
            "\n"
            "Reading Claude Code's logs: 40 %\n");
  // No report comes from empty text, from JSON that is no object, from rows that are no list, or
  // from an answer without rows.
  for (const std::string_view broken : {"", "[]", R"({"rows": 3, "totals": {}})", R"({"totals": {}})"}) {
    EXPECT_FALSE(read_cost(broken)) << broken;
  }
}

// An amount above zero but under a cent shows as "<$0.01", so it is not mistaken for nothing,
// which is "$0". Token counts change unit at a thousand, a million and a thousand million; the
// last case does not fit in 32 bits.
TEST(StatusCost, AmountsAndTokens) {
  const std::pair<std::string, std::string> cases[] = {
      {usd_text(0), "$0"}, {usd_text(0.004), "<$0.01"}, {usd_text(12.345), "$12.35"},
      {tokens_text(999), "999 tokens"}, {tokens_text(1500), "1.5 k tokens"}, {tokens_text(25'000'000), "25 M tokens"},
      {tokens_text(3'200'000'000), "3.2 G tokens"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

// The cost becomes one more line of the tooltip, and the bar's text stays the same. The sample's
// day has 4160 tokens, shown as 4.2 k; 10 of them have no price and are named beside the amount.
TEST(StatusCost, TheWaybarTooltipGainsTodaysTotal) {
  const std::string line = R"({"text":"C 62%","tooltip":"Claude 5-hour: 62% left","class":"ok"})";
  const auto report = read_cost(kAnswer);
  const auto shown = nlohmann::json::parse(with_today_cost(line, report));
  EXPECT_EQ(shown["tooltip"], "Claude 5-hour: 62% left\nCost today at list prices: <$0.01 + 10 tokens (4.2 k tokens)");
  EXPECT_EQ(shown["text"], "C 62%");
  // Without a report the line has to come back byte for byte, not parsed and written again.
  EXPECT_EQ(with_today_cost(line, std::nullopt), line);
  // A demo or replay server reads no logs: its empty answer adds nothing.
  const auto none = read_cost(R"({"rows": [], "totals": {}, "scan": {"done": true, "progress": 1, "providers": {}}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(with_today_cost(line, none), line);

  // All 5000 tokens are without a price, so an amount of $0 would mislead. The line leaves it out
  // and gives the tokens alone.
  CostReport tokens_only;
  tokens_only.today = {0, 5000, 5000};
  EXPECT_EQ(today_cost_line(tokens_only.today), "Cost today at list prices: 5.0 k tokens");
}

// --cost is accepted alone or with --json, in either order. Another output, --watch or --provider
// is refused, and so is a value given with "=".
TEST(StatusCost, TheOptionGoesAloneOrWithJson) {
  const auto parse = [](std::vector<std::string_view> words) { return parse_status_options(words); };
  for (const auto& words : {std::vector<std::string_view>{"--cost"}, {"--json", "--cost"}, {"--cost", "--json"}}) {
    const auto parsed = parse(words);
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(parsed.options->cost);
  }
  EXPECT_FALSE(parse({}).options->cost);
  for (const auto& words : {std::vector<std::string_view>{"--cost", "--waybar"}, {"--watch", "--cost"},
                            {"--cost", "--provider", "claude"}}) {
    EXPECT_EQ(parse(words).error, "quotasphere status: --cost goes alone or with --json");
  }
  EXPECT_EQ(parse({"--cost=yes"}).error, "quotasphere status: --cost takes no value");
}

}  // namespace
}  // namespace qs::status
