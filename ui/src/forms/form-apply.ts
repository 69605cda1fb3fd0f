// Applying a decision: every changed field is committed, a thing opened to
// be created is created, a deal's own leg gets its stock home, the public
// name of a publish step is asked, and the staged values go with the
// decision in one ApplySubjectChange; then assignees, the schedule and the
// form follow.

import { addThingAssignee, getThing, removeThingAssignee } from "../api/things";
import { applySubjectChange, createTextThing } from "../api/definitions";
import { playAddThingSfx, unlockAddThingSfx } from "../blocks/sounds";
import { clock } from "../clock";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { TEXT_THING_FIELD_IDS, createPatches, type FieldIssue } from "./blocks";
import { commitAll } from "./form-commit";
import { markSubmitted } from "./form-session";
import { drawDecisions } from "./form-decisions";
import { errorBlock } from "./form-display";
import { loadForm, reloadGoverned, roleState } from "./form-loading";
import { nameFor, publishKindOf, rowsOf } from "./form-publish-boxes";
import type { ActiveBox, Decision } from "./form-records";
import { drawSuggestions, redrawAll } from "./form-refresh";
import type { FormSession } from "./form-session";
import { valueOf } from "./form-staging";
import { peopleTree, personInstalls, personOfInstall, reloadPeopleTree } from "./people";
import { labelReadsAsPublish, publishNow, resultPanel } from "./publish";
import { ensureLaunchRoleBindings } from "./roles";
import { cachedContactConsent } from "../contacts/consent-cache";
import { markSoftPeopleInvite } from "../state/contact-prompts";
import { uiState } from "../state/ui-state";
import { seams } from "../things/screen-seams";

const DEAL_WAIT_BOXES = new Set(["wait-starter-leg", "wait-accepter-leg"]);

/** A run finished in an accepted contact's collection: the chat offers to add that contact to People. */
function offerAddToPeopleAfterDeal(): void {
  const collectionId = uiState.currentThingsCollectionId;
  if (collectionId === null) return;
  const consent = cachedContactConsent(collectionId);
  if (consent?.consentState !== "accepted" || (consent.counterpartyInstallId ?? "").trim() === "") return;
  markSoftPeopleInvite(collectionId);
  seams.refreshContactBanner();
}

