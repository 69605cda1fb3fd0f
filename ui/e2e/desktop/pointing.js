// Where the window tests may send a real click: the X server delivers it to
// whatever is drawn at the point, so the point must show the element itself,
// not a sheet still closing over it or a row still moving into place; and
// the page's own clicks, made on the element they found in the same turn.
// Shared by the drivers of ui/e2e/desktop (copied beside them into the page).

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Whether the element's box is still `rect` (it has not moved or changed size since). */
export function stillAt(el, rect) {
  const r = el?.getBoundingClientRect();
  return r !== undefined && r.left === rect.left && r.top === rect.top && r.width === rect.width && r.height === rect.height;
}

/** An element as a failure names it: its tag, id and classes. */
export function describe(el) {
  if (!el) return "nothing";
  const id = el.id ? `#${el.id}` : "";
  const classes = [...el.classList].map((c) => `.${c}`).join("");
  return `${el.tagName.toLowerCase()}${id}${classes}`;
}

function usable(el) {
  if (!el.isConnected || el.closest("[hidden], [inert]")) return false;
  if (el.disabled || el.getAttribute("aria-disabled") === "true") return false;
  const style = getComputedStyle(el);
  return style.visibility !== "hidden" && style.pointerEvents !== "none";
}

/** The element's centre when a click there reaches it (the topmost element there is it or inside it), else null. */
function reachableCentre(el) {
  if (!el || !usable(el)) return null;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) return null;
  const hit = document.elementFromPoint(x, y);
  return hit && el.contains(hit) ? { x: Math.round(x), y: Math.round(y), rect: r } : null;
}

/**
 * Waits until a click at the centre of the element `find()` returns would
 * reach it, enabled and shown, at the same point on two looks 50 ms apart;
 * answers the element, that point in the page's coordinates and the
 * element's box.
 */
export async function clickablePoint(what, find, limitMs = 30000) {
  const start = Date.now();
  let last = null;
  for (;;) {
    const el = find();
    const point = reachableCentre(el);
    if (point && last && last.el === el && last.x === point.x && last.y === point.y) return { el, ...point };
    last = point ? { el, ...point } : null;
    if (Date.now() - start > limitMs) {
      const r = el?.getBoundingClientRect();
      const at = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
      throw new Error(`timed out waiting for ${what} to be clickable (${el ? `its centre shows ${describe(at)}` : "not found"})`);
    }
    await sleep(50);
  }
}

/**
 * Waits until `find()` returns an element and clicks it in the same turn.
 * The page repaints its lists from promise callbacks (a tab's paint, a load
 * coming in), and one may run in the microtasks after an await: an element
 * found before it and clicked after is a detached copy whose click reaches
 * no handler. Answers the element clicked.
 */
export async function clickOnceFound(what, find, limitMs = 30000) {
  const start = Date.now();
  for (;;) {
    const el = find();
    if (el?.isConnected) {
      el.click();
      return el;
    }
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}
