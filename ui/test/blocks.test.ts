import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { useFakeClock } from "./support/fake-clock";
import {
  formatAgeAgo,
  formatAgeOld,
  formatDeviceLastSeenSuffix,
  formatFriendlyDateTime,
  formatInstallIdShort,
  formatLastSeenAgo,
  formatTimeAgo,
} from "../src/blocks/time-texts";
import {
  createEntityLabelElement,
  handleEntityLabelUrlClick,
  renderLabelIntoElement,
  splitLabelByUrls,
  thingDisplayLabel,
} from "../src/blocks/label-links";
import { geohashEncode } from "../src/blocks/geohash";
import { locationBadgeText, parsePrecision, snapLocationToPrecision } from "../src/blocks/location-precision";
import { releaseFocus, trapFocus } from "../src/blocks/focus-trap";
import { playAddThingSfx, resetSfxForTests } from "../src/blocks/sounds";
import { attentionHouseIcon, sectionToggleEye } from "../src/blocks/icons";
import { isMobileDevice, shouldShowQrScanButton } from "../src/blocks/platform";
import { setHostClientForTests } from "../src/host/host-client";
import { setLocale } from "../src/i18n/i18n";

installDom();

/** A local time in the test zone (Europe/Amsterdam). */
function local(y: number, m: number, d: number, h = 12, min = 0, s = 0): Date {
  return new Date(y, m - 1, d, h, min, s);
}

describe("time texts", () => {
  let fake: ReturnType<typeof useFakeClock>;
  // Wednesday 15 January 2025, 14:30 local.
  beforeEach(() => {
    fake = useFakeClock(local(2025, 1, 15, 14, 30));
  });
  afterEach(() => fake.restore());

  it("says how long ago, in whole units", () => {
    const now = fake.clock.now();
    const cases: [number | Date, string][] = [
      [now - 30_000, "just now"],
      [now - 44_999, "just now"],
      [now - 50_000, "1 minute ago"],
      [now - 61 * 60_000, "1 hour ago"],
      [now - 5 * 3_600_000, "5 hours ago"],
      [now - 29 * 86_400_000, "29 days ago"],
      [local(2024, 12, 10, 14, 30), "1 month ago"],
      [local(2024, 11, 16, 14, 30), "1 month ago"],
      [local(2024, 11, 15, 14, 30), "2 months ago"],
      [local(2024, 1, 16, 14, 30), "11 months ago"],
      [local(2024, 1, 15, 14, 30), "1 year ago"],
      [local(2022, 1, 16, 9, 0), "2 years ago"],
      [now + 3_600_000, "just now"],
    ];
    for (const [ts, text] of cases) assert.equal(formatTimeAgo(new Date(ts).toISOString()), text, new Date(ts).toISOString());
    assert.equal(formatTimeAgo(""), "");
    assert.equal(formatTimeAgo("not a date"), "");
  });

  it("names recent days, this week and last week", () => {
    const cases: [Date, string][] = [
      [local(2025, 1, 15, 9, 5), "Today, 9:05"],
      [local(2025, 1, 14, 23, 59), "Yesterday, 23:59"],
      [local(2025, 1, 13, 8, 0), "Monday, 8:00"],
      [local(2025, 1, 7, 18, 20), "Last week Tuesday, 18:20"],
      [local(2025, 1, 6, 0, 0), "Last week Monday, 0:00"],
      [local(2025, 1, 5, 10, 0), "5 Jan, 10:00"],
      [local(2024, 12, 24, 10, 0), "24 Dec 2024, 10:00"],
    ];
    for (const [ts, text] of cases) assert.equal(formatFriendlyDateTime(ts), text);
  });

  it("counts calendar ages and last-seen days between local midnights", () => {
    const cases: [Date, string, string, string][] = [
      [local(2025, 1, 15, 0, 1), "today", "0 days old", "Last seen today"],
      [local(2025, 1, 14, 23, 59), "1 day ago", "1 day old", "Last seen 1 day ago"],
      [local(2025, 1, 9, 12), "6 days ago", "6 days old", "Last seen 6 days ago"],
      [local(2025, 1, 8, 12), "1 week ago", "1 week old", "Last seen 7 days ago"],
      [local(2024, 12, 18, 12), "4 weeks ago", "4 weeks old", "Last seen 28 days ago"],
      [local(2024, 12, 15, 12), "1 month ago", "1 month old", "Last seen 1 month ago"],
      [local(2024, 1, 15, 12), "1 year ago", "1 year old", "Last seen 1 year ago"],
      [local(2025, 1, 20, 12), "today", "0 days old", "Last seen today"],
    ];
    for (const [ts, ago, old, seen] of cases) {
      assert.equal(formatAgeAgo(ts), ago, `ago ${ts.toISOString()}`);
      assert.equal(formatAgeOld(ts), old, `old ${ts.toISOString()}`);
      assert.equal(formatLastSeenAgo(ts), seen, `seen ${ts.toISOString()}`);
    }
    assert.equal(formatDeviceLastSeenSuffix(local(2025, 1, 10)), ", last seen 5 days ago");
    assert.equal(formatDeviceLastSeenSuffix(null), "");
  });

  it("says them in the person's language", () => {
    const now = fake.clock.now();
    const cases: [string, () => string, string][] = [
      ["de", () => formatTimeAgo(new Date(now - 5 * 3_600_000).toISOString()), "vor 5 Stunden"],
      ["de", () => formatAgeOld(local(2025, 1, 9, 12)), "6 Tage alt"],
      ["de", () => formatLastSeenAgo(local(2025, 1, 15, 0, 1)), "Zuletzt gesehen heute"],
      ["de", () => formatFriendlyDateTime(local(2025, 1, 13, 8, 0)), "Montag, 8:00"],
      ["de", () => formatFriendlyDateTime(local(2024, 12, 24, 10, 0)), "24. Dez. 2024, 10:00"],
      ["ru", () => formatAgeAgo(local(2025, 1, 9, 12)), "6 дней назад"],
      ["ru", () => formatAgeOld(local(2025, 1, 13, 12)), "создано 2 дня назад"],
      ["ru", () => formatDeviceLastSeenSuffix(local(2025, 1, 14, 12)), ", последний раз в сети 1 день назад"],
      ["zh", () => formatFriendlyDateTime(local(2025, 1, 14, 23, 59)), "昨天 23:59"],
      ["fr", () => formatTimeAgo(new Date(now - 30_000).toISOString()), "à l’instant"],
    ];
    try {
      for (const [code, text, expected] of cases) {
        setLocale(code as Parameters<typeof setLocale>[0]);
        assert.equal(text(), expected, code);
      }
    } finally {
      setLocale("en");
    }
  });

  it("counts local days across the spring clock change", () => {
    fake.clock.setNow(local(2025, 3, 31, 0, 30));
    assert.equal(formatAgeAgo(local(2025, 3, 30, 0, 10)), "1 day ago");
    assert.equal(formatFriendlyDateTime(local(2025, 3, 30, 23, 0)), "Yesterday, 23:00");
  });

  it("shortens install ids", () => {
    assert.equal(formatInstallIdShort("0123456789"), "01234567…");
    assert.equal(formatInstallIdShort("01234567"), "01234567");
    assert.equal(formatInstallIdShort(""), "");
  });
});

