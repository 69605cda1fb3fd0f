// The page side of bench/startup: the first query as soon as the page runs,
// then round trips through the bridge. The page's clock ticks in whole
// milliseconds, so small calls are timed in batches of ten sequential calls
// (each batch's mean is one sample); large ones one by one.
const ipc = window.__ORVANE_IPC__;
const query = (record) => ipc.invoke("handle_query", { query: record });

await query({ type: "GetAppVersion" });
const fixture = await (await fetch("./fixture.json")).json();
await query({ type: "WaitForThingIndexReady", timeout_ms: 2000 });
// The index may say it is ready before its things answer; the level is
// polled until it holds its 1,000 things, and the moment is reported.
for (;;) {
  const rows = await query({ type: "GetThings", parent_id: fixture.parentId }).catch(() => []);
  if (rows.length === 1000) break;
  await new Promise((resolve) => setTimeout(resolve, 20));
}
console.log(`INDEX_ANSWERS_UNIX_MS ${Date.now()}`);

// Warm-up, so that the first samples do not time code loading.
for (let i = 0; i < 100; i++) await query({ type: "GetAppVersion" });

const batch = 10;
const version = [];
for (let b = 0; b < 1000 / batch; b++) {
  const start = performance.now();
  for (let i = 0; i < batch; i++) await query({ type: "GetAppVersion" });
  version.push((performance.now() - start) / batch);
}

const things = [];
let count = 0;
for (let i = 0; i < 5; i++) await query({ type: "GetThings", parent_id: fixture.parentId });
for (let i = 0; i < 50; i++) {
  const start = performance.now();
  const rows = await query({ type: "GetThings", parent_id: fixture.parentId });
  things.push(performance.now() - start);
  count = rows.length;
}
document.getElementById("state").textContent = "done";
console.log(`RESULT ${JSON.stringify({ version, things, count })}`);
