// Documents: the records that create them, change their specification,
// freeze snapshots and fetch renders; the document view of the Things tab,
// its printout and the saving of a snapshot. Text is always set as text.

import { askText } from "../blocks/app-dialog";
import { commandHandler, queryHandler } from "../host/host-client";
import { thingsDocumentViewEl, thingsListEl } from "../elements";
import { localeTag, translate } from "../i18n/i18n";
import { formatDateTime } from "../blocks/time-texts";
import { utcOffsetMinutes } from "../local-day";
import { navigateToThing, openThingFromActivity } from "../nav/open-things";
import { showCommandToast } from "../sheets/toast";
import { uiState, type ThingNode } from "../state/ui-state";
import { thingsAfterMutation } from "../things/repaint";
import { installScreenSeams } from "../things/screen-seams";

export const DOCUMENT_THING_TYPE = "document";
export const SCHEDULE_DOCUMENT_KIND = "schedule";

export interface DocumentRenderItem {
  itemType: "slot" | "impossible" | string;
  label: string;
  start?: string | null;
  end?: string | null;
  provenanceIndex?: number | null;
}

export interface DocumentRender {
  documentId: string;
  kind: string;
  mode: "live" | "snapshot" | string;
  renderedAt: string;
  asOfSeq?: number | null;
  items: DocumentRenderItem[];
  provenance: { thingId: string }[];
}

/** Minutes east of UTC, so the back end renders days in local time. */
export function localUtcOffsetMinutes(): number {
  return utcOffsetMinutes();
}

export async function createDocument(
  parentId: string,
  label: string,
  kind: string,
  options: { initialSpecJson?: string; placeAtBottom?: boolean } = {},
): Promise<string> {
  const created = (await commandHandler({
    type: "CreateDocument",
    parent_id: parentId,
    label,
    kind,
    utc_offset_minutes: localUtcOffsetMinutes(),
    ...(options.initialSpecJson !== undefined ? { initial_spec_json: options.initialSpecJson } : {}),
    ...(options.placeAtBottom ? { place_at_bottom: true as const } : {}),
  })) as { thingId: string };
  return created.thingId;
}

export function createScheduleDocument(parentId: string, label: string, placeAtBottom = false): Promise<string> {
  return createDocument(parentId, label, SCHEDULE_DOCUMENT_KIND, { placeAtBottom });
}

export async function setDocumentSpec(documentId: string, specJson: string): Promise<void> {
  await commandHandler({ type: "SetDocumentSpec", document_id: documentId, spec_json: specJson });
}

export async function createDocumentSnapshot(sourceDocumentId: string, parentId: string, label: string, placeAtBottom = false): Promise<string> {
  const created = (await commandHandler({
    type: "CreateDocumentSnapshot",
    source_document_id: sourceDocumentId,
    parent_id: parentId,
    label,
    ...(placeAtBottom ? { place_at_bottom: true as const } : {}),
  })) as { thingId: string };
  return created.thingId;
}

export function getDocumentSpec(documentId: string): Promise<unknown> {
  return queryHandler({ type: "GetDocumentSpec", document_id: documentId });
}

export async function getDocumentRender(documentId: string): Promise<DocumentRender> {
  const raw = (await queryHandler({ type: "GetDocumentRender", document_id: documentId })) as Partial<DocumentRender> | null;
  return {
    documentId: raw?.documentId ?? documentId,
    kind: raw?.kind ?? "",
    mode: raw?.mode ?? "live",
    renderedAt: raw?.renderedAt ?? "",
    asOfSeq: raw?.asOfSeq ?? null,
    items: Array.isArray(raw?.items) ? raw!.items : [],
    provenance: Array.isArray(raw?.provenance) ? raw!.provenance : [],
  };
}

