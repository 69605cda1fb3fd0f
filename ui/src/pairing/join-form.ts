// One join form: an input for a link or a manual code, its join button, an
// on-screen number pad, a scan button and an error line.

import { shouldShowQrScanButton } from "../blocks/platform";
import { relayUrlInput } from "../elements";
import { errorMessage } from "../host/host-client";
import { translate } from "../i18n/i18n";
import { connectFromSettings, isRelaySessionActive, normaliseRelayUrl } from "../relay/connection";
import { formatJoinInput, joinButtonState } from "./invite-model";
import { redeemInviteAndJoin, scanPairingQrCode } from "./redeem";

export interface JoinFormElements {
  input: HTMLInputElement;
  joinButton: HTMLButtonElement;
  scanButton: HTMLButtonElement | null;
  numpad: HTMLElement | null;
  errorLine: HTMLElement;
  onSuccess: () => void;
}

const MAX_CODE_DIGITS = 8;

/** A redeem that could not reach the relay this device is set to (the back end's "relay unreachable…"). */
export function isRelayUnreachable(message: string): boolean {
  return /\brelay unreachable\b/i.test(message);
}

function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

/**
 * Under the error of an invite that could not reach the relay: the relay
 * field at hand, prefilled with the relay this device is set to, and a
 * button that connects to the address typed and joins again.
 */
function offerRelayField(errorLine: HTMLElement, rejoin: () => Promise<void>): void {
  errorLine.parentElement?.querySelector(".join-relay-row")?.remove();
  const row = document.createElement("div");
  row.className = "join-relay-row";
  const label = document.createElement("label");
  label.className = "field-label";
  label.textContent = translate("app.relayUrl");
  const field = document.createElement("input");
  field.type = "text";
  field.className = "join-relay-input";
  field.autocomplete = "off";
  field.spellcheck = false;
  field.value = relayUrlInput.value;
  label.append(field);
  const use = document.createElement("button");
  use.type = "button";
  use.className = "btn btn-primary join-relay-use";
  use.textContent = translate("pair.useRelay");
  const connect = async () => {
    const url = normaliseRelayUrl(field.value);
    if (url === "") {
      field.focus();
      return;
    }
    use.disabled = true;
    relayUrlInput.value = url;
    await connectFromSettings().catch(() => undefined);
    use.disabled = false;
    if (!isRelaySessionActive()) {
      errorLine.textContent = translate("pair.relayStillUnreachable", { relay: hostOf(url) });
      errorLine.hidden = false;
      return;
    }
    row.remove();
    await rejoin();
  };
  use.addEventListener("click", () => void connect());
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    void connect();
  });
  row.append(label, use);
  errorLine.after(row);
  field.focus();
  field.select();
}
function coarsePointer(): boolean {
  return typeof matchMedia === "function" && matchMedia("(pointer: coarse)").matches;
}

export function wireInviteJoinForm(form: JoinFormElements): void {
  const { input, joinButton, scanButton, numpad, errorLine, onSuccess } = form;
  const update = () => {
    const state = joinButtonState(input.value);
    joinButton.disabled = !state.enabled;
    joinButton.hidden = !state.enabled;
    joinButton.classList.toggle("settings-action-btn--ready", state.ready);
  };
  const hideError = () => {
    errorLine.textContent = "";
    errorLine.hidden = true;
    errorLine.parentElement?.querySelector(".join-relay-row")?.remove();
  };
  const join = async () => {
    if (input.value.trim() === "") return;
    hideError();
    joinButton.disabled = true;
    joinButton.hidden = true;
    try {
      await redeemInviteAndJoin(input.value);
      input.value = "";
      onSuccess();
    } catch (err) {
      const message = errorMessage(err).replace(/^Error:\s*/, "");
      if (isRelayUnreachable(message)) {
        // Said in a person's words, with what to do and the field to do it in.
        errorLine.textContent = translate("pair.relayUnreachable", { relay: hostOf(relayUrlInput.value.trim()) || "—" });
        errorLine.hidden = false;
        offerRelayField(errorLine, join);
      } else {
        errorLine.textContent = message;
        errorLine.hidden = false;
      }
    }
    update();
  };
  input.addEventListener("input", () => {
    const formatted = formatJoinInput(input.value);
    if (formatted !== input.value) input.value = formatted;
    update();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || joinButton.disabled) return;
    event.preventDefault();
    void join();
  });
  joinButton.addEventListener("click", () => void join());
  numpad?.addEventListener("click", (event) => {
    const key = (event.target as HTMLElement | null)?.closest<HTMLElement>("[data-numpad-action]");
    if (!key) return;
    const digits = input.value.replace(/\D/g, "");
    const action = key.dataset["numpadAction"];
    if (action === "digit") {
      const digit = key.dataset["digit"] ?? "";
      if (!/^\d$/.test(digit) || digits.length >= MAX_CODE_DIGITS) return;
      input.value = formatJoinInput(digits + digit);
    } else if (action === "backspace") {
      input.value = formatJoinInput(digits.slice(0, -1));
    } else {
      return;
    }
    hideError();
    if (!coarsePointer()) input.focus({ preventScroll: true });
    update();
  });
  if (scanButton) {
    scanButton.hidden = !shouldShowQrScanButton();
    scanButton.addEventListener("click", async () => {
      if (await scanPairingQrCode()) onSuccess();
    });
  }
  update();
}
