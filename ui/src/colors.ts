// Thing colours: the palette, the canonical "#rrggbb" form, the contrast rule
// and the small DOM helpers that paint accents and swatches.

export interface ThingColorPreset {
  id: string;
  label: string;
  hex: string;
}

export const THING_COLOR_PRESETS: readonly ThingColorPreset[] = [
  { id: "teal", label: "Teal", hex: "#1a6b5c" },
  { id: "forest", label: "Forest", hex: "#15803d" },
  { id: "ocean", label: "Ocean", hex: "#1d5f8a" },
  { id: "indigo", label: "Indigo", hex: "#4f46a8" },
  { id: "plum", label: "Plum", hex: "#7e22ce" },
  { id: "berry", label: "Berry", hex: "#94285a" },
  { id: "ruby", label: "Ruby", hex: "#991b1b" },
  { id: "coral", label: "Coral", hex: "#b54a18" },
  { id: "amber", label: "Amber", hex: "#9a6209" },
  { id: "slate", label: "Slate", hex: "#4a5568" },
];

export const DEFAULT_CUSTOM_COLOR = "#1a6b5c";
export const CUSTOM_COLOR_MAX_LENGTH = 7;

const LIGHT_ROW_BACKGROUND: readonly [number, number, number] = [255, 253, 250];
const DARK_ROW_BACKGROUND: readonly [number, number, number] = [28, 28, 28];
const DARK_THEME_LIGHTEN = 0.45;
const MIN_CONTRAST_RATIO = 3;

/** "#" and six lower-case hex digits, or null when the text is no colour. */
export function normalizeHexColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  let text = value.trim();
  if (text === "") return null;
  if (text.startsWith("#")) text = text.slice(1);
  text = text.toLowerCase();
  if (text.length === 8) text = text.slice(0, 6);
  else if (text.length === 3) text = [...text].map((c) => c + c).join("");
  return /^[0-9a-f]{6}$/.test(text) ? `#${text}` : null;
}

export function pickHexColor(preferred: unknown, fallback: unknown): string | null {
  return normalizeHexColor(preferred == null ? fallback : preferred);
}

export function sameHexColor(a: unknown, b: unknown): boolean {
  const x = normalizeHexColor(a);
  const y = normalizeHexColor(b);
  return x !== null && x === y;
}

export function thingColorLabel(hex: unknown): string {
  const normal = normalizeHexColor(hex);
  if (!normal) return "";
  return THING_COLOR_PRESETS.find((p) => p.hex === normal)?.label ?? normal;
}

function channels(hex: string): [number, number, number] {
  return [
    Number.parseInt(hex.slice(1, 3), 16),
    Number.parseInt(hex.slice(3, 5), 16),
    Number.parseInt(hex.slice(5, 7), 16),
  ];
}

function linear(value: number): number {
  const c = value / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance([r, g, b]: readonly [number, number, number]): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrastRatio(a: readonly [number, number, number], b: readonly [number, number, number]): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** Readable on light rows, and (lightened as the dark theme shows it) on dark rows. */
export function meetsThingColorContrast(hex: unknown): boolean {
  const normal = normalizeHexColor(hex);
  if (!normal) return false;
  const rgb = channels(normal);
  const lightened = rgb.map((c) => Math.round(c * (1 - DARK_THEME_LIGHTEN) + 255 * DARK_THEME_LIGHTEN)) as [
    number,
    number,
    number,
  ];
  return (
    contrastRatio(rgb, LIGHT_ROW_BACKGROUND) >= MIN_CONTRAST_RATIO &&
    contrastRatio(lightened, DARK_ROW_BACKGROUND) >= MIN_CONTRAST_RATIO
  );
}

export function createThingColorChip(hex: unknown, options: { title?: string } = {}): HTMLSpanElement {
  const chip = document.createElement("span");
  chip.className = "thing-color-chip";
  chip.setAttribute("aria-hidden", "true");
  const normal = normalizeHexColor(hex);
  if (normal) {
    chip.style.setProperty("--chip-color", normal);
    chip.title = options.title ?? normal;
  }
  return chip;
}

/** The colour a "ThingColorSet" history summary names, else null. */
export function colorFromEventSummary(eventType: unknown, summary: unknown): string | null {
  if (eventType !== "ThingColorSet" || typeof summary !== "string") return null;
  const match = /#[0-9a-fA-F]{6}\b/.exec(summary);
  return match ? normalizeHexColor(match[0]) : null;
}

export function applyThingAccent(element: HTMLElement, hex: unknown): void {
  const normal = normalizeHexColor(hex);
  if (normal) {
    element.dataset["thingColor"] = normal;
    element.style.setProperty("--thing-accent", normal);
  } else {
    delete element.dataset["thingColor"];
    element.style.removeProperty("--thing-accent");
  }
}

export function applySpecialClass(element: Element, special: unknown): void {
  element.classList.toggle("entity-item--special", special === true);
}

const SWATCH_CLASS = "command-color-picker__swatch";
const SWATCH_SELECTED_CLASS = "command-color-picker__swatch--selected";

/** Fills an empty container with one button per preset; a filled one is left alone. */
export function buildColorSwatches(container: HTMLElement, onPick: (hex: string) => void): void {
  if (container.childElementCount > 0) return;
  for (const preset of THING_COLOR_PRESETS) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = SWATCH_CLASS;
    button.dataset["colorHex"] = preset.hex;
    button.title = preset.label;
    button.setAttribute("aria-label", preset.label);
    button.style.setProperty("--swatch-color", preset.hex);
    button.addEventListener("click", () => {
      const normal = normalizeHexColor(preset.hex);
      if (normal) onPick(normal);
    });
    container.append(button);
  }
}

export function markSelectedSwatch(container: HTMLElement, hex: unknown): void {
  for (const swatch of container.querySelectorAll<HTMLElement>(`.${SWATCH_CLASS}`)) {
    const selected = sameHexColor(swatch.dataset["colorHex"], hex);
    swatch.classList.toggle(SWATCH_SELECTED_CLASS, selected);
    swatch.setAttribute("aria-selected", selected ? "true" : "false");
  }
}

export interface ColorPathEntry {
  id: string;
  color?: string | null | undefined;
  children?: readonly { id: string; color?: string | null | undefined }[] | undefined;
}

function firstColorTowardsRoot(path: readonly ColorPathEntry[], from: number): string | null {
  for (let i = from; i >= 0; i -= 1) {
    const color = normalizeHexColor(path[i]?.color);
    if (color) return color;
  }
  return null;
}

/** The colour a thing shows: its own, else the nearest coloured ancestor's on the path. */
export function effectiveThingColor(thingId: string, path: readonly ColorPathEntry[]): string | null {
  const onPath = path.findIndex((entry) => entry.id === thingId);
  if (onPath >= 0) return firstColorTowardsRoot(path, onPath);
  const last = path[path.length - 1];
  if (last) {
    const node = last.id === thingId ? last : last.children?.find((child) => child.id === thingId);
    const own = normalizeHexColor(node?.color);
    if (own) return own;
  }
  return firstColorTowardsRoot(path, path.length - 1);
}
