#include "core/governed/form_records.hpp"

#include <algorithm>
#include <array>

#include "core/governed/governed_field_ops.hpp"

namespace orvane::governed {
namespace {

namespace dk = definition_kernel;
using json::Tree;

Tree opt_text(const std::optional<std::string>& v) { return v ? Tree(*v) : Tree(nullptr); }

Tree string_array(const std::vector<std::string>& values) {
  Tree out = Tree::array();
  for (const auto& v : values) out.push_back(v);
  return out;
}

template <class T, class F>
Tree map_array(const std::vector<T>& items, F&& fn) {
  Tree out = Tree::array();
  for (const auto& item : items) out.push_back(fn(item));
  return out;
}

Tree choice_option_dto(const dk::ChoiceOption& o) { return Tree{{"label", o.label}, {"to", o.to}}; }

bool has_capability(const dk::ThingTypeVersion& type, std::string_view name) {
  return dk::has_capability_named(type.capabilities, name);
}

}  // namespace

Tree capability_dto(const dk::Capability& capability) {
  Tree out = Tree::object();
  out["capability"] = capability.capability;
  for (const auto& [key, value] : capability.params) out[key] = value;
  return out;
}

Tree field_rule_dto(const dk::Rule& rule) {
  Tree out = Tree::object();
  out["rule"] = rule.rule;
  out["level"] = std::string(violation_level_text(rule.level));
  if (rule.path) out["path"] = *rule.path;
  if (rule.value) out["value"] = *rule.value;
  if (rule.exclusive) out["exclusive"] = *rule.exclusive;
  if (rule.min) out["min"] = *rule.min;
  if (rule.max) out["max"] = *rule.max;
  if (rule.pattern) out["pattern"] = *rule.pattern;
  if (rule.options) out["options"] = Tree(*rule.options);
  if (rule.definition) out["definition"] = *rule.definition;
  return out;
}

Tree resolved_field_dto(const dk::ResolvedField& field) {
  static constexpr std::array<std::string_view, 7> kShownRules = {
      "length", "one-of", "minimum", "maximum", "pattern", "required", "reference-conforms-to"};
  Tree out = Tree::object();
  out["fieldId"] = field.field_id;
  out["label"] = opt_text(field.label);
  out["help"] = opt_text(field.help);
  out["profileId"] = opt_text(field.profile_id);
  out["shape"] = dk::write_shape(field.shape);
  const auto one_of =
      std::find_if(field.rules.begin(), field.rules.end(), [](const dk::Rule& r) { return r.rule == "one-of"; });
  out["options"] = one_of != field.rules.end() && one_of->options ? Tree(*one_of->options) : Tree(nullptr);
  out["required"] =
      std::any_of(field.rules.begin(), field.rules.end(), [](const dk::Rule& r) { return r.rule == "required"; });
  Tree rules = Tree::array();
  for (const auto& r : field.rules) {
    if (std::find(kShownRules.begin(), kShownRules.end(), r.rule) != kShownRules.end())
      rules.push_back(field_rule_dto(r));
  }
  out["fieldRules"] = std::move(rules);
  out["capabilities"] = map_array(field.capabilities, capability_dto);
  return out;
}

Tree form_layout_item_dto(const dk::FormLayoutItem& item) {
  Tree out = Tree::object();
  out["kind"] = std::string(item.kind_tag());
  if (const auto* f = std::get_if<dk::FormLayoutItem::Field>(&item.item)) {
    out["field"] = resolved_field_dto(f->field);
  } else if (const auto* d = std::get_if<dk::FormLayoutItem::DisplayField>(&item.item)) {
    out["field"] = resolved_field_dto(d->field);
  } else if (const auto* c = std::get_if<dk::FormLayoutItem::CreateAffordance>(&item.item)) {
    out["id"] = c->id;
    out["label"] = opt_text(c->label);
  }
  return out;
}

Tree form_decision_dto(const dk::FormDecision& decision) {
  Tree out = Tree::object();
  out["blocking"] = violations_to_dtos(decision.blocking);
  out["id"] = decision.id;
  out["label"] = decision.label;
  out["fromFormBox"] = decision.from_form_box;
  out["advances"] = decision.advances;
  out["advanceTo"] = string_array(decision.advance_to);
  out["enabled"] = decision.blocking.empty();
  return out;
}

Tree active_form_box_dto(const dk::ActiveFormBox& box) {
  Tree out = Tree::object();
  out["id"] = box.id;
  out["label"] = opt_text(box.label);
  out["role"] = opt_text(box.role);
  out["publish"] = box.publish;
  out["unpublish"] = box.unpublish;
  out["fields"] = map_array(box.fields, resolved_field_dto);
  out["layout"] = map_array(box.layout, form_layout_item_dto);
  out["alwaysOptions"] = map_array(box.always_options, choice_option_dto);
  out["choiceOptions"] = map_array(box.choice_options, choice_option_dto);
  out["canContinueWithoutChoice"] = box.can_continue_without_choice;
  out["chooseMin"] = box.choose_min;
  out["chooseMax"] = box.choose_max;
  out["alwaysOutCount"] = box.always_out_count;
  out["outCount"] = box.out_count;
  out["assignment"] = Tree{{"allocatedInstallIds", string_array(box.assignment.allocated_install_ids)},
                           {"offeredInstallIds", string_array(box.assignment.offered_install_ids)},
                           {"role", opt_text(box.assignment.role)},
                           {"strategyId", box.assignment.strategy_id}};
  out["decisions"] = map_array(box.decisions, form_decision_dto);
  if (!box.prefill_seeds.empty()) out["prefillSeeds"] = Tree(box.prefill_seeds);
  return out;
}

Tree form_spec_dto(std::string thing_id, const dk::FormSpec& form) {
  Tree out = Tree::object();
  out["thingId"] = std::move(thing_id);
  out["flowGuideId"] = form.flow_guide_id;
  out["flowGuideLabel"] = opt_text(form.flow_guide_label);
  out["collectLabel"] = opt_text(form.collect_label);
  out["layout"] = map_array(form.layout, form_layout_item_dto);
  out["fields"] = map_array(form.fields, resolved_field_dto);
  out["decideLabel"] = opt_text(form.decide_label);
  out["decisions"] = map_array(form.decisions, form_decision_dto);
  out["activeBoxes"] = map_array(form.active_boxes, active_form_box_dto);
  Tree progress = Tree::object();
  for (const auto& [id, status] : form.form_progress) progress[id] = std::string(dk::form_box_status_tag(status));
  out["formProgress"] = std::move(progress);
  Tree labels = Tree::object();
  for (const auto& [id, label] : form.form_box_labels) labels[id] = label;
  out["formBoxLabels"] = std::move(labels);
  out["runCompleted"] = form.run_completed;
  return out;
}

Tree resolved_definition_dto(const dk::ResolvedDefinition& definition, std::string_view trust) {
  Tree out = Tree::object();
  out["id"] = definition.id;
  out["label"] = opt_text(definition.label);
  out["trust"] = std::string(trust);
  out["fields"] = map_array(definition.fields, resolved_field_dto);
  out["capabilities"] = map_array(definition.capabilities, capability_dto);
  out["flowGuides"] = map_array(definition.flow_guides, [](const dk::FlowGuide& g) {
    Tree guide = Tree::object();
    guide["id"] = g.id;
    guide["label"] = opt_text(g.label);
    guide["roles"] = string_array(g.roles);
    if (!g.incompatibleRoles.empty()) {
      guide["incompatibleRoles"] = map_array(g.incompatibleRoles, [](const dk::RoleIncompatibility& r) {
        return Tree{{"a", r.a}, {"b", r.b}};
      });
    }
    return guide;
  });
  return out;
}

Tree lifecycle_stage_dto(const dk::LifecycleStage& stage) {
  return Tree{{"boxId", stage.box_id},
              {"guideId", stage.guide_id},
              {"kind", stage.kind == dk::LifecycleStage::Kind::Terminal ? "terminal" : "active"},
              {"label", stage.label}};
}

Tree governed_thing_dto(const GovernedThing& thing, std::string_view label, const dk::ValidationReport& report,
                        const std::optional<dk::LifecycleStage>& stage) {
  Tree out = Tree::object();
  out["thingId"] = thing.thing_id;
  out["label"] = std::string(label);
  out["definitionId"] = opt_text(thing.definition_id);
  out["version"] = opt_text(thing.version);
  out["fields"] = Tree(thing.fields);
  out["relations"] = map_array(thing.relations, [](const Relation& r) {
    return Tree{{"relationId", r.relation_id}, {"targetThingId", r.target_thing_id}};
  });
  out["revision"] = thing.revision;
  out["violations"] = violations_to_dtos(report.violations);
  out["blocksStorage"] = report.blocks_storage();
  out["blocksTransition"] = report.blocks_transition();
  if (stage) out["lifecycleStage"] = lifecycle_stage_dto(*stage);
  return out;
}

Tree lifecycle_stage_row_dto(std::string_view thing_id, std::string_view label,
                             const std::optional<std::string>& definition_ref, const dk::LifecycleStage& stage) {
  return Tree{{"definitionId", opt_text(definition_ref)},
              {"label", std::string(label)},
              {"lifecycleStage", lifecycle_stage_dto(stage)},
              {"thingId", std::string(thing_id)}};
}

Tree set_field_result_dto(std::string_view thing_id, std::string_view field_id, Tree violations, bool accepted) {
  return Tree{{"accepted", accepted},
              {"fieldId", std::string(field_id)},
              {"thingId", std::string(thing_id)},
              {"violations", std::move(violations)}};
}

bool is_unit_thing_type(const dk::ThingTypeVersion& type) { return has_capability(type, "collection-unit"); }
bool is_process_thing_type(const dk::ThingTypeVersion& type) { return has_capability(type, "process"); }
bool is_relationship_thing_type(const dk::ThingTypeVersion& type) { return has_capability(type, "relationship"); }
bool is_inventoriable_thing_type(const dk::ThingTypeVersion& type) { return has_capability(type, "collection-stock"); }

}  // namespace orvane::governed
