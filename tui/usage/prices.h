#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui/usage/model_call.h"

// List prices per model, in US dollars per million tokens, each kind of token priced on its own:
// the table shipped with the program, overridden model by model by the user's own.
namespace vesk_usage {

// A kind of token without a price has none here: a call that used it has no cost.
struct ModelPrices {
  std::optional<double> input, output, cache_read, cache_write_5m, cache_write_1h;
};

struct PriceTable {
  std::string date;           // of the list prices: "YYYY-MM-DD"
  std::string override_date;  // of the user's table, when one replaced any model
  std::map<std::string, ModelPrices, std::less<>> models;
};

// Reads {"date": "YYYY-MM-DD", "models": {"MODEL": {"input": N, "output": N, "cache_read": N,
// "cache_write_5m": N, "cache_write_1h": N}}}. Fails, saying where, on another shape, a date of
// another form, or a price that is not a finite number of zero or more.
vesk_tui_core::Result<PriceTable> parse_price_table(std::string_view text);

// The table shipped inside the program (prices.json, installed beside it for reading).
const PriceTable& shipped_prices();

// `base` with each model `user` names replaced by the user's prices for it.
PriceTable override_prices(PriceTable base, const PriceTable& user);

// The prices of `model`: its own row, else the row of its name without a trailing date
// ("-20251101") or context mark ("[1m]"). Never a row of another model: there is no catch-all.
const ModelPrices* find_prices(const PriceTable& table, std::string_view model);

// Sum over kinds of tokens × price / 1,000,000; nothing when a kind the counts use has no price.
std::optional<double> cost_usd(const ModelPrices& prices, const TokenCounts& tokens);

}  // namespace vesk_usage
