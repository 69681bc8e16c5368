// Page shell: start-up and its events, window fit, the "state" intake with its guards, and the shared
// texts (knob formats, BPM pill, glide hints) that the intake pushes into the controls.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, makePeaks, ORIGIN, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

test("start-up loads nothing but the page and ends with ready", () => withPage({}, async (h) => {
  await h.frames(500);
  assert.deepEqual(h.requests, [ORIGIN + "/index.html"]);
  const sent = await h.sent();
  assert.deepEqual(sent.map((e) => e.name), ["ready"]);
  assert.deepEqual(sent[0].payload, {});
  assert.equal(await h.page.title(), "Tavrin Sampler · Quendle Audio");
  // The main script's names stay private.
  for (const name of ["P", "S", "SNAP", "send", "setParam", "applyState", "knobs", "THEMES", "fmtTime"]) {
    assert.equal(await h.page.evaluate((n) => n in window, name), false, name);
  }
}));

test("without a bridge the page shows its start values and keeps working", () => withPage({ noBridge: true }, async (h) => {
  assert.equal(await h.text("#fileName"), "No sample");
  assert.equal(await h.text("#bpmPill"), "— BPM");
  assert.equal(await h.text('[data-k="volume"] .kval'), "-1.9 dB");
  await h.page.click("#glSw");
  assert.equal(await h.page.getAttribute("#glSw", "aria-pressed"), "true");
}));

test("fit scales the design canvas to the window", async () => {
  const cases = [
    { w: 900, h: 600, z: 1, left: 0, top: 0 },
    { w: 1800, h: 1000, z: 1000 / 600, left: 150, top: 0 },
    { w: 1350, h: 900, z: 1.5, left: 0, top: 0 },
    { w: 900, h: 800, z: 1, left: 0, top: 100 },
  ];
  for (const c of cases) {
    await withPage({ width: c.w, height: c.h }, async (h) => {
      const r = await h.page.evaluate(() => document.getElementById("app").getBoundingClientRect().toJSON());
      assert.ok(Math.abs(r.width - 900 * c.z) < 0.5, `${c.w}x${c.h} width ${r.width}`);
      assert.ok(Math.abs(r.height - 600 * c.z) < 0.5, `${c.w}x${c.h} height ${r.height}`);
      assert.ok(Math.abs(r.left - c.left) < 0.5 && Math.abs(r.top - c.top) < 0.5, `${c.w}x${c.h} at ${r.left},${r.top}`);
    });
  }
});

test("a full state fills the controls, the sample head and the texts", () => withPage({}, async (h) => {
  await h.pushState(makeState({
    params: { volume: 0.8, glideOn: 1, mono: 1, legato: 1, adsrOn: 1, fine: 12, attack: 1.2 },
    sample: { name: "<b>kick</b>.wav" }, peaks: makePeaks(), hostBpm: 128.47,
  }));
  assert.equal(await h.text("#fileName"), "<b>kick</b>.wav", "a file name is text, never markup");
  assert.equal(await h.page.locator("#fileName b").count(), 0);
  assert.equal(await h.page.isDisabled("#clearBtn"), false);
  assert.equal(await h.text("#bpmPill"), "128.5 BPM");
  assert.equal(await h.text("#glideHint"), "Slides only when notes overlap. Good for 808 slides.");
  assert.equal(await h.page.getAttribute("#adsrSw", "aria-pressed"), "true");
  assert.equal(await h.text('[data-k="attack"] .kval'), "1.20 s");
  assert.equal(await h.text('[data-k="fine"] .kval'), "+12¢");
  assert.equal(await h.page.getAttribute("#modeSeg .on", "data-v"), "mono");
  assert.equal(await h.page.getAttribute("#glideSeg .on", "data-v"), "legato");
  // Nothing goes back to the engine from an intake.
  assert.deepEqual((await h.sent()).map((e) => e.name), ["ready"]);
}));

