// Browser harness for the page tests: headless Chromium through playwright-core, the page served from a
// routed https origin, a fake JUCE bridge installed before the page's scripts, and a "state" fixture.
import { chromium } from "playwright-core";
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import assert from "node:assert/strict";

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_FILE = path.resolve(here, "../../page/index.html");
export const ORIGIN = "https://tavrin.test";

const CHROMIUM_ARGS = [
  "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--no-first-run", "--disable-quic",
];

// The browser draws with the tests' own font configuration (the fonts of fonts-dejavu-core only),
// so screenshots and text layouts do not depend on what else the machine has installed.
const FONTS_CONF = path.resolve(here, "../fonts.conf");
const FONT_FILES = ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"]
  .map((f) => "/usr/share/fonts/truetype/dejavu/" + f);

// A fresh temporary profile is what launch() gives every browser.
export function launch() {
  const missing = FONT_FILES.filter((f) => !existsSync(f));
  if (missing.length) {
    throw new Error("the page tests draw with fonts-dejavu-core, which is missing (" + missing.join(", ") +
      "): run scripts/setup.sh tests");
  }
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: CHROMIUM_ARGS,
    env: { ...process.env, FONTCONFIG_FILE: FONTS_CONF },
  });
}

// Runs in the page before any of its scripts: the bridge as the editor injects it. Events the page
// emits are kept as the JSON text the real bridge would carry; pushes arrive as JSON text and reach
// the listeners parsed.
function installBridge(opts) {
  if (opts.storage === "throw") {
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() { throw new DOMException("The operation is insecure.", "SecurityError"); },
    });
  } else if (opts.storage && !sessionStorage.getItem("seeded")) {
    sessionStorage.setItem("seeded", "1");
    for (const [k, v] of Object.entries(opts.storage)) localStorage.setItem(k, v);
  }
  if (opts.noBridge) return;
  const listeners = new Map();
  const sent = [];
  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        sent.push({ name, payload: JSON.parse(JSON.stringify(payload)) });
        // An editor that answers "ready" with its news item before anything else runs.
        if (name === "ready" && opts.newsOnReady) window.__JUCE__.backend.emitByBackend("news", JSON.stringify(opts.newsOnReady));
      },
      addEventListener(name, fn) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(fn);
        return [name, fn];
      },
      removeEventListener() {},
      emitByBackend(name, text) {
        const payload = JSON.parse(text);
        for (const fn of listeners.get(name) || []) fn(payload);
      },
    },
  };
  Object.defineProperty(window, "__sent", { value: sent });
}

// The page's head element that the editor fills with the largest dropped file the engine takes.
const DROP_LIMIT_META = '<meta name="tavrin-max-drop-bytes" content="">';

// Opens the page in a new context. Options: width, height, storage (an object of keys to seed once, or
// "throw"), noBridge, newsOnReady (a news item the bridge pushes the moment the page sends "ready"), reducedMotion (default "reduce"), hasTouch, dropLimit (bytes written into the
// page's head as the editor writes its figure; none by default), and patch: [search, replacement] pairs
// applied to the page's text before it is served (a test's hook into the page's private script).
export async function openPage(browser, opts = {}) {
  const context = await browser.newContext({
    viewport: { width: opts.width || 900, height: opts.height || 600 },
    reducedMotion: opts.reducedMotion || "reduce",
    deviceScaleFactor: 1,
    hasTouch: !!opts.hasTouch,
  });
  const requests = [];
  const problems = [];
  context.on("request", (r) => requests.push(r.url()));
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin === ORIGIN && ["", "/", "/index.html"].includes(url.pathname)) {
      let body = readFileSync(PAGE_FILE, "utf8");
      const patches = [...(opts.patch || [])];
      if (opts.dropLimit !== undefined) patches.push([DROP_LIMIT_META, DROP_LIMIT_META.replace('content=""', `content="${opts.dropLimit}"`)]);
      for (const [from, to] of patches) {
        if (!body.includes(from)) throw new Error("page patch found nothing to replace: " + from);
        body = body.replace(from, to);
      }
      return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: body });
    }
    return route.abort();
  });
  const page = await context.newPage();
  page.on("console", (m) => problems.push("console " + m.type() + ": " + m.text()));
  page.on("pageerror", (e) => problems.push("error: " + e.message));
  page.on("dialog", (d) => { problems.push("dialog: " + d.message()); d.dismiss(); });
  await page.addInitScript(installBridge, { storage: opts.storage || null, noBridge: !!opts.noBridge, newsOnReady: opts.newsOnReady || null });
  // Timers and animation frames run only when a test moves the clock. The installed clock runs on
  // until the pause; it starts a minute early so that a busy machine never passes the pause first
  // (no page is loaded yet, so nothing is due in between).
  await page.clock.install({ time: new Date("2025-12-31T23:59:01Z") });
  await page.clock.pauseAt(new Date("2026-01-01T00:00:01Z"));
  await page.goto(ORIGIN + "/index.html");

  const h = {
    page, context, requests, problems,
    sent: () => page.evaluate(() => window.__sent.slice()),
    clearSent: () => page.evaluate(() => { window.__sent.length = 0; }),
    params: async () => (await h.sent()).filter((e) => e.name === "param").map((e) => e.payload),
    push: async (name, payload) => {
      await page.evaluate(([n, text]) => window.__JUCE__.backend.emitByBackend(n, text), [name, JSON.stringify(payload)]);
    },
    pushState: (state) => h.push("state", state),
    text: (sel) => page.locator(sel).textContent(),
    frames: (ms = 100) => page.clock.runFor(ms),
    close: () => context.close(),
  };
  return h;
}

