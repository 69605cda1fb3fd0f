// Whether a message is emoji only (shown large, without a bubble): every
// grapheme cluster that is not blank is made of emoji parts and is a
// pictograph, a flag (two regional indicators) or a keycap sequence.

const ZWJ = 0x200d;
const VS16 = 0xfe0f;
const KEYCAP = 0x20e3;
const PICTOGRAPHIC = /\p{Extended_Pictographic}/u;

function isRegionalIndicator(cp: number): boolean {
  return cp >= 0x1f1e6 && cp <= 0x1f1ff;
}

function isModifier(cp: number): boolean {
  return cp >= 0x1f3fb && cp <= 0x1f3ff;
}

function isKeycapBase(ch: string): boolean {
  return ch === "#" || ch === "*" || (ch >= "0" && ch <= "9");
}

function isEmojiPart(ch: string): boolean {
  const cp = ch.codePointAt(0) ?? 0;
  return cp === ZWJ || cp === VS16 || cp === KEYCAP || isRegionalIndicator(cp) || isModifier(cp) || isKeycapBase(ch) || PICTOGRAPHIC.test(ch);
}

function isKeycapSequence(chars: readonly string[]): boolean {
  if (chars.length === 2) return isKeycapBase(chars[0] as string) && chars[1]?.codePointAt(0) === KEYCAP;
  if (chars.length === 3) {
    return isKeycapBase(chars[0] as string) && chars[1]?.codePointAt(0) === VS16 && chars[2]?.codePointAt(0) === KEYCAP;
  }
  return false;
}

function isEmojiCluster(cluster: string): boolean {
  const chars = [...cluster];
  if (!chars.every(isEmojiPart)) return false;
  if (chars.some((ch) => PICTOGRAPHIC.test(ch))) return true;
  if (chars.length === 2 && chars.every((ch) => isRegionalIndicator(ch.codePointAt(0) ?? 0))) return true;
  return isKeycapSequence(chars);
}

function clusters(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter) return [text.replace(/\s+/g, "")];
  return [...new Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);
}

export function isEmojiOnly(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return false;
  const parts = clusters(trimmed).filter((c) => c.trim() !== "");
  return parts.length > 0 && parts.every(isEmojiCluster);
}
