#include "tui-core/resource/error_catalog/catalog.h"

#include <atomic>

#include "tui-core/check.h"

// The document's bytes, placed in the library by the assembled blob (see CMakeLists.txt).
extern "C" const char vesk_catalog_text_begin[];
extern "C" const char vesk_catalog_text_end[];

namespace vesk_tui_core::resource {
namespace {

std::atomic<std::size_t> parse_count{0};

}  // namespace

std::string_view catalog_text() {
  return std::string_view(vesk_catalog_text_begin,
                          static_cast<std::size_t>(vesk_catalog_text_end - vesk_catalog_text_begin));
}

std::size_t catalog_parse_count() { return parse_count.load(); }

JsonDocument parse_catalog(std::string_view text) {
  Result<JsonDocument> parsed = read_json(text);
  if (!parsed) check_fail("checked-in resource operation catalog: " + parsed.error().message());
  // Read by every thread from now on: nothing may be decoded lazily later.
  parsed->decode_strings();
  return std::move(*parsed);
}

const Json& Catalog::get() const {
  // A function-local static is initialised exactly once even under concurrent first use. Never
  // freed, so no exit-time destructor can pull it from under a thread still reading it.
  static const JsonDocument* const document = [] {
    parse_count.fetch_add(1);
    return new JsonDocument(parse_catalog(catalog_text()));
  }();
  return document->root();
}

const Json* Catalog::error_contract(std::string_view code) const {
  const Json* errors = json_member(get(), "errors");
  return errors == nullptr ? nullptr : json_member(*errors, code);
}

const Json* Catalog::type(std::string_view name) const {
  const Json* types = json_member(get(), "types");
  return types == nullptr ? nullptr : json_member(*types, name);
}

}  // namespace vesk_tui_core::resource
