// Process and form things: deciding from a definition stamp whether a thing
// is a run of a process or a thing edited through a form (cached, with a fast
// test by name), marking their rows, and the single process sheet that hosts
// the definition form.

import { getGovernedThing, mintProcessSuccessor } from "../api/definitions";
import { definitionHasCapability, loadDefinitionCached } from "../stock/quantities";
import { mountDefinitionForm } from "../forms/definition-form";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { openModalSheet } from "../blocks/modal-sheet";
import { thingsRepaint } from "../things/repaint";
import { findWorkspaceNode } from "./workspace";

export const PROCESS_CAPABILITY = "process";

const PROCESS_NAMES = [
  "commodity-exchange",
  "add-remove-inventory",
  "make-dough",
  "fill-crusts",
  "bake-pies",
  "pie-shop-initial-setup",
  "plan-sprint",
  "start-sprint",
  "complete-sprint",
  "/work-item@",
];
const FORM_NAMES = ["economic-intent", "commodity-exchange", "add-remove-inventory"];
const TEXT_THING_PREFIX = "@orvane/text-thing@";

const processCache = new Map<string, boolean>();
const formCache = new Map<string, boolean>();

export function isEconomicDealDefinitionRef(stamp: string | null | undefined): boolean {
  const s = stamp ?? "";
  return s.includes("economic-deal") && !s.includes("economic-deal-leg") && !s.includes("economic-deal-accepter-leg");
}

export function isProcessStampSync(stamp: string | null | undefined): boolean | null {
  const s = (stamp ?? "").trim();
  if (s === "") return false;
  const cached = processCache.get(s);
  if (cached !== undefined) return cached;
  if (PROCESS_NAMES.some((n) => s.includes(n)) || isEconomicDealDefinitionRef(s)) return true;
  return null;
}

export function isFormThingStampSync(stamp: string | null | undefined): boolean | null {
  const s = (stamp ?? "").trim();
  if (s === "" || s.startsWith(TEXT_THING_PREFIX)) return false;
  const cached = formCache.get(s);
  if (cached !== undefined) return cached;
  if (FORM_NAMES.some((n) => s.includes(n)) || isEconomicDealDefinitionRef(s) || isProcessStampSync(s) === true) return true;
  return null;
}

async function resolve(s: string): Promise<void> {
  const def = await loadDefinitionCached(s);
  const isProcess = def !== null && definitionHasCapability(def, PROCESS_CAPABILITY);
  const isForm = !s.startsWith(TEXT_THING_PREFIX) && (isProcess || (def !== null && (def.flowGuides ?? []).length > 0));
  if (!processCache.has(s) && isProcessStampSync(s) === null) processCache.set(s, isProcess);
  if (!formCache.has(s) && isFormThingStampSync(s) === null) formCache.set(s, isForm);
}

export async function resolveIsProcessStamp(stamp: string | null | undefined): Promise<boolean> {
  const fast = isProcessStampSync(stamp);
  if (fast !== null) return fast;
  await resolve((stamp ?? "").trim());
  return isProcessStampSync(stamp) === true;
}

export async function resolveIsFormThingStamp(stamp: string | null | undefined): Promise<boolean> {
  const fast = isFormThingStampSync(stamp);
  if (fast !== null) return fast;
  await resolve((stamp ?? "").trim());
  return isFormThingStampSync(stamp) === true;
}

export const isProcessThingNode = (node: { thing_type_version?: string | null } | null | undefined): boolean =>
  isProcessStampSync(node?.thing_type_version) === true;
export const isFormThingNode = (node: { thing_type_version?: string | null } | null | undefined): boolean =>
  isFormThingStampSync(node?.thing_type_version) === true;

// ---- Row marks -------------------------------------------------------------

const SVG_NS = "http://www.w3.org/2000/svg";

export function createProcessRowIcon(): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = "thing-row-process-icon";
  span.setAttribute("aria-hidden", "true");
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "thing-row-process-icon__svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", "24");
  svg.setAttribute("height", "24");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", "M8 5v14l11-7z");
  path.setAttribute("fill", "currentColor");
  svg.append(path);
  span.append(svg);
  return span;
}

function markMain(row: HTMLElement, label: string, hintKey: string): HTMLElement | null {
  const main = row.querySelector<HTMLElement>(".entity-item-zone--main");
  if (!main) return null;
  main.dataset["entityAction"] = "open-process";
  const hint = translate(hintKey);
  main.title = hint;
  main.setAttribute("aria-label", `${label}: ${hint}`);
  main.querySelector(".thing-row-drill-indicator")?.remove();
  return main;
}

export function paintProcessAffordancesOnRow(row: HTMLElement, label: string): void {
  row.dataset["processThing"] = "1";
  const main = markMain(row, label, "app.processOpenHint");
  if (main && !main.querySelector(".thing-row-process-indicator")) {
    const indicator = document.createElement("span");
    indicator.className = "thing-row-process-indicator";
    indicator.append(createProcessRowIcon());
    main.append(indicator);
  }
  const actions = row.querySelector<HTMLElement>(".entity-item-zone--actions");
  if (actions) {
    actions.querySelector(".thing-row-actions-indicator")?.remove();
    const icon = actions.querySelector(".thing-row-process-icon");
    if (!icon || icon.childElementCount === 0) {
      icon?.remove();
      actions.append(createProcessRowIcon());
    }
  }
}

