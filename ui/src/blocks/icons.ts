// Inline icons, built as SVG elements from small shape lists (never parsed
// from markup). Strokes and fills take the current text colour.

import type { AttentionState } from "../api/records";

const SVG_NS = "http://www.w3.org/2000/svg";

type Shape =
  | { tag: "path"; d: string; fill?: boolean }
  | { tag: "circle"; cx: number; cy: number; r: number; fill?: boolean };

function svg(viewBox: string, size: number, shapes: readonly Shape[], className?: string): SVGSVGElement {
  const root = document.createElementNS(SVG_NS, "svg");
  root.setAttribute("viewBox", viewBox);
  root.setAttribute("width", String(size));
  root.setAttribute("height", String(size));
  root.setAttribute("aria-hidden", "true");
  root.setAttribute("focusable", "false");
  if (className) root.setAttribute("class", className);
  for (const shape of shapes) {
    const el = document.createElementNS(SVG_NS, shape.tag);
    if (shape.tag === "path") el.setAttribute("d", shape.d);
    else {
      el.setAttribute("cx", String(shape.cx));
      el.setAttribute("cy", String(shape.cy));
      el.setAttribute("r", String(shape.r));
    }
    if (shape.fill) {
      el.setAttribute("fill", "currentColor");
    } else {
      el.setAttribute("fill", "none");
      el.setAttribute("stroke", "currentColor");
      el.setAttribute("stroke-width", "2");
      el.setAttribute("stroke-linecap", "round");
      el.setAttribute("stroke-linejoin", "round");
    }
    root.append(el);
  }
  return root;
}

const HOUSE = "M5 13 14 5l9 8M7 11.5V23h14V11.5";

const HOUSE_SHAPES: Readonly<Record<AttentionState, readonly Shape[]>> = {
  active: [{ tag: "path", d: HOUSE }, { tag: "path", d: "M12 23v-6h4v6" }],
  quiet: [{ tag: "path", d: HOUSE }],
  muted: [{ tag: "path", d: HOUSE }, { tag: "path", d: "M10 17h8" }],
  archived: [{ tag: "path", d: HOUSE }, { tag: "path", d: "M11 14l6 6M17 14l-6 6" }],
};

export const ATTENTION_HOUSE_ICON_CLASS = "things-collection-attention-house-icon__svg";

export function attentionHouseIcon(state: AttentionState, className = ATTENTION_HOUSE_ICON_CLASS): SVGSVGElement {
  return svg("0 0 28 28", 28, HOUSE_SHAPES[state] ?? HOUSE_SHAPES.active, className);
}

export function mailIcon(className?: string): SVGSVGElement {
  return svg(
    "0 0 24 24",
    20,
    [
      { tag: "path", d: "M3 6h18v12H3z" },
      { tag: "path", d: "M3 7l9 6 9-6" },
    ],
    className,
  );
}

export function peopleIcon(className?: string): SVGSVGElement {
  return svg(
    "0 0 24 24",
    20,
    [
      { tag: "circle", cx: 9, cy: 8, r: 3.5 },
      { tag: "path", d: "M2.5 20c.8-3.6 3.4-5.5 6.5-5.5s5.7 1.9 6.5 5.5" },
      { tag: "circle", cx: 17, cy: 9, r: 2.5 },
      { tag: "path", d: "M16.5 14.5c2.5.2 4.2 1.8 5 4.5" },
    ],
    className,
  );
}

/** The eye of a list section toggle: open while the section is shown. */
export function sectionToggleEye(shown: boolean): HTMLSpanElement {
  const span = document.createElement("span");
  span.className = "things-section-toggle__eye";
  span.setAttribute("aria-hidden", "true");
  const shapes: Shape[] = shown
    ? [
        { tag: "path", d: "M2 12s3.6-6 10-6 10 6 10 6-3.6 6-10 6S2 12 2 12z" },
        { tag: "circle", cx: 12, cy: 12, r: 2.5, fill: true },
      ]
    : [
        { tag: "path", d: "M2 12s3.6-6 10-6 10 6 10 6-3.6 6-10 6S2 12 2 12z" },
        { tag: "path", d: "M4 20 20 4" },
      ];
  span.append(svg("0 0 24 24", 18, shapes));
  return span;
}
