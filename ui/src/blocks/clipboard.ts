// Writing text to the clipboard: the clipboard API where the page may use it,
// else a selected hidden text area and the copy command.

export async function copyTextToClipboard(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // a page outside a secure context, or without permission: the fallback below
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  area.style.left = "-9999px";
  document.body.append(area);
  const active = document.activeElement as HTMLElement | null;
  area.select();
  let copied = false;
  try {
    copied = document.execCommand?.("copy") === true;
  } finally {
    area.remove();
    active?.focus?.({ preventScroll: true });
  }
  if (!copied) throw new Error("The clipboard is not available");
}