export async function applyDecision(s: FormSession, decision: Decision, box: ActiveBox, button: HTMLButtonElement): Promise<void> {
  if (s.applying) return;
  s.applying = true;
  // Pressed: every finding shows now, edited field or not.
  markSubmitted(s);
  drawSuggestions(s);
  if (s.debounceTimer) clearTimeout(s.debounceTimer);
  s.decisionArea.dataset["applying"] = "1";
  for (const el of s.decisionArea.querySelectorAll(".decision-apply-error")) el.remove();
  for (const b of s.decisionArea.querySelectorAll<HTMLButtonElement>("button")) b.disabled = true;
  const creating = !s.thingId;
  button.textContent =
    button.textContent === translate("form.add") ? translate("common.adding") : decision.advances ? translate("common.continuing") : translate("common.saving");
  unlockAddThingSfx();
  if (creating && (s.createContext?.getTitle() ?? "").trim() !== "") void playAddThingSfx();
  const fail = (text: string, lines: FieldIssue[] = []) => {
    // Redrawn as no longer applying, so the person can change a value and try again.
    s.applying = false;
    const hadFocus = button.isConnected && (document.activeElement === button || document.activeElement === document.body);
    drawDecisions(s, false);
    if (text !== "") errorBlock(s, text, lines);
    // The pressed button was drawn anew: the focus goes to its successor, not to the page.
    const again = [...s.decisionArea.querySelectorAll<HTMLButtonElement>("[data-decision-id]")].find((b) => b.dataset["decisionId"] === decision.id);
    if (hadFocus && again && !again.contains(document.activeElement)) again.focus({ preventScroll: true });
  };
  try {
    await new Promise((r) => clock().requestAnimationFrame(() => clock().requestAnimationFrame(() => r(undefined))));
    const rs = roleState(s);
    if (s.thingId && rs.roles.length > 1 && !rs.valid) {
      fail(rs.conflict ? translate("roles.apartBeforeContinue", { a: rs.conflict.a, b: rs.conflict.b }) : translate("roles.assignEvery"));
      return;
    }
    await Promise.all([...s.registry.values()].map((r) => r.widget.ready ?? Promise.resolve()));
    if (!(await commitAll(s))) {
      fail(translate("form.fixFields"));
      return;
    }
    if (creating && s.createContext) {
      const title = s.createContext.getTitle().trim();
      if (title === "") {
        const message = translate("command.enterName");
        s.createContext.onTitleError(message);
        fail(message);
        return;
      }
      s.createContext.onTitleError(null);
      const created = await createTextThing(s.createContext.parentId, title, s.staged.get(TEXT_THING_FIELD_IDS.placeAtBottom) === true);
      s.thingId = created.thingId;
      if (s.staged.get(TEXT_THING_FIELD_IDS.selfAssign) === true) {
        const local = peopleTree()?.localInstallId ?? (await reloadPeopleTree())?.localInstallId;
        if (local) await addThingAssignee(s.thingId, local);
      }
      try {
        await ensureLaunchRoleBindings(s.thingId, s.definition, { flowGuideId: s.form?.flowGuideId ?? null });
      } catch (err) {
        console.warn("[definition-form] launch role bindings failed", err);
      }
    }
    const veto = await s.editContext?.validateBeforeApply?.();
    if (veto) {
      fail(veto);
      return;
    }
    // A deal's own leg: its stock home is made ready before the leg is minted into it.
    const dealLeg = s.definitionId.includes("economic-deal@") && decision.advances && DEAL_WAIT_BOXES.has(box.id);
    let triggerParentId: string | null = null;
    if (dealLeg) {
      const [{ pickDealLegInventoryCollection }, legs] = await Promise.all([import("./deal-leg-picker"), import("../stock/deal-leg-inventory")]);
      triggerParentId = await pickDealLegInventoryCollection();
      if (!triggerParentId) {
        fail(translate("form.pickInventory"));
        return;
      }
      const legDefinition = (await legs.dealWaitTriggerDefinitionId(s.definitionId, box.id)) ?? "";
      if (!(await legs.prepareDealLegInventoryHome(s.thingId as string, triggerParentId, legDefinition))) {
        fail(""); // the person was told already (alert), or cancelled
        return;
      }
      s.form = (await loadForm(s)) ?? s.form;
      if (!(s.form?.decisions ?? []).some((d) => d.id === decision.id && d.enabled)) {
        fail(translate("form.stepGone"));
        return;
      }
    }
    const selected = [...(s.selectedChoices.get(box.id) ?? [])];
    const boxKind = box.id === "_flat" ? null : publishKindOf(s, box);
    if (decision.advances && boxKind === null && s.thingId) {
      // Moving on into a publish step: the public name is asked before the step is reached.
      const targets = [...selected, ...(box.alwaysOptions ?? []).map((o) => o.to)];
      const publishTarget = targets.find((to) => labelReadsAsPublish(s.form?.formBoxLabels?.[to] ?? to));
      if (publishTarget && !(await nameFor(s, publishTarget))) {
        fail("");
        return;
      }
    }
    const patches = createPatches(s.staged, [...s.definitionFields, ...(s.form?.fields ?? [])], {
      selfAssignEffective: s.staged.get(TEXT_THING_FIELD_IDS.selfAssign) === true || valueOf(s, TEXT_THING_FIELD_IDS.selfAssign) === true,
    });
    const result = (await applySubjectChange(s.thingId as string, decision.id, patches, selected, { triggerParentId })) as {
      applied?: boolean;
      blocking?: FieldIssue[];
      runCompleted?: boolean;
    } | null;
    if (!result?.applied) {
      fail(translate("form.couldNotApplyLines"), result?.blocking ?? []);
      return;
    }
    if (dealLeg) {
      const { settleDealLegAfterWaitContinue } = await import("../stock/deal-leg-inventory");
      if (!(await settleDealLegAfterWaitContinue(s.thingId as string, box.id))) {
        s.form = (await loadForm(s).catch(() => s.form)) ?? s.form;
        await reloadGoverned(s);
        fail(translate("form.legNotApplied"));
        return;
      }
    }
    if (decision.advances && boxKind === "publish" && !s.publishResults.get(box.id)?.ok) {
      await reloadGoverned(s);
      const name = await nameFor(s, box.id);
      s.publishResults.set(
        box.id,
        name
          ? await publishNow(s.thingId as string, name.hint, rowsOf(s, box))
          : { kind: "publish", ok: false, awaitingOnline: false, message: translate("publish.cancelled"), rows: rowsOf(s, box) },
      );
    }
    const stay = decision.id.startsWith("stay:");
    const runCompleted = result.runCompleted === true;
    if (runCompleted) offerAddToPeopleAfterDeal();
    if (!creating && s.hasSelfAssign && s.assigneeBaseline !== null) {
      const now = valueOf(s, TEXT_THING_FIELD_IDS.selfAssign) === true;
      if (now !== s.assigneeBaseline) {
        const local = peopleTree()?.localInstallId;
        if (local && now) await addThingAssignee(s.thingId as string, local).catch(() => undefined);
        else if (local) {
          // Unticked: every install of the local person leaves the assignees.
          const person = personOfInstall(local);
          const mine = new Set(person ? personInstalls(person).map((i) => i.installId) : [local]);
          mine.add(local);
          const thing = (await getThing(s.thingId as string).catch(() => null)) as { assignees?: string[] } | null;
          for (const id of (thing?.assignees ?? []).filter((a) => mine.has(a))) {
            await removeThingAssignee(s.thingId as string, id).catch(() => undefined);
          }
        }
        s.assigneeBaseline = now;
      }
    }
    if (s.staged.has(TEXT_THING_FIELD_IDS.durationMinutes) || s.staged.has(TEXT_THING_FIELD_IDS.doDate)) {
      void import("../plan/schedule-nearby").then((m) => m.invalidateScheduleCache()).catch(() => undefined);
    }
    if ((stay || runCompleted) && s.editContext?.afterApplied) {
      await s.editContext.afterApplied(s.thingId as string, { decisionId: decision.id, stay, runCompleted });
      const dismiss = s.editContext.dismissOnComplete ?? !s.editContext.onStartAnother;
      if (stay || dismiss) {
        s.staged.clear();
        s.options.onDecisionApplied?.(decision.id, s.governed);
        return;
      }
    }
    s.staged.clear();
    s.selectedChoices.delete(box.id);
    await reloadGoverned(s);
    if (creating) {
      s.options.onChange?.(s.governed);
      s.options.onDecisionApplied?.(decision.id, s.governed);
      s.createContext?.onCommitted(s.thingId as string);
      return;
    }
    if (runCompleted) {
      s.completed = true;
      s.form = { ...(s.form ?? {}), activeBoxes: [], decisions: [], runCompleted: true };
      s.fieldsBlock.replaceChildren();
      s.registry.clear();
      drawDecisions(s, false);
      const finished = s.publishResults.get(box.id);
      if (finished) s.decisionArea.prepend(resultPanel(finished));
      drawSuggestions(s);
    } else {
      s.publishResults.delete(box.id);
      s.nameHints.delete(box.id);
      s.form = (await loadForm(s)) ?? s.form;
      await reloadGoverned(s);
      redrawAll(s);
    }
    s.options.onChange?.(s.governed);
    s.options.onDecisionApplied?.(decision.id, s.governed);
  } catch (err) {
    console.warn("[definition-form] apply decision failed", err);
    fail(translate("form.couldNotApply", { error: errorMessage(err) }));
  } finally {
    s.applying = false;
    s.decisionArea.dataset["applying"] = "";
  }
}
