#include "tui/usage/prices.h"

#include <cmath>

#include "tui-core/check.h"
#include "tui-core/json/json.h"

extern "C" const char vesk_prices_text_begin[];
extern "C" const char vesk_prices_text_end[];

namespace vesk_usage {
namespace {

using vesk_tui_core::fail;
using vesk_tui_core::Json;

struct PriceField {
  std::string_view name;
  std::optional<double> ModelPrices::*member;
};

constexpr PriceField PRICE_FIELDS[] = {
    {"input", &ModelPrices::input},
    {"output", &ModelPrices::output},
    {"cache_read", &ModelPrices::cache_read},
    {"cache_write_5m", &ModelPrices::cache_write_5m},
    {"cache_write_1h", &ModelPrices::cache_write_1h},
};

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

double number_of(const Json& value) {
  if (value.kind() == vesk_tui_core::JsonKind::Unsigned) return static_cast<double>(value.as_unsigned());
  if (value.kind() == vesk_tui_core::JsonKind::Negative) return static_cast<double>(value.as_negative());
  return value.as_float();
}

vesk_tui_core::Result<ModelPrices> read_model(std::string_view model, const Json& row) {
  if (!row.is_object()) return fail("model " + std::string(model) + ": not an object");
  ModelPrices prices;
  for (const auto& member : row.members()) {
    const PriceField* field = nullptr;
    for (const PriceField& f : PRICE_FIELDS)
      if (f.name == member.key()) field = &f;
    const std::string where = "model " + std::string(model) + ", " + std::string(member.key());
    if (field == nullptr) return fail(where + ": not a kind of token");
    if (!member.value.is_number()) return fail(where + ": not a number");
    const double price = number_of(member.value);
    if (!std::isfinite(price) || price < 0) return fail(where + ": not a price");
    prices.*field->member = price;
  }
  return prices;
}

// A trailing "-YYYYMMDD" or "[...]" taken off, when there is one.
std::optional<std::string_view> without_suffix(std::string_view model) {
  if (!model.empty() && model.back() == ']') {
    if (auto open = model.rfind('['); open != std::string_view::npos && open > 0) return model.substr(0, open);
  }
  if (model.size() > 9 && model[model.size() - 9] == '-' &&
      model.find_first_not_of("0123456789", model.size() - 8) == std::string_view::npos)
    return model.substr(0, model.size() - 9);
  return std::nullopt;
}

}  // namespace

vesk_tui_core::Result<PriceTable> parse_price_table(std::string_view text) {
  auto document = vesk_tui_core::read_json(text);
  if (!document) return fail(document.error());
  const Json& root = document->root();
  if (!root.is_object()) return fail("not a JSON object");
  PriceTable table;
  auto date = vesk_tui_core::json_string_at(root, {"date"});
  if (!date || !is_date(*date)) return fail("date: not YYYY-MM-DD");
  table.date = *date;
  const Json* models = vesk_tui_core::json_member(root, "models");
  if (models == nullptr || !models->is_object()) return fail("models: not an object");
  for (const auto& member : models->members()) {
    auto prices = read_model(member.key(), member.value);
    if (!prices) return fail(prices.error());
    table.models.insert_or_assign(std::string(member.key()), *prices);
  }
  return table;
}

const PriceTable& shipped_prices() {
  static const PriceTable table = [] {
    auto parsed = parse_price_table(std::string_view(vesk_prices_text_begin, vesk_prices_text_end));
    VESK_CHECK(parsed.has_value(), "the price table built into the program does not read");
    return *parsed;
  }();
  return table;
}

PriceTable override_prices(PriceTable base, const PriceTable& user) {
  for (const auto& [model, prices] : user.models) base.models.insert_or_assign(model, prices);
  if (!user.models.empty()) base.override_date = user.date;
  return base;
}

const ModelPrices* find_prices(const PriceTable& table, std::string_view model) {
  for (std::optional<std::string_view> name = model; name; name = without_suffix(*name))
    if (auto found = table.models.find(*name); found != table.models.end()) return &found->second;
  return nullptr;
}

std::optional<double> cost_usd(const ModelPrices& prices, const TokenCounts& tokens) {
  const std::pair<std::uint64_t, const std::optional<double>*> parts[] = {
      {tokens.input, &prices.input},
      {tokens.output, &prices.output},
      {tokens.cache_read, &prices.cache_read},
      {tokens.cache_write_5m, &prices.cache_write_5m},
      {tokens.cache_write_1h, &prices.cache_write_1h},
  };
  double sum = 0;
  for (const auto& [count, price] : parts) {
    if (count == 0) continue;
    if (!price->has_value()) return std::nullopt;
    sum += static_cast<double>(count) * **price;
  }
  return sum / 1'000'000.0;
}

}  // namespace vesk_usage
