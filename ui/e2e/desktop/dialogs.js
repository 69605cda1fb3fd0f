// The shell's file dialogs as the page asks for them, in the real desktop
// window. With window.__ORVANE_DIALOGS__.portal false, the session bus
// offers no file chooser portal: an open and a save, each answered with the
// reason. Otherwise three saves through the portal the test runs, which
// accepts each at once: "beach.jpg", "dunes.jpg" and "cliffs.jpg" offered
// as bare names. Reports one "RESULT {json}" line with each answer.
import { until } from "./real-input.js";

const ipc = window.__ORVANE_IPC__;
const { portal } = window.__ORVANE_DIALOGS__;
const $ = (selector) => document.querySelector(selector);

const answer = (call) =>
  call.then(
    (value) => ({ value }),
    (err) => ({ error: String(err?.message ?? err) }),
  );
const save = (name) => answer(ipc.invoke("plugin:dialog|save", { defaultPath: name }));

(async () => {
  const result = {};
  try {
    await until("the first list", () => $('#plan-list[data-state="ready"]'));
    if (portal === false) {
      result.open = await answer(ipc.invoke("plugin:dialog|open", { multiple: false }));
      result.save = await save("beach.jpg");
    } else {
      result.first = await save("beach.jpg");
      result.second = await save("dunes.jpg");
      result.third = await save("cliffs.jpg");
    }
  } catch (err) {
    result.error = String(err?.stack ?? err);
  }
  console.log(`RESULT ${JSON.stringify(result)}`);
})();
