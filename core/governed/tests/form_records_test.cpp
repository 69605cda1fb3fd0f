// The JSON form of the form, definition and governed-thing records.

#include "core/governed/form_records.hpp"

#include <gtest/gtest.h>

namespace orvane::governed {
namespace {

namespace dk = definition_kernel;
using json::Tree;

dk::Rule rule(std::string name, dk::EnforcementLevel level = dk::EnforcementLevel::Invariant) {
  dk::Rule r;
  r.rule = std::move(name);
  r.level = level;
  return r;
}

dk::ResolvedField field_with(std::vector<dk::Rule> rules) {
  dk::ResolvedField f;
  f.field_id = "f";
  f.shape.kind = dk::Shape::Kind::String;
  f.rules = std::move(rules);
  return f;
}

TEST(ResolvedFieldDto, OptionsRequiredAndShownRules) {
  dk::Rule first_one_of = rule("one-of");
  dk::Rule second_one_of = rule("one-of");
  second_one_of.options = std::vector<Tree>{"a", "b"};
  Tree t = resolved_field_dto(field_with({first_one_of, second_one_of}));
  EXPECT_TRUE(t["options"].is_null());  // only the first "one-of" counts
  EXPECT_EQ(t.size(), 9u);
  EXPECT_EQ(t["shape"], Tree::parse(R"({"kind":"string"})"));

  t = resolved_field_dto(field_with({rule("required", dk::EnforcementLevel::Warning)}));
  EXPECT_TRUE(t["required"].get<bool>());
  ASSERT_EQ(t["fieldRules"].size(), 1u);
  EXPECT_EQ(t["fieldRules"][0], Tree::parse(R"({"level":"warning","rule":"required"})"));

  t = resolved_field_dto(
      field_with({rule("Required"), rule(" required"), rule("balances-with"), rule("record-field-required")}));
  EXPECT_FALSE(t["required"].get<bool>());
  EXPECT_TRUE(t["fieldRules"].empty());
  EXPECT_TRUE(t["label"].is_null());
  EXPECT_TRUE(t["help"].is_null());
  EXPECT_TRUE(t["profileId"].is_null());
}

TEST(FieldRuleDto, PresentPartsOnly) {
  dk::Rule r = rule("pattern", dk::EnforcementLevel::WorkflowGuard);
  EXPECT_EQ(json::write_tree(field_rule_dto(r)), R"({"level":"workflowGuard","rule":"pattern"})");
  r.path = "a";
  r.value = Tree(1);
  r.exclusive = false;
  r.min = -2;
  r.max = 9;
  r.pattern = "^x$";
  r.options = std::vector<Tree>{1};
  r.definition = "@a/b@1";
  r.field = "ignored";
  EXPECT_EQ(json::write_tree(field_rule_dto(r)),
            R"({"definition":"@a/b@1","exclusive":false,"level":"workflowGuard","max":9,"min":-2,"options":[1],)"
            R"("path":"a","pattern":"^x$","rule":"pattern","value":1})");
}

TEST(CapabilityDto, NameAndParameters) {
  dk::Capability c{"measured-value", {}};
  c.params["amountPath"] = "amount";
  EXPECT_EQ(json::write_tree(capability_dto(c)), R"({"amountPath":"amount","capability":"measured-value"})");
  EXPECT_EQ(json::write_tree(capability_dto({"process", {}})), R"({"capability":"process"})");
  dk::Capability named{"x", {}};
  named.params["capability"] = "y";
  EXPECT_EQ(capability_dto(named)["capability"], "y");
}

TEST(FormRecords, DecisionsBoxesAndSpec) {
  dk::FormDecision d{.id = "continue:a", .label = "Go", .from_form_box = "a", .advance_to = {"b"}};
  EXPECT_TRUE(form_decision_dto(d)["enabled"].get<bool>());
  EXPECT_EQ(form_decision_dto(d)["blocking"], Tree::array());
  d.blocking.push_back(dk::Violation{"f", "required", "missing", std::nullopt, dk::EnforcementLevel::Invariant});
  EXPECT_FALSE(form_decision_dto(d)["enabled"].get<bool>());
  EXPECT_EQ(form_decision_dto(d)["blocking"].size(), 1u);

  dk::ActiveFormBox box;
  box.id = "a";
  EXPECT_FALSE(active_form_box_dto(box).contains("prefillSeeds"));
  box.prefill_seeds["x"] = 1;
  EXPECT_EQ(active_form_box_dto(box)["prefillSeeds"], Tree::parse(R"({"x":1})"));
  EXPECT_EQ(active_form_box_dto(box)["assignment"],
            Tree::parse(R"({"allocatedInstallIds":[],"offeredInstallIds":[],"role":null,"strategyId":""})"));

  dk::FormSpec form;
  Tree spec = form_spec_dto("", form);
  EXPECT_EQ(spec["thingId"], "");
  EXPECT_EQ(spec["formProgress"], Tree::object());
  form.form_progress["w"] = dk::FormBoxStatus::Waiting;
  form.form_progress["n"] = dk::FormBoxStatus::NotStarted;
  form.layout.push_back(dk::FormLayoutItem{dk::FormLayoutItem::CreateAffordance{"new", std::nullopt}});
  spec = form_spec_dto("t", form);
  EXPECT_EQ(spec["formProgress"], Tree::parse(R"({"n":"not-started","w":"waiting"})"));
  EXPECT_EQ(spec["layout"][0], Tree::parse(R"({"id":"new","kind":"create-affordance","label":null})"));
}

TEST(DefinitionDto, FlowGuidesWithoutIncompatibleRolesLeaveTheKeyOut) {
  dk::ResolvedDefinition def;
  def.id = "@a/b@1.0.0";
  dk::FlowGuide g;
  g.id = "g";
  g.roles = {"Starter"};
  def.flow_guides.push_back(g);
  g.incompatibleRoles.push_back({"Starter", "Accepter"});
  def.flow_guides.push_back(g);
  Tree t = resolved_definition_dto(def, "official");
  EXPECT_EQ(t["trust"], "official");
  EXPECT_TRUE(t["label"].is_null());
  EXPECT_FALSE(t["flowGuides"][0].contains("incompatibleRoles"));
  EXPECT_EQ(t["flowGuides"][1]["incompatibleRoles"], Tree::parse(R"([{"a":"Starter","b":"Accepter"}])"));
}

TEST(GovernedThingDto, KeysAndLifecycleStage) {
  GovernedThing thing{.thing_id = "t", .definition_id = "@a/b", .version = std::nullopt};
  thing.fields["@formProgress"] = Tree::object();
  thing.relations.push_back({"r", "u"});
  thing.revision = 3;
  dk::ValidationReport report;
  report.violations.push_back({"f", "shape", "bad", std::nullopt, dk::EnforcementLevel::Invariant});
  Tree t = governed_thing_dto(thing, "", report, std::nullopt);
  EXPECT_EQ(json::write_tree(t),
            R"({"blocksStorage":false,"blocksTransition":true,"definitionId":"@a/b","fields":{"@formProgress":{}},)"
            R"("label":"","relations":[{"relationId":"r","targetThingId":"u"}],"revision":3,"thingId":"t",)"
            R"("version":null,"violations":[{"fieldId":"f","level":"invariant","message":"bad","path":null,)"
            R"("rule":"shape"}]})");
  const dk::LifecycleStage stage{"g", "b", "Box", dk::LifecycleStage::Kind::Terminal};
  EXPECT_EQ(governed_thing_dto(thing, "", report, stage)["lifecycleStage"],
            Tree::parse(R"({"boxId":"b","guideId":"g","kind":"terminal","label":"Box"})"));
}

TEST(ThingTypeCapabilities, ExactNamesOnly) {
  dk::ThingTypeVersion type;
  EXPECT_FALSE(is_unit_thing_type(type));
  type.capabilities.push_back({"Collection-unit", {}});
  type.capabilities.push_back({" collection-unit", {}});
  EXPECT_FALSE(is_unit_thing_type(type));
  type.capabilities.push_back({"collection-unit", {}});
  EXPECT_TRUE(is_unit_thing_type(type));
  type.capabilities.push_back({"process", {}});
  EXPECT_TRUE(is_process_thing_type(type));
  EXPECT_FALSE(is_relationship_thing_type(type));
  EXPECT_FALSE(is_inventoriable_thing_type(type));
}

}  // namespace
}  // namespace orvane::governed
