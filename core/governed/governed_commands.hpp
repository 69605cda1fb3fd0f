#pragma once
// The command bodies of the governed-thing commands: CreateGovernedThing,
// AdoptLegacyTextThing, and the two field previews SetThingFieldValue and
// ClearThingFieldValue, which validate one field edit on top of the form's
// other staged edits and store nothing.
//
// Answers: {"thingId"} for the first two; SetFieldResultDto for the
// previews, holding only the violations of the edited field ("accepted"
// unless one of them has level shape or invariant).

#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"
#include "core/governed/governed_creation.hpp"

namespace orvane::governed {

async::Task<commands::Reply> run_create_governed_thing(commands::CommandEnv env, GovernedDeps deps,
                                                       cmd::CreateGovernedThing c);
async::Task<commands::Reply> run_adopt_legacy_text_thing(commands::CommandEnv env, GovernedDeps deps,
                                                         cmd::AdoptLegacyTextThing c);
// Errors before anything is read: "Lifecycle state (@state) is a legacy
// system field and cannot be patched", "Form progress is system-managed and
// cannot be patched directly", "Role bindings and FormBox claims use
// dedicated commands", "invalid JSON value: {}", then the staged patches'
// refusals.
async::Task<commands::Reply> run_set_thing_field_value(GovernedDeps deps, cmd::SetThingFieldValue c);
// As above with "Lifecycle state cannot be cleared directly; it is a legacy
// system field" and "Form progress is system-managed and cannot be cleared
// directly"; the field is cleared in the preview.
async::Task<commands::Reply> run_clear_thing_field_value(GovernedDeps deps, cmd::ClearThingFieldValue c);

}  // namespace orvane::governed