describe("labels with links", () => {
  it("splits web addresses out of labels", () => {
    const cases: [string, unknown[]][] = [
      [
        "See www.example.org/path.",
        [
          { kind: "text", value: "See " },
          { kind: "url", value: "www.example.org/path", href: "https://www.example.org/path" },
          { kind: "text", value: "." },
        ],
      ],
      [
        "(https://a.example/x?q=1), then HTTP://B.example!",
        [
          { kind: "text", value: "(" },
          { kind: "url", value: "https://a.example/x?q=1", href: "https://a.example/x?q=1" },
          { kind: "text", value: "), then " },
          { kind: "url", value: "HTTP://B.example", href: "HTTP://B.example" },
          { kind: "text", value: "!" },
        ],
      ],
      ["ftp://files.example/a", [{ kind: "text", value: "ftp://files.example/a" }]],
      ["https:// example", [{ kind: "text", value: "https:// example" }]],
      ["https://.", [{ kind: "text", value: "https://." }]],
      ["plain", [{ kind: "text", value: "plain" }]],
      ["", [{ kind: "text", value: "" }]],
    ];
    for (const [text, segments] of cases) assert.deepEqual(splitLabelByUrls(text), segments, text);
  });

  it("renders links as spans and never reads the label as markup", () => {
    const label = createEntityLabelElement('<img src=x onerror="boom()"> www.x.example', { special: true, done: true });
    assert.equal(label.className, "entity-label entity-label--done");
    assert.equal(label.querySelector("img"), null);
    assert.equal(label.textContent, '⭐ <img src=x onerror="boom()"> www.x.example');
    const link = label.querySelector(".entity-label-link");
    assert.equal(link?.getAttribute("role"), "link");
    assert.equal(link?.getAttribute("data-external-url"), "https://www.x.example");
  });

  it("keeps a label's own direction, and names a label that would show nothing by the thing's id", () => {
    // Right-to-left text beside left-to-right text stays whole: the label takes its direction from itself.
    assert.equal(createEntityLabelElement("שלום 12:30 עולם").dir, "auto");
    const title = document.createElement("h2");
    renderLabelIntoElement(title, "مرحبا", { special: true });
    assert.equal(title.dir, "auto");
    const id = "abcdef01-2345-4678-89ab-cdef01234567";
    const untitled = "Untitled thing [abcdef01]";
    const cases: [string | null | undefined, string][] = [
      ["Post letter", "Post letter"],
      [" spaced ", " spaced "],
      ["\u200bX", "\u200bX"],
      ["", untitled],
      [null, untitled],
      [undefined, untitled],
      [" \t\n\u00a0\u3000", untitled],
      // Zero-width space and joiner, a direction mark, a soft hyphen, a control.
      ["\u200b\u200d\u200f\u00ad\u0007", untitled],
      // The blank letters of Hangul and Braille.
      ["\u3164\u115f\u2800", untitled],
    ];
    for (const [label, shown] of cases) assert.equal(thingDisplayLabel(id, label), shown, JSON.stringify(label));
  });

  it("opens http links through the host on click and leaves other clicks alone", async () => {
    const opened: string[] = [];
    setHostClientForTests({ kind: "http", openUrl: async (url: string) => void opened.push(url) } as never);
    const label = createEntityLabelElement("go https://a.example now");
    document.body.replaceChildren(label);
    const link = label.querySelector(".entity-label-link");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link?.dispatchEvent(click);
    assert.equal(handleEntityLabelUrlClick(click), true);
    assert.equal(click.defaultPrevented, true);
    assert.deepEqual(opened, ["https://a.example"]);
    const plain = new MouseEvent("click", { bubbles: true, cancelable: true });
    label.dispatchEvent(plain);
    assert.equal(handleEntityLabelUrlClick(plain), false);
    link?.setAttribute("data-external-url", "javascript:alert(1)");
    const evil = new MouseEvent("click", { bubbles: true, cancelable: true });
    link?.dispatchEvent(evil);
    assert.equal(handleEntityLabelUrlClick(evil), false);
    setHostClientForTests(null);
  });
});

