// The "change" a field sends when the page itself filled it in (a background
// prefill), told apart from one the person made: a form shows a field's
// findings only once the person has edited it.

const AUTOMATIC = "automatic";

/** A bubbling "change" marked as the page's own. */
export function automaticChange(): Event {
  return new CustomEvent("change", { bubbles: true, detail: AUTOMATIC });
}

export function isAutomaticChange(event: Event): boolean {
  return event instanceof CustomEvent && event.detail === AUTOMATIC;
}
