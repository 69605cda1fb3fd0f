// One join form: an input for a link or a manual code, its join button, an
// on-screen number pad, a scan button and an error line.

import { shouldShowQrScanButton } from "../blocks/platform";
import { errorMessage } from "../host/host-client";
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
      errorLine.textContent = errorMessage(err).replace(/^Error:\s*/, "");
      errorLine.hidden = false;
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
