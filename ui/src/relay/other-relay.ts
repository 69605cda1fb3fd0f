// Asking before this device connects to a relay host other than its own:
// an invite or an answered listing names the relay its collection is kept
// on, and the one session this device runs then moves there with every
// collection it carries. The person sees the host and decides.

import { openModalSheet } from "../blocks/modal-sheet";
import { relayHostOf } from "../pairing/invite-model";

export interface OtherRelayTexts {
  /** The sheet's name and the prefix of its parts' classes ("pair-relay-confirm"). */
  overlay: string;
  backdropClass: string;
  panelClass: string;
  title: string;
  /** The question, "{host}" where the host is shown. */
  text: string;
  connect: string;
  cancel: string;
}

/**
 * Resolves at once when `relayUrl` is on the host of `ownRelayUrl`, else when
 * the person chooses to connect there; rejects with `cancelled()` when they
 * close the sheet instead.
 */
export function confirmOtherRelayHost(
  relayUrl: string,
  ownRelayUrl: string | null,
  texts: OtherRelayTexts,
  cancelled: () => Error,
): Promise<void> {
  const theirs = relayHostOf(relayUrl);
  if (!theirs || (ownRelayUrl && relayHostOf(ownRelayUrl) === theirs)) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const title = document.createElement("h2");
    title.id = `${texts.overlay}-title`;
    title.textContent = texts.title;
    let decided = false;
    const modal = openModalSheet({
      overlay: texts.overlay,
      backdropClass: texts.backdropClass,
      panelClass: texts.panelClass,
      dialog: true,
      title,
      trapFocus: true,
      onClose: () => {
        if (!decided) reject(cancelled());
      },
    });
    modal.panel.setAttribute("aria-labelledby", title.id);
    const text = document.createElement("p");
    text.className = `${texts.overlay}-text`;
    const host = document.createElement("strong");
    host.className = `${texts.overlay}-host`;
    host.textContent = theirs;
    const [before, after = ""] = texts.text.split("{host}");
    text.append(before ?? "", host, after);
    const connect = document.createElement("button");
    connect.type = "button";
    connect.className = `btn btn-primary ${texts.overlay}-connect`;
    connect.textContent = texts.connect;
    connect.addEventListener("click", () => {
      decided = true;
      modal.close();
      resolve();
    });
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = `btn btn-ghost ${texts.overlay}-cancel`;
    cancel.textContent = texts.cancel;
    cancel.addEventListener("click", () => modal.close());
    modal.panel.append(text, connect, cancel);
  });
}
