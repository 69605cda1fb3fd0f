// The sheet that reads a pairing QR code from a picture, where no camera
// scans: the person chooses an image file, pastes one (the clipboard's
// picture, or Ctrl+V) or drops one. It resolves with the code's text, or
// null when closed; a picture without a code says so and stays open.

import { openLayer } from "../blocks/overlay-stack";
import { translate } from "../i18n/i18n";
import { pickImageWithFileInput } from "../sheets/photo-pick";
import { decodeQrImage, QrImageError } from "./qr-image";

let open = false;

export function isQrScanSheetOpen(): boolean {
  return open;
}

function button(className: string, key: string): HTMLButtonElement {
  const el = document.createElement("button");
  el.type = "button";
  el.className = className;
  el.textContent = translate(key);
  return el;
}

function firstImage(files: Iterable<File> | null | undefined): File | null {
  for (const file of files ?? []) if (file.type.startsWith("image/")) return file;
  return null;
}

/** The clipboard's picture, where the page may read it; null when it holds none. */
async function clipboardImage(): Promise<Blob | null> {
  for (const item of await navigator.clipboard.read()) {
    const type = item.types.find((t) => t.startsWith("image/"));
    if (type) return item.getType(type);
  }
  return null;
}

export function openQrScanSheet(): Promise<string | null> {
  if (open) return Promise.resolve(null);
  open = true;
  return new Promise((resolve) => {
    const overlay = document.createElement("div");
    overlay.className = "pair-overlay qr-scan-overlay";
    const sheet = document.createElement("div");
    sheet.className = "pair-sheet qr-scan-sheet";
    sheet.setAttribute("role", "dialog");
    sheet.setAttribute("aria-modal", "true");
    sheet.setAttribute("aria-labelledby", "qr-scan-title");
    const title = document.createElement("h2");
    title.id = "qr-scan-title";
    title.textContent = translate("scan.title");
    const hint = document.createElement("p");
    hint.className = "qr-scan-hint";
    hint.textContent = translate("scan.hint");
    const status = document.createElement("p");
    status.className = "qr-scan-status";
    status.setAttribute("role", "status");
    status.hidden = true;
    const choose = button("btn btn-primary qr-scan-choose", "scan.chooseImage");
    choose.dataset["primaryAction"] = "true";
    const actions = document.createElement("div");
    actions.className = "sheet-footer qr-scan-actions";
    actions.append(choose);
    // Reading the clipboard on a press is offered where the page may; a paste works everywhere.
    const canReadClipboard = typeof navigator !== "undefined" && typeof navigator.clipboard?.read === "function";
    const paste = canReadClipboard ? button("btn qr-scan-paste", "scan.pasteImage") : null;
    if (paste) actions.append(paste);
    const close = button("btn qr-scan-close", "common.close");
    actions.append(close);
    sheet.append(title, hint, status, actions);
    overlay.append(sheet);
    document.body.append(overlay);

    let reading = false;
    const say = (key: string | null): void => {
      status.hidden = key === null;
      status.textContent = key === null ? "" : translate(key);
    };
    const finish = (text: string | null): void => {
      if (!open) return;
      open = false;
      document.removeEventListener("paste", onPaste, true);
      layer.release();
      overlay.remove();
      resolve(text);
    };
    const read = async (picture: Blob | null): Promise<void> => {
      if (reading) return;
      if (!picture) {
        say("scan.noClipboardImage");
        return;
      }
      reading = true;
      say("scan.reading");
      try {
        finish(await decodeQrImage(picture));
      } catch (err) {
        say(err instanceof QrImageError && err.kind === "notFound" ? "scan.notFound" : "scan.unreadable");
      } finally {
        reading = false;
      }
    };
    function onPaste(event: ClipboardEvent): void {
      const picture = firstImage(event.clipboardData?.files);
      if (!picture) return;
      event.preventDefault();
      void read(picture);
    }
    document.addEventListener("paste", onPaste, true);
    choose.addEventListener("click", () => pickImageWithFileInput((file) => void read(file)));
    paste?.addEventListener("click", () => {
      clipboardImage().then(
        (picture) => read(picture),
        () => say("scan.noClipboardImage"),
      );
    });
    sheet.addEventListener("dragover", (event) => event.preventDefault());
    sheet.addEventListener("drop", (event) => {
      event.preventDefault();
      const picture = firstImage(event.dataTransfer?.files);
      if (picture) void read(picture);
      else say("scan.unreadable");
    });
    close.addEventListener("click", () => finish(null));
    overlay.addEventListener("click", (event) => {
      if (event.target === overlay) finish(null);
    });
    const layer = openLayer({ overlay: "qr-scan-overlay", backdrop: overlay, dialog: sheet, close: () => finish(null), initialFocus: choose });
  });
}