// ---- Rendering ------------------------------------------------------------------

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function localClock(iso: string | null | undefined): string | null {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function sortedSlots(render: DocumentRender): DocumentRenderItem[] {
  return render.items
    .filter((i) => i.itemType === "slot")
    .sort((a, b) => ((a.start ?? "") < (b.start ?? "") ? -1 : (a.start ?? "") > (b.start ?? "") ? 1 : 0));
}

function thingOf(render: DocumentRender, item: DocumentRenderItem): string | null {
  const index = item.provenanceIndex;
  return typeof index === "number" ? render.provenance[index]?.thingId ?? null : null;
}

export interface RenderHandlers {
  openThing?: (thingId: string) => void;
  saveSnapshot?: () => void;
  print?: () => void;
}

export function renderDocumentInto(root: HTMLElement, render: DocumentRender, handlers: RenderHandlers = {}): void {
  root.replaceChildren();
  root.classList.add("document-view");
  const toolbar = el("div", "document-view__toolbar");
  toolbar.append(el("span", "document-view__mode", translate(render.mode === "snapshot" ? "document.modeSnapshot" : "document.modeLive")));
  if (render.mode !== "snapshot" && handlers.saveSnapshot) {
    const save = el("button", "btn document-view__save", translate("document.saveSnapshot"));
    save.type = "button";
    save.dataset["documentSaveSnapshot"] = "";
    save.addEventListener("click", () => handlers.saveSnapshot?.());
    toolbar.append(save);
  }
  const print = el("button", "btn document-view__print", translate("common.print"));
  print.type = "button";
  print.dataset["documentPrint"] = "";
  print.addEventListener("click", () => (handlers.print ? handlers.print() : printDocumentRender(render)));
  toolbar.append(print);
  const body = el("div", "document-view__body");
  root.append(toolbar, body);
  if (render.kind !== SCHEDULE_DOCUMENT_KIND) {
    body.classList.add("document-view--unsupported");
    body.textContent = translate("document.unsupportedKind", { kind: render.kind });
    return;
  }
  body.className = "document-view--schedule";
  const grid = el("section", "document-schedule-grid");
  grid.setAttribute("aria-label", translate("document.scheduledSlotsAria"));
  const slots = sortedSlots(render);
  if (slots.length === 0) grid.append(el("p", "document-schedule-empty", translate("plan.noSlots")));
  for (const slot of slots) {
    const start = localClock(slot.start);
    const end = localClock(slot.end);
    const time = start && end ? `${start} – ${end}` : slot.label;
    const row = el("button", "document-schedule-slot");
    row.type = "button";
    row.append(el("span", "document-schedule-slot__time", time), el("span", "document-schedule-slot__label", slot.label));
    row.setAttribute("aria-label", `${slot.label}, ${time}`);
    const thingId = thingOf(render, slot);
    row.addEventListener("click", () => {
      if (thingId) handlers.openThing?.(thingId);
    });
    grid.append(row);
  }
  body.append(grid);
  const impossible = render.items.filter((i) => i.itemType === "impossible");
  if (impossible.length > 0) {
    const box = el("section", "document-schedule-impossible");
    box.append(el("h3", "", translate("document.couldNotSchedule")));
    for (const item of impossible) box.append(el("div", "document-schedule-impossible__row", item.label));
    body.append(box);
  }
  body.append(el("p", "document-view__rendered", translate("document.renderedAt", { time: localClock(render.renderedAt) ?? "" })));
}

// ---- Printing -----------------------------------------------------------------

function captioned(caption: string, text: string): HTMLElement[] {
  const b = el("b", "", caption);
  return [b, document.createTextNode(` ${text}`) as unknown as HTMLElement];
}

export function buildPrintRoot(render: DocumentRender): HTMLElement {
  const root = el("div", "document-print-root");
  root.id = "document-print-root";
  if (render.kind === SCHEDULE_DOCUMENT_KIND) {
    root.append(el("h1", "", translate("document.schedule")));
    const table = el("table", "document-print-table");
    const head = el("tr", "");
    head.append(el("th", "", translate("document.printTime")), el("th", "", translate("document.printTask")));
    table.append(head);
    for (const slot of sortedSlots(render)) {
      const row = el("tr", "");
      const start = localClock(slot.start);
      const end = localClock(slot.end);
      const time = start && end ? `${start} – ${end}` : start ?? "";
      row.append(el("td", "", time), el("td", "", slot.label));
      table.append(row);
    }
    root.append(table);
    const impossible = render.items.filter((i) => i.itemType === "impossible");
    if (impossible.length > 0) {
      root.append(el("h2", "", translate("document.couldNotSchedule")));
      const list = el("ul", "");
      for (const item of impossible) list.append(el("li", "", item.label));
      root.append(list);
    }
  } else {
    root.append(el("p", "", translate("document.printUnsupported", { kind: render.kind })));
  }
  const footer = el("div", "document-print-footer");
  const line = (...parts: (HTMLElement | Text)[]) => {
    const p = el("div", "document-print-footer__line");
    p.append(...parts);
    footer.append(p);
  };
  line(...captioned(translate("document.printDocument"), render.documentId));
  line(...captioned(translate("document.printKind"), render.kind), document.createTextNode(" · "), ...captioned(translate("document.printMode"), render.mode));
  const rendered = captioned(translate("document.printRendered"), formatDateTime(render.renderedAt) || render.renderedAt);
  if (render.asOfSeq != null) line(...rendered, document.createTextNode(" · "), ...captioned(translate("document.printAsOfSeq"), String(render.asOfSeq)));
  else line(...rendered);
  const sources = [...new Set(render.provenance.map((p) => p.thingId))];
  line(...captioned(translate("document.printSources"), sources.length > 0 ? sources.join(", ") : "—"));
  root.append(footer);
  return root;
}

export function printDocumentRender(render: DocumentRender): void {
  document.getElementById("document-print-root")?.remove();
  const root = buildPrintRoot(render);
  root.hidden = true;
  document.body.append(root);
  const done = () => {
    root.remove();
    window.removeEventListener("afterprint", done);
  };
  window.addEventListener("afterprint", done);
  window.print();
}

// ---- The document view ----------------------------------------------------------

let requestCounter = 0;
let shown: { render: DocumentRender; documentId: string; node: ThingNode } | null = null;
let savingSnapshot = false;

function innermostIs(id: string): boolean {
  const stack = uiState.workspaceStack;
  return stack.length > 0 && stack[stack.length - 1]!.id === id;
}

export async function showDocumentView(node: ThingNode): Promise<void> {
  const mine = ++requestCounter;
  thingsListEl.hidden = true;
  thingsDocumentViewEl.hidden = false;
  // A repaint of the document already shown keeps it until the new render is
  // in, instead of flashing the loading line over it.
  if (shown?.documentId !== node.id) {
    shown = null;
    thingsDocumentViewEl.replaceChildren(el("p", "document-view__loading", translate("document.loading")));
  }
  try {
    const render = await getDocumentRender(node.id);
    if (mine !== requestCounter || !innermostIs(node.id)) return;
    shown = { render, documentId: node.id, node };
    renderDocumentInto(thingsDocumentViewEl, render, {
      openThing: (thingId) => {
        const collection = uiState.currentThingsCollectionId;
        if (collection) void openThingFromActivity(collection, thingId);
      },
      ...(render.mode !== "snapshot" ? { saveSnapshot: () => void saveSnapshotOfShown() } : {}),
      print: () => {
        if (shown) printDocumentRender(shown.render);
      },
    });
  } catch (err) {
    if (mine !== requestCounter) return;
    shown = null;
    const error = err instanceof Error ? err.message : String(err);
    thingsDocumentViewEl.replaceChildren(el("p", "document-view__error", translate("document.loadFailed", { error })));
  }
}

export function hideDocumentView(): void {
  requestCounter += 1;
  shown = null;
  thingsDocumentViewEl.hidden = true;
  thingsDocumentViewEl.replaceChildren();
  thingsListEl.hidden = false;
}

function todayText(): string {
  return new Date().toLocaleDateString(localeTag(), { year: "numeric", month: "short", day: "numeric" });
}

async function saveSnapshotOfShown(): Promise<void> {
  if (savingSnapshot || !shown) return;
  const { documentId, node } = shown;
  const stack = uiState.workspaceStack;
  if (!innermostIs(documentId) || stack.length < 2) {
    showCommandToast(translate("document.cannotSaveSnapshot"));
    return;
  }
  const parent = stack[stack.length - 2]!;
  savingSnapshot = true;
  const answer = await askText({
    title: translate("document.saveSnapshot"),
    message: translate("document.snapshotLabelPrompt"),
    initial: `${node.label} — ${todayText()}`,
    confirm: translate("common.save"),
    blankMessage: translate("document.snapshotLabelEmpty"),
    maxLength: 2000,
  });
  if (answer === null) {
    savingSnapshot = false;
    return;
  }
  const label = answer.trim();
  try {
    const id = await createDocumentSnapshot(documentId, parent.id, label, true);
    showCommandToast(translate("document.snapshotSaved"));
    await thingsAfterMutation({ parentId: parent.id });
    await navigateToThing(id);
  } catch (err) {
    showCommandToast(translate("document.snapshotFailed", { error: err instanceof Error ? err.message : String(err) }));
  } finally {
    savingSnapshot = false;
  }
}

/** Puts the document view in the Things tab's seams. */
export function installDocumentView(): void {
  installScreenSeams({ showDocumentView, hideDocumentView });
}
