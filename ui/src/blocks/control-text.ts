// A control's text, written only when it changes. Writing the same text again
// replaces the text node, and WebKit drops a click whose press landed on a
// node that is gone by the release (the press and the release then share no
// node), so a button repainted while it is pressed would not act.

export function setControlText(el: HTMLElement, text: string): void {
  if (el.children.length === 0 && el.textContent === text) return;
  el.textContent = text;
}
