#pragma once
// The handlers of the command kinds built into the dispatcher, one overload
// of `run` per kind. Each validates against a thing index snapshot or the
// thing's stored events, then appends what it built in one append or one
// batch (one transaction), so a failed command leaves no part of its events
// stored, and answers JSON null, an object with fixed camelCase keys, or a
// message.
//
// Reached through handle_command; tests call them directly with snapshots of
// their own.

#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"

namespace orvane::commands {

// --- creation and renaming (thing_commands.cpp) ---
async::Task<Reply> run(CommandEnv env, cmd::AddThing c);
async::Task<Reply> run(CommandEnv env, cmd::CreateThingsCollection c);
async::Task<Reply> run(CommandEnv env, cmd::RenameThing c);
async::Task<Reply> run(CommandEnv env, cmd::CreateThingFromMessage c);
async::Task<Reply> run(CommandEnv env, cmd::AttachMessageToThing c);

// --- attributes (thing_attribute_commands.cpp) ---
async::Task<Reply> run(CommandEnv env, cmd::SetThingStatus c);
async::Task<Reply> run(CommandEnv env, cmd::SetThingDoDate c);
async::Task<Reply> run(CommandEnv env, cmd::SetThingColor c);
async::Task<Reply> run(CommandEnv env, cmd::SetThingLocation c);
async::Task<Reply> run(CommandEnv env, cmd::ClearThingLocation c);
async::Task<Reply> run(CommandEnv env, cmd::SetThingSpecial c);

// --- sibling order (thing_order_command.cpp) ---
async::Task<Reply> run(CommandEnv env, cmd::SetThingOrder c);

// --- deletion, assignees, relations (thing_link_commands.cpp) ---
async::Task<Reply> run(CommandEnv env, cmd::DeleteThing c);
async::Task<Reply> run(CommandEnv env, cmd::RestoreThing c);
async::Task<Reply> run(CommandEnv env, cmd::AddThingAssignee c);
async::Task<Reply> run(CommandEnv env, cmd::RemoveThingAssignee c);
async::Task<Reply> run(CommandEnv env, cmd::AddThingRelation c);
async::Task<Reply> run(CommandEnv env, cmd::RemoveThingRelation c);

// --- people, personas, installs, collection attention (people_commands.cpp) ---
async::Task<Reply> run(CommandEnv env, cmd::RenamePerson c);
async::Task<Reply> run(CommandEnv env, cmd::SetPersonAvatar c);
async::Task<Reply> run(CommandEnv env, cmd::CreatePersona c);
async::Task<Reply> run(CommandEnv env, cmd::RenamePersona c);
async::Task<Reply> run(CommandEnv env, cmd::RemovePersona c);
async::Task<Reply> run(CommandEnv env, cmd::ArchivePerson c);
async::Task<Reply> run(CommandEnv env, cmd::RestorePerson c);
async::Task<Reply> run(CommandEnv env, cmd::SetInstallDeviceLabel c);
// The people tree commands answer "not available" until a PeopleTree is
// part of the state.
async::Task<Reply> run(CommandEnv env, cmd::BootstrapMeIdentity c);
async::Task<Reply> run(CommandEnv env, cmd::MergePersons c);
async::Task<Reply> run(CommandEnv env, cmd::AssignInstallId c);
async::Task<Reply> run(CommandEnv env, cmd::UnassignInstall c);
async::Task<Reply> run(CommandEnv env, cmd::SplitInstallToNewPerson c);
async::Task<Reply> run(CommandEnv env, cmd::SetInstallAvatar c);
async::Task<Reply> run(CommandEnv env, cmd::SetInstallLocale c);
async::Task<Reply> run(CommandEnv env, cmd::IgnoreInstall c);
async::Task<Reply> run(CommandEnv env, cmd::RestoreInstall c);
async::Task<Reply> run(CommandEnv env, cmd::MarkWelcomeFirstRunSeen c);
async::Task<Reply> run(CommandEnv env, cmd::SetThingsCollectionAttention c);

// Puts an install under a new named person `name` (already trimmed), taking
// it from the person that holds it now: PersonCreated, then InstallUnassigned
// when a named person held it, then InstallIdAssigned, appended as one
// batch. Fails with "This
// device must stay under your Me identity" for this device's install while
// the Me person holds it. Needs `state->people_tree`.
async::Task<Result<void>> promote_install_to_named_person(CommandEnv env, std::string install_id, std::string name);

// --- definitions of a Things collection (definition_commands.cpp); both
// answer "not available in this build" without a registry client ---
// Enabling first resolves the definition through the registry client (its
// message fails the command); disabling needs no resolution. Appends
// ThingsCollectionDefinitionAvailabilitySet; the collection is not looked up.
async::Task<Reply> run(CommandEnv env, cmd::SetThingsCollectionDefinitionAvailability c);
// Records the dismissal in the definition cache (again is no error); SQLite's
// text on failure. Appends nothing.
async::Task<Reply> run(CommandEnv env, cmd::DismissDefinitionUpgrade c);

// --- projection maintenance (handle_command.cpp) ---
async::Task<Reply> run(CommandEnv env, cmd::RebuildProjection c);

// The definition package of plain text things, created on the governed road.
inline constexpr std::string_view kTextThingDefinition = "@orvane/text-thing@1.0.0";

}  // namespace orvane::commands