test("the intake ignores a state that is not an object and peaks of the wrong length", () => withPage({}, async (h) => {
  const inked = () => h.page.evaluate(() => {
    const c = document.getElementById("wave");
    const copy = document.createElement("canvas");
    copy.width = c.width;
    copy.height = c.height;
    const g = copy.getContext("2d", { willReadFrequently: true });
    g.drawImage(c, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
    return n;
  });
  for (const bad of [null, [], "state", 42, true]) await h.pushState(bad);
  assert.equal(await h.text("#fileName"), "No sample");
  const short = makePeaks().slice(0, 958);
  await h.pushState(makeState({ sample: {}, peaks: short }));
  assert.equal(await h.text("#fileName"), "kick.wav");
  assert.equal(await inked(), 0, "peaks of the wrong length are not drawn");
  await h.pushState(makeState({ sample: { seq: 2 }, peaks: makePeaks().map(String) }));
  assert.equal(await inked(), 0, "peaks that are not numbers are not drawn");
  await h.pushState(makeState({ sample: { seq: 3 }, peaks: makePeaks() }));
  assert.ok((await inked()) > 1000, "a full set of peaks is drawn");
  // A sample that goes away clears the waveform once and the head follows.
  await h.pushState(makeState({ sample: null, peaks: [] }));
  assert.equal(await inked(), 0);
  assert.equal(await h.text("#fileName"), "No sample");
  assert.equal(await h.page.isDisabled("#clearBtn"), true);
}));

test("loaded sample defaults: an empty name reads sample and a midi of 0 reads 60", () => withPage({}, async (h) => {
  await h.pushState(makeState({ sample: { name: "", midi: 0, hasPitch: false } }));
  assert.equal(await h.text("#fileName"), "sample");
  // The audition note shows the root the page holds: 60 when the engine sent 0.
  await h.clearSent();
  const box = await h.page.locator("#wrap").boundingBox();
  await h.page.mouse.click(box.x + box.width / 2, box.y + 80);
  assert.deepEqual((await h.sent()).map((e) => [e.name, e.payload.note]), [["noteOn", 60], ["noteOff", 60]]);
}));

test("de-duplication: snapshots that differ only in snap move the voice and touch no control", () => withPage({}, async (h) => {
  const base = makeState({ params: { volume: 0.5 } });
  await h.pushState(base);
  assert.equal(await h.text('[data-k="volume"] .kval'), "-10.1 dB");
  // Change the knob's text behind the intake's back: a deduplicated snapshot must not rewrite it.
  await h.page.evaluate(() => { document.querySelector('[data-k="volume"] .kval').textContent = "marker"; });
  await h.pushState({ ...base, snap: { stage: 0, frac: 0.2, level: 0.5, playPos: 0.1 } });
  assert.equal(await h.text('[data-k="volume"] .kval'), "marker");
  await h.pushState({ ...base, volume: Math.fround(0.6) });
  assert.equal(await h.text('[data-k="volume"] .kval'), "-6.9 dB");
}));

test("pulse: a note start flashes the canvas once", async () => {
  const cases = [
    { stages: [-1, 0], pulses: 1 },
    { stages: [3, 1], pulses: 1 },
    { stages: [-1, 2], pulses: 1 },
    { stages: [0, 1, 2], pulses: 0 },
    { stages: [4, 0], pulses: 0 },
    { stages: [2, 3, -1], pulses: 0 },
    { stages: [-1, 0, 3, 0], pulses: 2 },
  ];
  await withPage({}, async (h) => {
    const base = makeState();
    for (const c of cases) {
      await h.pushState({ ...base, snap: { stage: c.stages[0] } });
      await h.page.evaluate(() => {
        window.__pulses = 0;
        window.__obs && window.__obs.disconnect();
        window.__obs = new MutationObserver((recs) => {
          for (const r of recs) if ((r.oldValue || "").includes("opacity: 0.14") && (r.oldValue || "").includes("none")) window.__pulses++;
        });
        window.__obs.observe(document.getElementById("glow"), { attributes: true, attributeOldValue: true });
      });
      for (const st of c.stages.slice(1)) await h.pushState({ ...base, snap: { stage: st } });
      await h.frames(10);
      const pulses = await h.page.evaluate(() => window.__pulses);
      assert.equal(pulses, c.pulses, c.stages.join(" → "));
    }
  });
});

test("drag guards: a knob or a waveform marker being dragged keeps its values", () => withPage({}, async (h) => {
  await h.pushState(makeState({ sample: {}, peaks: makePeaks(), params: { volume: 0.5 } }));
  // Knob drag: the snapshot updates the mirror but not the knob under the pointer.
  const dial = await h.page.locator('[data-k="volume"] .dial').boundingBox();
  await h.page.mouse.move(dial.x + dial.width / 2, dial.y + dial.height / 2);
  await h.page.mouse.down();
  await h.page.mouse.move(dial.x + dial.width / 2, dial.y + dial.height / 2 - 20);
  const during = await h.text('[data-k="volume"] .kval');
  await h.pushState(makeState({ sample: {}, params: { volume: 0.2 } }));
  assert.equal(await h.text('[data-k="volume"] .kval'), during);
  await h.page.mouse.up();
  await h.pushState(makeState({ sample: {}, params: { volume: 0.2, glide: 0.1 } }));
  assert.equal(await h.text('[data-k="volume"] .kval'), "-26.0 dB");

  // Marker drag: the engine's echo of the old start never pulls the marker back.
  const box = await h.page.locator("#wrap").boundingBox();
  await h.page.mouse.move(box.x + 1, box.y + 60);
  await h.page.mouse.down();
  await h.page.mouse.move(box.x + box.width * 0.25, box.y + 60);
  const left = () => h.page.evaluate(() => document.getElementById("thS").style.left);
  assert.equal(parseFloat(await left()).toFixed(1), "25.0");
  await h.pushState(makeState({ sample: {}, params: { sampleStart: 0, volume: 0.2, glide: 0.1 } }));
  assert.equal(parseFloat(await left()).toFixed(1), "25.0", "same state, flag set: applied but start protected");
  await h.page.mouse.up();
  // The flag is part of the signature: the same snapshot after the release applies in full.
  await h.pushState(makeState({ sample: {}, params: { sampleStart: 0, volume: 0.2, glide: 0.1 } }));
  assert.equal(await left(), "0%");
}));

test("knob value formats", () => withPage({}, async (h) => {
  const cases = [
    ["attack", 0.002, "2 ms"], ["attack", 1.2, "1.20 s"], ["decay", 0.35, "350 ms"], ["release", 6, "6.00 s"],
    ["sustain", 0.5, "50%"], ["glide", 0, "0 ms"],
    ["volume", 0, "\u2212\u221e"], ["volume", 0.8, "-1.9 dB"], ["volume", 1, "1.9 dB"],
    ["fine", 12, "+12¢"], ["fine", 0, "0¢"], ["fine", -7, "-7¢"],
    ["revLo", 20, "Off"], ["revLo", 161, "161 Hz"], ["revLo", 1000, "1.0k"],
    ["revHi", 20000, "Off"], ["revHi", 15804, "16k"], ["revHi", 2500, "2.5k"], ["revHi", 12000, "12k"],
    ["dlyMs", 666.46, "666 ms"], ["dlyFb", 0.9, "90%"], ["satDrive", 0.35, "35%"],
  ];
  for (const [id, value, text] of cases) {
    await h.pushState(makeState({ params: { [id]: value } }));
    assert.equal(await h.text(`[data-k="${id}"] .kval`), text, `${id} ${value}`);
  }
}));

test("BPM pill", () => withPage({}, async (h) => {
  const cases = [[0, "— BPM"], [-5, "— BPM"], [120, "120 BPM"], [128.5, "128.5 BPM"], [128.47, "128.5 BPM"], [90.04, "90 BPM"]];
  for (const [bpm, text] of cases) {
    await h.pushState(makeState({ hostBpm: bpm }));
    assert.equal(await h.text("#bpmPill"), text, String(bpm));
  }
  assert.equal(await h.page.getAttribute("#bpmPill", "title"), "Tempo from the host, used by the note-synced delay");
}));

test("glide hint rows", () => withPage({}, async (h) => {
  const cases = [
    [0, 1, 1, "Turn on portamento to slide between notes."],
    [0, 0, 0, "Turn on portamento to slide between notes."],
    [1, 1, 1, "Slides only when notes overlap. Good for 808 slides."],
    [1, 1, 0, "Every new note slides from the last pitch."],
    [1, 0, 1, "A note slides only while its key is still held."],
    [1, 0, 0, "Each voice slides from its own last pitch, so chords move freely."],
  ];
  for (const [glideOn, mono, legato, hint] of cases) {
    await h.pushState(makeState({ params: { glideOn, mono, legato } }));
    assert.equal(await h.text("#glideHint"), hint, `glide ${glideOn} mono ${mono} legato ${legato}`);
    assert.equal(await h.page.locator("#glideBox.dim").count(), glideOn ? 0 : 1);
  }
}));

test("the octave naming follows the engine and the toast clears after 1.8 s", () => withPage({}, async (h) => {
  await h.pushState(makeState({ params: { stdNames: 1 } }));
  assert.equal(await h.page.getAttribute("#nameSeg .on", "data-v"), "std");
  assert.equal(await h.text("#octTxt"), "C4");
  assert.equal(await h.text("#miNamesV"), "STD · C4");
  await h.pushState(makeState({ params: { stdNames: 0, rootShift: -12 } }));
  assert.equal(await h.text("#octTxt"), "C5");
  assert.equal(await h.text("#octSndTxt"), "Oct +1");
  const texts = [[5, "-5 st"], [-7, "+7 st"], [24, "Oct -2"], [0, "Oct 0"]];
  for (const [shift, text] of texts) {
    await h.pushState(makeState({ params: { rootShift: shift } }));
    assert.equal(await h.text("#octSndTxt"), text);
  }
  await h.page.click("#gear");
  await h.page.click("#miReset");
  assert.equal(await h.page.locator("#toast.show").textContent(), "Settings reset");
  await h.frames(1700);
  assert.equal(await h.page.locator("#toast.show").count(), 1);
  await h.frames(150);
  assert.equal(await h.page.locator("#toast.show").count(), 0);
}));

// Counts, from here on, what the page writes to the waveform overlay canvas, the level meter's bars
// and the envelope dot, and the animation frames it asks for.
function countWrites() {
  const w = { overlay: 0, overlayClears: 0, meter: 0, dot: 0, frames: 0 };
  window.__writes = w;
  const ctx = CanvasRenderingContext2D.prototype;
  for (const name of ["clearRect", "fillRect", "strokeRect", "fill", "stroke", "fillText", "strokeText", "drawImage", "putImageData"]) {
    const real = ctx[name];
    ctx[name] = function (...args) {
      if (this.canvas.id === "over") {
        w.overlay++;
        if (name === "clearRect") w.overlayClears++;
      }
      return real.apply(this, args);
    };
  }
  const watch = (el, part, props) => {
    const s = el.style;
    for (const prop of props) {
      Object.defineProperty(s, prop, {
        configurable: true,
        get() { return s.getPropertyValue(prop); },
        set(v) { w[part]++; s.setProperty(prop, v); },
      });
    }
  };
  for (const bar of document.querySelectorAll("#eq i")) watch(bar, "meter", ["transform", "opacity"]);
  watch(document.getElementById("envDot"), "dot", ["left", "top"]);
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (fn) => { w.frames++; return raf(fn); };
}

test("the frame loop writes nothing on frames where nothing it draws changed", () => withPage({}, async (h) => {
  const sounding = makeState({
    params: { sampleStart: 0.1, sampleEnd: 0.9, fadeIn: 200, fadeOut: 300, adsrOn: 1 },
    sample: { duration: 1.8 }, peaks: makePeaks(),
    snap: { stage: 2, frac: 0.4, level: 0.6, playPos: 0.42 },
  });
  const { peaks, ...rest } = sounding.sample;
  const again = { ...sounding, sample: rest };
  const writes = () => h.page.evaluate(() => ({ ...window.__writes }));
  // The editor's 30 snapshots a second, each the same as the last.
  const repeat = async (state, ms) => {
    for (let t = 0; t < ms; t += 33) {
      await h.pushState(state);
      await h.frames(33);
    }
  };
  await h.pushState(sounding);
  await h.frames(200);
  await h.page.evaluate(countWrites);

  // A voice that sounds on the same spot: the meter keeps moving, the overlay and the dot stay.
  await repeat(again, 500);
  let w = await writes();
  assert.equal(w.overlay, 0, "overlay redrawn without a change");
  assert.equal(w.dot, 0, "dot placed again on the same spot");
  assert.ok(w.meter >= 40, "the meter moves with a sounding voice: " + w.meter);

  // The playhead moves: one redraw of the overlay, the dot stays where it was.
  await h.page.evaluate(countWrites);
  const moved = { ...again, snap: { ...again.snap, playPos: 0.5 } };
  await repeat(moved, 300);
  w = await writes();
  assert.equal(w.dot, 0);
  assert.equal(w.overlayClears, 1, "the overlay is redrawn once");

  // The voice ends; once the meter has come to rest nothing is written and no frame is asked for.
  const idle = { ...moved, snap: { stage: -1, frac: 0, level: 0, playPos: -1 } };
  await repeat(idle, 3000);
  await h.page.evaluate(countWrites);
  await repeat(idle, 1000);
  assert.deepEqual(await writes(), { overlay: 0, overlayClears: 0, meter: 0, dot: 0, frames: 0 });
  const bars = await h.page.evaluate(() => Array.from(document.querySelectorAll("#eq i"), (b) => b.style.transform + " " + b.style.opacity));
  assert.deepEqual(bars, Array(4).fill("scaleY(0.18) 0.4"));

  // A change wakes the loop again: a moved start marker redraws the overlay.
  await h.pushState({ ...idle, sampleStart: Math.fround(0.2) });
  await h.frames(50);
  w = await writes();
  assert.ok(w.overlay > 0, "the overlay follows a changed start marker");
}));
