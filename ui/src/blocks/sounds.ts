// The short pop played when a thing is added, and the chime of a thing marked done.

import { now } from "../clock";

/** The pop sound of the build output, beside the page. */
export const ADD_THING_SOUND_URL = "./orvane-pop.mp3";

const MIN_GAP_MS = 500;
const VOLUME = 0.7;

type AudioContextCtor = new () => AudioContext;

let lastPlay = Number.NEGATIVE_INFINITY;
let context: AudioContext | null | undefined;
let decoded: AudioBuffer | null = null;
let loading: Promise<AudioBuffer | null> | null = null;
let element: HTMLAudioElement | null = null;

function audioContext(): AudioContext | null {
  if (context !== undefined) return context;
  const g = globalThis as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  const Ctor = g.AudioContext ?? g.webkitAudioContext;
  try {
    context = Ctor ? new Ctor() : null;
  } catch {
    context = null;
  }
  return context;
}

function audioElement(): HTMLAudioElement | null {
  if (element) return element;
  if (typeof Audio !== "function") return null;
  element = new Audio(ADD_THING_SOUND_URL);
  element.preload = "auto";
  element.volume = VOLUME;
  return element;
}

function loadSound(ctx: AudioContext): Promise<AudioBuffer | null> {
  if (decoded) return Promise.resolve(decoded);
  if (!loading) {
    loading = (async () => {
      try {
        const response = await fetch(ADD_THING_SOUND_URL);
        if (!response.ok) throw new Error(`sfx http ${response.status}`);
        decoded = await ctx.decodeAudioData(await response.arrayBuffer());
        return decoded;
      } catch {
        return null;
      } finally {
        loading = null;
      }
    })();
  }
  return loading;
}

function playElement(): void {
  const el = audioElement();
  if (!el) return;
  try {
    el.currentTime = 0;
    el.volume = VOLUME;
    const played = el.play();
    if (played) played.catch(() => undefined);
  } catch {
    // a refused play stays silent
  }
}

function playBuffer(ctx: AudioContext, buffer: AudioBuffer): void {
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const gain = ctx.createGain();
  gain.gain.value = VOLUME;
  source.connect(gain);
  gain.connect(ctx.destination);
  source.start(0);
}

export async function playAddThingSfx(): Promise<void> {
  const at = now();
  if (at - lastPlay < MIN_GAP_MS) return;
  lastPlay = at;
  const ctx = audioContext();
  if (!ctx) {
    playElement();
    return;
  }
  try {
    if (ctx.state === "suspended") await ctx.resume();
    const buffer = decoded ?? (await loadSound(ctx));
    if (buffer) playBuffer(ctx, buffer);
    else playElement();
  } catch {
    playElement();
  }
}

/** Prepares sound output from within a user gesture, so later plays are allowed. */
export function unlockAddThingSfx(): void {
  try {
    const ctx = audioContext();
    if (ctx) {
      ctx.resume().catch(() => undefined);
      void loadSound(ctx);
    }
    const el = audioElement();
    if (!el) return;
    const volume = el.volume;
    el.muted = true;
    const restore = () => {
      el.pause();
      el.currentTime = 0;
      el.muted = false;
      el.volume = volume;
    };
    const played = el.play();
    if (played) played.then(restore, restore);
    else restore();
  } catch {
    // nothing to unlock
  }
}

/** Forgets the play time and the loaded sound; for tests. */
export function resetSfxForTests(): void {
  lastPlay = Number.NEGATIVE_INFINITY;
  context = undefined;
  decoded = null;
  loading = null;
  element = null;
}

// ---- Completion sound --------------------------------------------------------

const DONE_MIN_GAP_MS = 400;
let lastDonePlay = Number.NEGATIVE_INFINITY;
let doneContext: AudioContext | null | undefined;

function doneAudioContext(): AudioContext | null {
  if (doneContext !== undefined) return doneContext;
  const Ctor = (globalThis as { AudioContext?: new () => AudioContext }).AudioContext;
  try {
    doneContext = Ctor ? new Ctor() : null;
  } catch {
    doneContext = null;
  }
  return doneContext;
}

function note(ctx: AudioContext, type: OscillatorType, hz: number, start: number, length: number, peak: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = type;
  osc.frequency.value = hz;
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(peak, start + 0.018);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + length);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(start);
  osc.stop(start + length + 0.03);
}

/** Three short notes; a second call within 400 ms stays silent. */
export async function playDoneSfx(): Promise<void> {
  const at = now();
  if (at - lastDonePlay < DONE_MIN_GAP_MS) return;
  lastDonePlay = at;
  try {
    const ctx = doneAudioContext();
    if (!ctx) return;
    if (ctx.state === "suspended") await ctx.resume();
    const t = ctx.currentTime;
    note(ctx, "triangle", 196, t, 0.32, 0.045);
    note(ctx, "sine", 392, t, 0.2, 0.1);
    note(ctx, "sine", 587.33, t + 0.09, 0.26, 0.085);
  } catch {
    // sound is a courtesy
  }
}

/** Resumes the shared context from within the tap that marks a thing done. */
export function unlockDoneSfx(): void {
  try {
    const ctx = doneAudioContext();
    if (ctx && ctx.state === "suspended") ctx.resume().catch(() => undefined);
  } catch {
    // nothing to unlock
  }
}

// ---- Message request sound ---------------------------------------------------

function chime(ctx: AudioContext, hz: number, start: number, length: number, peak: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = hz;
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(peak, start + 0.015);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + length);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(start);
  osc.stop(start + length + 0.02);
}

/** Two rising notes announcing a new message request, on an audio context of their own. */
export async function playInboxNotifySfx(): Promise<void> {
  try {
    const Ctor = (globalThis as { AudioContext?: new () => AudioContext }).AudioContext;
    if (!Ctor) return;
    const ctx = new Ctor();
    if (ctx.state === "suspended") await ctx.resume();
    const t = ctx.currentTime;
    chime(ctx, 784, t, 0.11, 0.12);
    chime(ctx, 1046.5, t + 0.09, 0.16, 0.1);
    setTimeout(() => void ctx.close().catch(() => undefined), 500);
  } catch {
    // sound is a courtesy
  }
}

/** Forgets the completion sound's state; for tests. */
export function resetDoneSfxForTests(): void {
  lastDonePlay = Number.NEGATIVE_INFINITY;
  doneContext = undefined;
}
