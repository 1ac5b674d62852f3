/*
 * Builds structured resource errors, holds them to the catalog and carries them inside general
 * Error values. Construction runs through make(), which tests the code against a fixed list, then
 * passes details and flag to catalog_error_contract_matches(), and only then calls the private
 * constructor; invalid_id() fills a details document and ends in make() too. to_error() stores a
 * finished error as the detail of an Error, and resource_error_of() gets it back by its dynamic
 * type.
 */
#include "tui-core/resource/resource_error.h"

#include <algorithm>
#include <array>
#include <memory>

#include "tui-core/check.h"
#include "tui-core/error.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"
#include "tui-core/resource/scope.h"
#include "tui-core/text.h"

namespace vesk_tui_core::resource {
namespace {

// Part of the program, independent of the catalog: an unlisted code stops before the catalog is
// consulted (or even loaded).
constexpr std::array<std::string_view, 18> RESOURCE_ERROR_CODES = {
    "confirmation.required", "creation.conflict",     "cursor.gap",
    "cursor.invalid",        "idempotency.conflict",  "local.io",
    "mutation.indeterminate", "operation.failed",     "operation.unsupported",
    "resource.not_found",    "revision.conflict",     "selector.ambiguous",
    "selector.invalid",      "selector.not_found",    "selector.wrong_parent",
    "terminal.closed",       "transport.closed",      "validation.invalid"};

}  // namespace

ResourceError ResourceError::make(std::string_view code, std::string message, JsonDocument details, bool retryable) {
  std::string owned_code(code);
  if (std::find(RESOURCE_ERROR_CODES.begin(), RESOURCE_ERROR_CODES.end(), code) == RESOURCE_ERROR_CODES.end()) {
    check_fail("resource error code " + debug_text(owned_code) + " is absent from spec/resource-operations-v2.json");
  }
  // The failure text prints the details, so this check has to run before they are moved into the
  // result below.
  if (!catalog_error_contract_matches(owned_code, details.root(), retryable)) {
    check_fail("resource error " + debug_text(owned_code) +
               " violates its catalog details or retryable contract: " + to_compact(details.root()));
  }
  return ResourceError(std::move(owned_code), std::move(message), std::move(details), retryable);
}

ResourceError ResourceError::invalid_id(std::string_view type_name, std::string_view value) {
  // A type name without a scope stops the process in this call, before any details exist;
  // "TerminalPublicId" gives "terminal".
  const std::string_view scope = canonical_resource_scope(type_name);
  std::string type(type_name);
  JsonDocument details;
  JsonArena& arena = details.arena();
  // Bound to the document's root by reference, so the sets below fill the document that is moved
  // into make().
  Json& object = details.root() = arena.object();
  object.set(arena, "reason", arena.string("invalid " + type + " resource identity"));
  object.set(arena, "scope", arena.string(scope));
  object.set(arena, "selector", arena.string(value));
  return make("selector.invalid", "invalid " + type + " " + debug_text(value), std::move(details), false);
}

std::string ResourceError::diagnostic() const {
  return "ResourceError { code: " + debug_text(code_) + ", message: " + debug_text(message_) +
         ", details: " + to_compact(details_.root()) + ", retryable: " + (retryable_ ? "true" : "false") + " }";
}

bool catalog_error_contract_matches(std::string_view code, const Json& details, bool retryable) {
  const Json* contract = CATALOG.error_contract(code);
  // An unknown code is an ordinary false here; make() is what turns a mismatch into a stop.
  if (contract == nullptr || !contract->is_object()) return false;
  const Json* flag = json_member(*contract, "retryable");
  if (flag == nullptr || !flag->is_boolean() || flag->as_boolean() != retryable) return false;
  const Json* type = json_member(*contract, "details");
  if (type == nullptr) return false;
  return catalog_value_matches(details, *type);
}

namespace {

struct ResourceErrorDetail final : ErrorDetail {
  explicit ResourceErrorDetail(ResourceError e) : error(std::move(e)) {}
  ResourceError error;
};

}  // namespace

Error to_error(ResourceError error) {
  // Copied first, because the next line moves `error` away and the evaluation order of call
  // arguments is unspecified.
  std::string message = error.message();
  return Error::with_detail(std::move(message), std::make_shared<const ResourceErrorDetail>(std::move(error)));
}

const ResourceError* resource_error_of(const Error& error) {
  // The cast gives null both for an absent detail and for one of another type. A non-null result
  // points into the detail, so it must not outlive it.
  const auto* detail = dynamic_cast<const ResourceErrorDetail*>(error.detail());
  return detail != nullptr ? &detail->error : nullptr;
}

}  // namespace vesk_tui_core::resource