export function paintFormAffordancesOnRow(row: HTMLElement, label: string): void {
  if (row.dataset["processThing"] === "1") return;
  row.dataset["formThing"] = "1";
  markMain(row, label, "app.formOpenHint");
  row.classList.remove("entity-item--has-in");
}

export async function applyProcessAffordancesToList(
  list: HTMLElement,
  nodes?: ReadonlyMap<string, { label?: string; thing_type_version?: string | null }>,
): Promise<void> {
  const rows = [...list.querySelectorAll<HTMLElement>("li.entity-item[data-thing-id]")].filter((r) => r.dataset["stockCommodity"] !== "1");
  await Promise.all(
    rows.map(async (row) => {
      const id = row.dataset["thingId"] ?? "";
      const node = nodes?.get(id) ?? findWorkspaceNode(id);
      const stamp = node?.thing_type_version ?? null;
      const label = node?.label ?? row.querySelector<HTMLElement>(".entity-item-zone--main")?.dataset["entityLabel"] ?? id;
      if (await resolveIsProcessStamp(stamp)) paintProcessAffordancesOnRow(row, label);
      else if (await resolveIsFormThingStamp(stamp)) paintFormAffordancesOnRow(row, label);
    }),
  );
}

// ---- The process sheet ----------------------------------------------------------

let sheetOpen = false;

export function isProcessSheetOpen(): boolean {
  return sheetOpen;
}

async function stampOf(thingId: string): Promise<{ stamp: string | null; label: string | null }> {
  const node = findWorkspaceNode(thingId);
  if (node?.thing_type_version) return { stamp: node.thing_type_version, label: node.label };
  const governed = (await getGovernedThing(thingId).catch(() => null)) as { definitionId?: string | null; version?: string | null; label?: string } | null;
  const id = governed?.definitionId ?? null;
  const stamp = id ? (governed?.version ? `${id}@${governed.version}` : id) : null;
  return { stamp, label: node?.label ?? governed?.label ?? null };
}

/** Opens a thing's definition form in the modal process sheet (one at a time). */
export async function openProcessThingForm(thingId: string, label?: string | null): Promise<void> {
  if (sheetOpen) return;
  sheetOpen = true;
  const title = document.createElement("strong");
  title.textContent = label || translate("app.formOpenHint");
  let processAction = false;
  const { panel, close } = openModalSheet({
    overlay: "process-thing-sheet",
    backdropClass: "process-thing-modal-backdrop definition-form-modal-backdrop",
    panelClass: "process-thing-modal-panel definition-form-modal-panel",
    dialog: true,
    title,
    escapeHeld: () => document.querySelector(".option-select-overlay, .commodity-def-search-backdrop, .launch-role-assign-backdrop") !== null,
    onClose: () => {
      sheetOpen = false;
      if (processAction) void thingsRepaint();
    },
  });
  const body = document.createElement("div");
  body.className = "process-thing-modal-body";
  panel.append(body);
  try {
    const found = await stampOf(thingId);
    if (!found.stamp) throw new Error("Thing has no definition stamp");
    const headerText = label || found.label || title.textContent;
    title.textContent = headerText;
    const isProcess = await resolveIsProcessStamp(found.stamp);
    await mountDefinitionForm(body, {
      definitionId: found.stamp,
      thingId,
      hideHeader: true,
      editContext: isProcess
        ? {
            afterApplied: async (_id, info) => {
              processAction = true;
              void thingsRepaint();
              if (info.stay) close();
            },
            onStartAnother: async () => {
              processAction = true;
              close();
              try {
                const next = (await mintProcessSuccessor(thingId, null)) as { thingId?: string } | null;
                await thingsRepaint();
                if (next?.thingId) await openProcessThingForm(next.thingId, headerText);
              } catch (err) {
                console.warn("[process-things] mint successor failed", err);
              }
            },
            onClose: close,
          }
        : {
            afterApplied: async (_id, info) => {
              if (info.stay) close();
            },
            dismissOnComplete: false,
            onClose: close,
          },
    });
  } catch (err) {
    console.warn("[process-things] open thing form failed", err);
    const error = document.createElement("div");
    error.className = "process-thing-error";
    error.style.color = "#b91c1c";
    error.textContent = errorMessage(err);
    body.replaceChildren(error);
  }
}

/** A thing attached to a chat message opens its form when it is a form thing, else its chat topic. */
export async function openChatAttachedThing(thingId: string, openTopic: (id: string) => void): Promise<void> {
  if (thingId.trim() === "") return;
  const found = await stampOf(thingId).catch(() => ({ stamp: null, label: null }));
  if (isEconomicDealDefinitionRef(found.stamp) || (await resolveIsFormThingStamp(found.stamp))) {
    await openProcessThingForm(thingId, found.label);
  } else openTopic(thingId);
}

export function resetProcessThingsForTests(): void {
  processCache.clear();
  formCache.clear();
  sheetOpen = false;
  for (const el of document.querySelectorAll(".process-thing-modal-backdrop")) el.remove();
}

