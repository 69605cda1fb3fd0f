// The page requires Trusted Types for HTML sinks. The map library writes one
// fixed string into a detached element while it loads (its SVG support
// test); the default policy lets exactly that string through and refuses
// every other string, so no text from outside can reach an HTML sink.

const ALLOWED = new Set(["<svg/>"]);

interface TrustedTypesLike {
  defaultPolicy?: unknown;
  createPolicy(name: string, rules: { createHTML(input: string): string | null }): unknown;
}

const tt = (globalThis as { trustedTypes?: TrustedTypesLike }).trustedTypes;
if (tt && !tt.defaultPolicy) {
  try {
    tt.createPolicy("default", { createHTML: (input) => (ALLOWED.has(input) ? input : null) });
  } catch (err) {
    console.warn("[maps] no default trusted types policy", err);
  }
}

export {};