const f32 = (x) => Math.fround(x);

// Parameter defaults of the engine, in the order the editor sends them.
export const PARAM_DEFAULTS = {
  attack: 0.002, decay: 0.35, sustain: 0, release: 0.22, curveA: 0, curveD: 0, curveR: 0, adsrOn: 0,
  mono: 0, legato: 0, glideOn: 0, glide: 0.09, fine: 0, rootShift: 0, volume: 0.8, autoTrim: 1,
  revOn: 0, revRoom: 0.4, revAmt: 0.35, dlyOn: 0, dlySync: 1, dlyDiv: 1, dlyMs: 250, dlyPing: 0, dlyFb: 0.35,
  dlyAmt: 0.3, sampleStart: 0, sampleEnd: 1, fadeIn: 0, fadeOut: 0, dlySpread: 1, foldRoot: 1, stdNames: 0,
  satOn: 0, satDrive: 0.35, satMatch: 1, satMode: 0, fxOrder: 12, revLo: 20, revHi: 20000, fltOn: 0,
  fltHp: 20, fltLp: 20000, fltHpS: 1, fltLpS: 1, fltMF: 1000, fltMG: 0, fltMQ: 0.9, autoTune: 1,
};

// 480 (min, max) pairs of a decaying tone, as the editor scans them.
export function makePeaks() {
  const out = [];
  for (let i = 0; i < 480; i++) {
    const env = Math.exp(-i / 120) * (0.35 + 0.65 * Math.abs(Math.sin(i / 9)));
    out.push(f32(-0.9 * env), f32(env));
  }
  return out;
}

// A full "state" object with every number widened from float as the editor's JSON carries it.
// params: overrides; sample: null for none, or fields of a loaded sample; peaks: include an array.
export function makeState({ params = {}, sample = null, peaks, hostBpm = 0, snap = {} } = {}) {
  const state = {};
  for (const [k, v] of Object.entries(PARAM_DEFAULTS)) state[k] = f32(k in params ? params[k] : v);
  let s = { loaded: false, seq: 0, name: "" };
  if (sample) {
    s = {
      loaded: true, seq: sample.seq ?? 1, name: sample.name ?? "kick.wav",
      duration: sample.duration ?? 1.8, hasPitch: sample.hasPitch ?? true, midi: sample.midi ?? 60.12,
      confidence: sample.confidence ?? 0.9, removedMs: sample.removedMs ?? 12.4,
      pitchHz: sample.pitchHz ?? 265.4, channels: 1, viewStart: 0, viewEnd: 1,
    };
  }
  if (peaks !== undefined) s.peaks = peaks;
  state.sample = s;
  state.hostBpm = f32(hostBpm);
  state.snap = { stage: -1, frac: 0, level: 0, playPos: -1, ...snap };
  return state;
}

// Opens a fresh page, runs fn with its handle and closes it; fails when the page wrote to the
// console, threw, or opened a dialog.
export async function runOnPage(browser, opts, fn) {
  const h = await openPage(browser, opts);
  try {
    await fn(h);
    assert.deepEqual(h.problems, [], "no console output, errors or dialogs");
  } finally {
    await h.close();
  }
}
