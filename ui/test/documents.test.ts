import { installDom, readIndexHtml } from "./support/dom";
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { useFakeHost, type FakeHost } from "./support/fake-host";
import type { ThingNode } from "../src/state/ui-state";

installDom(readIndexHtml());
const documents = await import("../src/documents/documents");
const state = await import("../src/state/ui-state");
const el = await import("../src/elements");

let host: FakeHost;
let pending: ((render: unknown) => void)[] = [];

function node(id: string): ThingNode {
  return { id, type: "thing", label: id, thing_type: "document", children: [] } as unknown as ThingNode;
}
function render(id: string, label: string): unknown {
  return { documentId: id, kind: "schedule", mode: "live", renderedAt: "", asOfSeq: null, items: [{ kind: "heading", text: label }] };
}
function viewText(): string {
  return el.thingsDocumentViewEl.textContent ?? "";
}

beforeEach(() => {
  state.resetUiStateForTests();
  documents.hideDocumentView();
  pending = [];
  host = useFakeHost();
  host.on("GetDocumentRender", () => new Promise((resolve) => pending.push(resolve)));
});

describe("the document view", () => {
  it("keeps the shown document through a repaint until the new render is in, and shows loading for another one", async () => {
    state.uiState.workspaceStack = [node("d1")];
    const first = documents.showDocumentView(node("d1"));
    assert.match(viewText(), /Loading document/);
    pending.shift()!(render("d1", "Week plan"));
    await first;
    assert.match(viewText(), /Live/);

    // The level repaints (an index change): no loading line over the document.
    const again = documents.showDocumentView(node("d1"));
    assert.match(viewText(), /Live/);
    assert.doesNotMatch(viewText(), /Loading document/);
    pending.shift()!(render("d1", "Week plan"));
    await again;
    assert.match(viewText(), /Live/);

    state.uiState.workspaceStack = [node("d2")];
    const other = documents.showDocumentView(node("d2"));
    assert.match(viewText(), /Loading document/);
    pending.shift()!(render("d2", "Other"));
    await other;
    assert.match(viewText(), /Live/);
    assert.equal(host.sentOfType("GetDocumentRender").length, 3);
  });
});

describe("the document printout", () => {
  it("prints the slots and the render time in local time, as the screen shows them", () => {
    const schedule = {
      documentId: "d1",
      kind: "schedule",
      mode: "live",
      renderedAt: "2026-12-30T07:05:00.000Z",
      asOfSeq: 12,
      provenance: [],
      items: [
        { itemType: "slot", label: "Water the beans", start: "2026-12-30T08:00:00.000Z", end: "2026-12-30T08:30:00.000Z" },
        { itemType: "slot", label: "No end", start: "2026-12-30T09:15:00.000Z", end: null },
      ],
    } as unknown as Parameters<typeof documents.buildPrintRoot>[0];
    const root = documents.buildPrintRoot(schedule);
    const rows = [...root.querySelectorAll(".document-print-table tr")].slice(1).map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent));
    // The tests' zone is an hour ahead of UTC in December.
    assert.deepEqual(rows, [
      ["09:00 – 09:30", "Water the beans"],
      ["10:15", "No end"],
    ]);
    assert.match(root.querySelector(".document-print-footer")?.textContent ?? "", /Rendered Dec 30, 2026, 08:05 AM · /);
  });
});
