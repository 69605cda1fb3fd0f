// Answers the page's own dialogs (blocks/app-dialog) in the unit tests' DOM as
// a person would: each one that opens is handed to `answer`, whose reply
// types a text and confirms (a string), confirms (true) or cancels (false or
// null); a message is closed whatever the reply.

export interface SeenDialog {
  kind: "text" | "confirm" | "message";
  /** The message and its detail, a blank line between them. */
  text: string;
  /** What the field holds when the dialog opens; empty without a field. */
  initial: string;
}

export interface DialogAnswerer {
  seen: SeenDialog[];
  stop(): void;
}

export function autoAnswerAppDialogs(answer: (dialog: SeenDialog) => string | boolean | null): DialogAnswerer {
  const seen: SeenDialog[] = [];
  const handled = new WeakSet<Element>();
  const look = (): void => {
    for (const panel of document.querySelectorAll<HTMLElement>(".app-dialog")) {
      if (handled.has(panel) || !panel.isConnected) continue;
      handled.add(panel);
      const field = panel.querySelector<HTMLInputElement | HTMLTextAreaElement>(".app-dialog__field");
      const cancel = panel.querySelector<HTMLButtonElement>(".app-dialog__cancel");
      const kind: SeenDialog["kind"] = field ? "text" : cancel ? "confirm" : "message";
      const text = [...panel.querySelectorAll(".app-dialog__message, .app-dialog__detail")].map((p) => p.textContent ?? "").join("\n\n");
      const dialog = { kind, text, initial: field?.value ?? "" };
      seen.push(dialog);
      const reply = answer(dialog);
      if (kind !== "message" && (reply === false || reply === null)) {
        cancel?.click();
        continue;
      }
      if (field && typeof reply === "string") field.value = reply;
      panel.querySelector<HTMLButtonElement>(".app-dialog__confirm")?.click();
    }
  };
  const observer = new (window as unknown as { MutationObserver: typeof MutationObserver }).MutationObserver(look);
  observer.observe(document.body, { childList: true, subtree: true });
  return { seen, stop: () => observer.disconnect() };
}
