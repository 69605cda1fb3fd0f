// The colour theme: a stored choice ("light" or "dark"), else the system's
// preference, and the Settings switch that flips it.

import { onLocaleChange, translate } from "./i18n/i18n";

export type ColorTheme = "light" | "dark";

export const COLOR_THEME_STORAGE_KEY = "orvane.colorTheme";
const SVG_NS = "http://www.w3.org/2000/svg";

function isTheme(value: unknown): value is ColorTheme {
  return value === "light" || value === "dark";
}

export function storedColorTheme(): ColorTheme | null {
  try {
    const value = localStorage.getItem(COLOR_THEME_STORAGE_KEY);
    return isTheme(value) ? value : null;
  } catch {
    return null;
  }
}

function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

export function effectiveColorTheme(): ColorTheme {
  return storedColorTheme() ?? (systemPrefersDark() ? "dark" : "light");
}

export function applyColorTheme(theme: ColorTheme | null | undefined): void {
  const root = document.documentElement;
  if (isTheme(theme)) root.setAttribute("data-theme", theme);
  else root.removeAttribute("data-theme");
}

function themeToggle(): HTMLElement | null {
  return document.getElementById("settings-theme-toggle");
}

/** Labels the Settings switch by what it would switch to. */
export function labelThemeToggle(): void {
  const toggle = themeToggle();
  if (!toggle) return;
  const effective = effectiveColorTheme();
  const dark = effective === "dark";
  toggle.dataset["effectiveTheme"] = effective;
  toggle.setAttribute("aria-label", translate(dark ? "app.themeSwitchLight" : "app.themeSwitchDark"));
  const label = document.getElementById("settings-theme-label");
  if (label) {
    const key = dark ? "app.themeLight" : "app.themeDark";
    label.setAttribute("data-i18n", key);
    label.textContent = translate(key);
  }
}

export function setColorTheme(theme: ColorTheme): void {
  try {
    localStorage.setItem(COLOR_THEME_STORAGE_KEY, theme);
  } catch {
    // the theme still applies for this page
  }
  applyColorTheme(theme);
  labelThemeToggle();
}

export function toggleColorTheme(): void {
  setColorTheme(effectiveColorTheme() === "dark" ? "light" : "dark");
}

/** A circle half filled; the filled parts take the current text colour. */
export function buildThemeIcon(): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", "24");
  svg.setAttribute("height", "24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  const ring = document.createElementNS(SVG_NS, "circle");
  ring.setAttribute("cx", "12");
  ring.setAttribute("cy", "12");
  ring.setAttribute("r", "9");
  ring.setAttribute("fill", "none");
  ring.setAttribute("stroke", "currentColor");
  ring.setAttribute("stroke-width", "2");
  const half = document.createElementNS(SVG_NS, "path");
  half.setAttribute("d", "M12 3a9 9 0 0 1 0 18z");
  half.setAttribute("fill", "currentColor");
  svg.append(ring, half);
  return svg;
}

let systemListener: ((event: MediaQueryListEvent) => void) | null = null;
let relabelOnLocaleChange = false;

export function initColorTheme(): void {
  applyColorTheme(storedColorTheme());
  const icon = document.getElementById("settings-theme-icon");
  if (icon) icon.replaceChildren(buildThemeIcon());
  labelThemeToggle();
  if (!relabelOnLocaleChange) {
    relabelOnLocaleChange = true;
    onLocaleChange(() => labelThemeToggle());
  }
  if (!systemListener && typeof matchMedia === "function") {
    systemListener = () => {
      // With a stored choice the system's change shows nothing; the stylesheet
      // follows the system alone, only the switch needs its new label.
      if (!storedColorTheme()) labelThemeToggle();
    };
    try {
      matchMedia("(prefers-color-scheme: dark)").addEventListener("change", systemListener);
    } catch {
      // an old engine without change events keeps the label it has
    }
  }
}

/** The switch toggles the theme and closes Settings (through the given close action). */
export function wireThemeToggle(closeSettings: () => void): void {
  themeToggle()?.addEventListener("click", () => {
    toggleColorTheme();
    closeSettings();
  });
}