describe("location precision", () => {
  it("parses precision names", () => {
    const cases: [unknown, string | null][] = [
      [" Place_Name ", "place_name"],
      ["placename", "place_name"],
      ["NEIGHBORHOOD", "neighborhood"],
      ["exact", "exact"],
      ["city", null],
      [undefined, null],
    ];
    for (const [name, tier] of cases) assert.equal(parsePrecision(name), tier, String(name));
  });

  it("stores one point and radius for every point of a neighbourhood cell", () => {
    const a = snapLocationToPrecision("neighborhood", 52.37, 4.89, "  Centrum ");
    const b = snapLocationToPrecision("neighborhood", 52.3702, 4.8903);
    assert.equal(geohashEncode(52.37, 4.89, 6), geohashEncode(52.3702, 4.8903, 6));
    assert.deepEqual([a.lat, a.lng, a.radiusM, a.geohash], [b.lat, b.lng, 610, geohashEncode(52.37, 4.89, 6)]);
    assert.equal(a.placeLabel, "Centrum");
    assert.notEqual(a.lat, 52.37);
    const exact = snapLocationToPrecision("exact", 52.37, 4.89);
    assert.deepEqual([exact.lat, exact.lng, exact.radiusM, exact.geohash?.length], [52.37, 4.89, 0, 12]);
    const named = snapLocationToPrecision("place_name", null, null, "Home");
    assert.deepEqual([named.lat, named.lng, named.radiusM, named.placeLabel], [null, null, 0, "Home"]);
    assert.throws(() => snapLocationToPrecision("approximate", null, 4), { message: "Coordinates required for this precision tier" });
    assert.equal(geohashEncode(57.64911, 10.40744, 11), "u4pruydqqvj");
  });

  it("writes the badge from label, distance or tier", () => {
    const cases: [Parameters<typeof locationBadgeText>[0], number | undefined, string][] = [
      [{ place_label: " Market " }, 20, "📍 Market"],
      [{ placeLabel: "Park" }, undefined, "📍 Park"],
      [{ precision: "exact" }, 999.6, "📍 ~1000 m"],
      [{ precision: "exact" }, 1000, "📍 ~1.0 km"],
      [{ precision: "exact" }, 12_345, "📍 ~12.3 km"],
      [{ precision: "place_name" }, undefined, "📍 Place"],
      [{ precision: "approximate" }, Number.NaN, "📍 Nearby"],
      [null, undefined, "📍 Nearby"],
    ];
    for (const [loc, distance, text] of cases) assert.equal(locationBadgeText(loc, distance), text);
  });
});

