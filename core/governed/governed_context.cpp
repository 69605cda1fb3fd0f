#include "core/governed/governed_context.hpp"

#include <fmt/format.h>

namespace orvane::governed {

namespace dk = definition_kernel;

GovernedThingContext build_context(GovernedThing thing, ResolvedPtr definition, const FieldOverlay* overlay) {
  const GovernedFields effective = overlay ? merge_field_overlay(thing.fields, *overlay) : thing.fields;
  const GovernedFields stripped = strip_system_fields(effective);
  const auto progress = progress_from_fields(effective);
  const auto bindings = role_bindings_from_fields(effective);
  const auto claims = claims_from_fields(effective);
  GovernedThingContext ctx;
  ctx.form = dk::derive_next_form_with_roles(*definition, stripped, progress ? &*progress : nullptr, bindings, &claims);
  // Validation sees the system fields too, as they are stored.
  ctx.validation = dk::validate_thing(effective, *definition);
  ctx.thing = std::move(thing);
  ctx.definition = std::move(definition);
  return ctx;
}

async::Task<Result<ResolvedThing>> resolve_governed_thing(std::shared_ptr<const Definitions> definitions,
                                                          GovernedState state, std::string thing_id) {
  const GovernedThing* found = state.get(thing_id);
  if (found == nullptr) co_return fail(fmt::format("Governed Thing '{}' not found", thing_id));
  GovernedThing thing = *found;
  auto ref = thing.definition_ref();
  if (!ref) co_return fail(fmt::format("Thing '{}' has no pinned definition", thing_id));
  auto resolve = definitions->ensure_resolved(std::move(*ref));
  auto resolved = co_await std::move(resolve);
  if (!resolved) co_return fail(std::move(resolved.error()));
  co_return ResolvedThing{std::move(thing), std::move(*resolved)};
}

async::Task<Result<GovernedThingContext>> reconstruct_context_with_overlay(
    std::shared_ptr<const Definitions> definitions, GovernedState state, std::string thing_id,
    std::optional<FieldOverlay> overlay) {
  auto task = resolve_governed_thing(std::move(definitions), std::move(state), std::move(thing_id));
  auto found = co_await std::move(task);
  if (!found) co_return fail(std::move(found.error()));
  co_return build_context(std::move(found->thing), std::move(found->definition), overlay ? &*overlay : nullptr);
}

async::Task<Result<GovernedThingContext>> reconstruct_context(std::shared_ptr<const Definitions> definitions,
                                                              GovernedState state, std::string thing_id) {
  auto task =
      reconstruct_context_with_overlay(std::move(definitions), std::move(state), std::move(thing_id), std::nullopt);
  co_return co_await std::move(task);
}

async::Task<Result<std::pair<ResolvedPtr, dk::FormSpec>>> derive_definition_form(
    std::shared_ptr<const Definitions> definitions, std::string definition_ref, std::optional<FieldOverlay> overlay) {
  auto resolve = definitions->ensure_resolved(std::move(definition_ref));
  auto resolved = co_await std::move(resolve);
  if (!resolved) co_return fail(std::move(resolved.error()));
  const GovernedFields values = overlay ? merge_field_overlay(GovernedFields{}, *overlay) : GovernedFields{};
  const auto bindings = role_bindings_from_fields(values);
  const auto claims = claims_from_fields(values);
  dk::FormSpec form =
      dk::derive_next_form_with_roles(**resolved, strip_system_fields(values), nullptr, bindings, &claims);
  co_return std::pair<ResolvedPtr, dk::FormSpec>(std::move(*resolved), std::move(form));
}

}  // namespace orvane::governed
