import { installDom } from "./support/dom";
import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { deployment, policyImageSources, sourceAdmits } from "../src/deployment";

const POLICY =
  "default-src 'none'; img-src 'self' data: blob: https://*.tile.openstreetmap.org https://avatars.orvane.app http://127.0.0.1:*; media-src 'self' blob:";

function pageWithPolicy(override: unknown): void {
  installDom(
    `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="${POLICY}"></head><body></body></html>`,
  );
  (globalThis as { __ORVANE_DEPLOYMENT__?: unknown }).__ORVANE_DEPLOYMENT__ = override;
}

afterEach(() => {
  delete (globalThis as { __ORVANE_DEPLOYMENT__?: unknown }).__ORVANE_DEPLOYMENT__;
});

describe("the deployment's map tile and avatar services", () => {
  it("takes a tile service the page's image policy admits, and keeps the built-in one otherwise", () => {
    const builtIn = "https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png";
    for (const [given, used] of [
      ["https://{s}.tile.openstreetmap.org/styles/{z}/{x}/{y}.png", "https://{s}.tile.openstreetmap.org/styles/{z}/{x}/{y}.png"],
      ["http://127.0.0.1:4711/{z}/{x}/{y}.png", "http://127.0.0.1:4711/{z}/{x}/{y}.png"],
      ["https://tiles.elsewhere.example/{z}/{x}/{y}.png", builtIn],
      ["https://tile.openstreetmap.org.evil.example/{z}/{x}/{y}.png", builtIn],
      ["http://tiles.elsewhere.example/{z}/{x}/{y}.png", builtIn],
      ["https://a.tile.openstreetmap.org/{z}/{y}.png", builtIn],
    ] as const) {
      pageWithPolicy({ mapTileUrlTemplate: given });
      const warned: string[] = [];
      const warn = console.warn;
      console.warn = (message: string) => warned.push(message);
      try {
        assert.equal(deployment().mapTileUrlTemplate, used, given);
      } finally {
        console.warn = warn;
      }
    }
  });

  it("takes an avatar service the page's image policy admits, and keeps the built-in one otherwise", () => {
    const builtIn = "https://avatars.orvane.app/";
    for (const [given, used] of [
      ["https://avatars.orvane.app/v2/", "https://avatars.orvane.app/v2/"],
      ["https://faces.elsewhere.example/", builtIn],
      ["http://avatars.orvane.app/", builtIn],
      ["not an address", builtIn],
    ] as const) {
      pageWithPolicy({ avatarServiceUrl: given });
      const warn = console.warn;
      console.warn = () => undefined;
      try {
        assert.equal(deployment().avatarServiceUrl, used, given);
      } finally {
        console.warn = warn;
      }
    }
  });

  it("reads the policy's image sources and matches hosts, ports and schemes exactly", () => {
    pageWithPolicy(undefined);
    assert.deepEqual(policyImageSources(), ["'self'", "data:", "blob:", "https://*.tile.openstreetmap.org", "https://avatars.orvane.app", "http://127.0.0.1:*"]);
    const cases: [string, string, boolean][] = [
      ["https://*.tile.openstreetmap.org", "https://b.tile.openstreetmap.org/1/2/3.png", true],
      ["https://*.tile.openstreetmap.org", "https://tile.openstreetmap.org/1/2/3.png", false],
      ["https://*.tile.openstreetmap.org", "http://b.tile.openstreetmap.org/1/2/3.png", false],
      ["https://tiles.example.org:8443", "https://tiles.example.org:8443/1.png", true],
      ["https://tiles.example.org:8443", "https://tiles.example.org/1.png", false],
      ["http://127.0.0.1:*", "http://127.0.0.1:9/1.png", true],
      ["http://127.0.0.1:*", "http://localhost:9/1.png", false],
      ["'self'", "https://x.org/1.png", false],
    ];
    for (const [source, url, admitted] of cases) assert.equal(sourceAdmits(source, new URL(url)), admitted, `${source} ${url}`);
  });
});