describe("focus trap", () => {
  let fake: ReturnType<typeof useFakeClock>;
  beforeEach(() => {
    fake = useFakeClock();
  });
  afterEach(() => fake.restore());

  function dialog(html: string) {
    const opener = document.createElement("button");
    opener.textContent = "open";
    const sheet = document.createElement("div");
    sheet.innerHTML = html;
    document.body.replaceChildren(opener, sheet);
    opener.focus();
    return { opener, sheet };
  }

  function tab(shift = false) {
    const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
  }

  it("cycles Tab inside the dialog and gives the focus back on release", async () => {
    const { opener, sheet } = dialog(
      '<button id="a">a</button><button disabled>x</button><input id="b"><span tabindex="-1">no</span><a id="c" href="#">c</a><div hidden><button>h</button></div>',
    );
    trapFocus(sheet);
    assert.equal(sheet.getAttribute("role"), "dialog");
    assert.equal(sheet.getAttribute("aria-modal"), "true");
    await fake.clock.advance(20);
    assert.equal(document.activeElement?.id, "a", "the first focusable element, on the next frame");
    document.getElementById("c")?.focus();
    assert.equal(tab().defaultPrevented, true);
    assert.equal(document.activeElement?.id, "a");
    tab(true);
    assert.equal(document.activeElement?.id, "c");
    document.getElementById("b")?.focus();
    assert.equal(tab().defaultPrevented, false, "inside the cycle the browser moves the focus");
    releaseFocus(sheet);
    assert.equal(document.activeElement, opener);
  });

  it("keeps the focus on a dialog without focusable elements, and honours the initial element", async () => {
    const { sheet } = dialog("<p>nothing to focus</p>");
    trapFocus(sheet);
    await fake.clock.advance(20);
    assert.equal(document.activeElement, sheet);
    assert.equal(tab().defaultPrevented, true);
    assert.equal(document.activeElement, sheet);
    releaseFocus(sheet);
    const second = dialog('<button id="x">x</button><button id="y">y</button>');
    trapFocus(second.sheet, { initialFocus: document.getElementById("y") });
    await fake.clock.advance(20);
    assert.equal(document.activeElement?.id, "y");
    releaseFocus(second.sheet);
  });

  it("leaves the focus where it is when the opener was removed", async () => {
    const { opener, sheet } = dialog('<button id="a">a</button>');
    trapFocus(sheet);
    await fake.clock.advance(20);
    opener.remove();
    releaseFocus(sheet);
    assert.equal(document.activeElement?.id, "a");
  });
});

describe("sound, icons and platform tests", () => {
  it("plays the add sound once for two adds within 500 ms", async () => {
    const fake = useFakeClock();
    resetSfxForTests();
    let plays = 0;
    class FakeAudio {
      volume = 1;
      currentTime = 5;
      muted = false;
      preload = "";
      constructor(readonly src: string) {}
      play() {
        plays += 1;
        return Promise.resolve();
      }
      pause() {}
    }
    const g = globalThis as Record<string, unknown>;
    g["Audio"] = FakeAudio;
    try {
      await playAddThingSfx();
      await fake.clock.advance(499);
      await playAddThingSfx();
      assert.equal(plays, 1);
      await fake.clock.advance(1);
      await playAddThingSfx();
      assert.equal(plays, 2);
    } finally {
      delete g["Audio"];
      fake.restore();
    }
  });

  it("draws one house per attention state and an eye per section state", () => {
    const shapes = (el: Element) => el.querySelectorAll("path,circle").length;
    const active = attentionHouseIcon("active");
    assert.equal(active.getAttribute("class"), "things-collection-attention-house-icon__svg");
    assert.equal(active.getAttribute("width"), "28");
    assert.deepEqual(
      (["active", "quiet", "muted", "archived"] as const).map((s) => shapes(attentionHouseIcon(s))),
      [2, 1, 2, 2],
    );
    const open = sectionToggleEye(true);
    assert.equal(open.className, "things-section-toggle__eye");
    assert.equal(open.getAttribute("aria-hidden"), "true");
    assert.notEqual(open.innerHTML, sectionToggleEye(false).innerHTML);
  });

  it("tells phones from desktops, and offers scanning where a camera or a picture can be read", () => {
    const cases: [string, boolean][] = [
      ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", true],
      ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", true],
      ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", false],
    ];
    for (const [ua, mobile] of cases) {
      Object.defineProperty(window.navigator, "userAgent", { value: ua, configurable: true });
      assert.equal(isMobileDevice(), mobile, ua);
      assert.equal(shouldShowQrScanButton(), mobile, ua);
    }
    // A desktop reads the code from a picture, where the page can draw one and read its pixels.
    const createObjectURL = URL.createObjectURL;
    const globals = globalThis as unknown as Record<string, unknown>;
    URL.createObjectURL = () => "blob:picture";
    globals["HTMLCanvasElement"] = (window as unknown as Record<string, unknown>)["HTMLCanvasElement"];
    try {
      assert.equal(shouldShowQrScanButton(), true);
    } finally {
      URL.createObjectURL = createObjectURL;
      delete globals["HTMLCanvasElement"];
    }
  });
});
