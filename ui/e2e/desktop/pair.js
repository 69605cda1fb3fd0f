// Runs inside the real desktop window of the joining device, added to a copy
// of the UI's page by the window test. It waits for the page, says READY,
// and then follows what a deep link "orvane://pair?t=..." handed to a second
// launch brings: the question about the invite's relay, the grouping survey
// (answered "my device"), the join. Reports one "RESULT {json}" console line
// with what the page showed and what the back end holds. Nothing secret is
// written to the console.
import { until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;

const query = (record) => ipc.invoke("handle_query", { query: record });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);

async function follow() {
  await until("the first list", () => $('#plan-list[data-state="ready"]'));
  const welcome = $(".welcome-first-run-got-it");
  if (welcome) welcome.click();
  console.log("READY");
  const result = {};
  // The invite's relay is not the one this device is set to: the person is asked.
  const connect = await until("the relay question or the survey", () =>
    $(".pair-relay-confirm-connect") ?? ($("#grouping-survey-overlay:not([hidden])") ? "survey" : null),
  );
  if (connect !== "survey") {
    result.askedForRelayHost = $(".pair-relay-confirm-host")?.textContent ?? null;
    connect.click();
  }
  await until("the grouping survey", () => $("#grouping-survey-overlay:not([hidden])"));
  result.survey = $("#grouping-survey-prompt")?.textContent ?? "";
  $("#grouping-survey-submit").click();
  const collection = await until("the joined collection", async () => {
    const roots = await query({ type: "GetThings", parent_id: "" });
    return roots.find((r) => r.label === "Groceries")?.id ?? null;
  });
  const things = await until("the shared things", async () => {
    const list = await query({ type: "GetThings", parent_id: collection });
    return list.length >= 2 ? list.map((t) => t.label).sort() : null;
  });
  result.things = things;
  result.toast = await until("the joined toast", () => {
    const toast = $("#command-toast");
    return toast && !toast.hidden && toast.textContent ? toast.textContent : null;
  });
  $("#tab-things")?.click();
  result.rowShown = await until("the collection row", () => $(`#things-list [data-things-collection-id="${collection}"]`) !== null);
  // Into the collection: A's things, as this window shows them.
  $(`#things-list [data-things-collection-id="${collection}"] .entity-item-zone--main`)?.click();
  result.rows = await until("the collection's rows", () => {
    const labels = [...document.querySelectorAll("#things-list .entity-item[data-thing-id] .entity-label")].map((l) => l.textContent);
    return labels.length >= 2 ? labels.sort() : null;
  });
  const people = await query({ type: "GetPeople" });
  const me = people.people.find((p) => p.id === people.mePersonId);
  result.meInstalls = [...(me?.unassignedInstalls ?? []), ...(me?.personas ?? []).flatMap((p) => p.installs ?? [])]
    .map((i) => i.installId)
    .sort();
  await sleep(500);
  console.log(`RESULT ${JSON.stringify(result)}`);
}

follow().catch((err) => console.log(`RESULT ${JSON.stringify({ error: String(err) })}`));
