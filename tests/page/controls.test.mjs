// Knob gestures and what they send, switches and segments, and the header's naming segment and brand.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

async function dragKnob(h, id, dy, { shift = false, steps = 8 } = {}) {
  const box = await h.page.locator(`[data-k="${id}"] .dial`).boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await h.page.mouse.move(x, y);
  if (shift) await h.page.keyboard.down("Shift");
  await h.page.mouse.down();
  await h.page.mouse.move(x, y - dy, { steps });
  await h.page.mouse.up();
  if (shift) await h.page.keyboard.up("Shift");
}

test("knob drags: 200 window pixels sweep the range at any scale, Shift is four times finer", async () => {
  const cases = [
    { name: "scale 1, full sweep", w: 900, h: 600, id: "sustain", from: 0, dy: 200, want: 1 },
    { name: "scale 2, full sweep", w: 1800, h: 1200, id: "sustain", from: 0, dy: 200, want: 1 },
    { name: "scale 1, half", w: 900, h: 600, id: "sustain", from: 0, dy: 100, want: 0.5 },
    { name: "scale 2, downwards", w: 1800, h: 1200, id: "dlyAmt", from: 1, dy: -50, want: 0.75 },
    { name: "Shift, quarter", w: 900, h: 600, id: "sustain", from: 0, dy: 200, shift: true, want: 0.25 },
    { name: "attack full sweep", w: 900, h: 600, id: "attack", from: 0.001, dy: 250, want: 2 },
    { name: "delay time rounds", w: 900, h: 600, id: "dlyMs", from: 10, dy: 100, want: 666 },
  ];
  for (const c of cases) {
    await withPage({ width: c.w, height: c.h }, async (h) => {
      await h.pushState(makeState({ params: { [c.id]: c.from, dlySync: 0 } }));
      await h.clearSent();
      await dragKnob(h, c.id, c.dy, { shift: c.shift });
      const sent = await h.params();
      assert.ok(sent.length > 0, c.name);
      assert.ok(sent.every((p) => p.id === c.id), c.name);
      assert.ok(near(sent[sent.length - 1].value, c.want, 1e-9), `${c.name}: ${sent[sent.length - 1].value}`);
    });
  }
});

test("a drag past the end of the travel sends nothing", () => withPage({}, async (h) => {
  await h.pushState(makeState({ params: { sustain: 1 } }));
  await h.clearSent();
  await dragKnob(h, "sustain", 60);
  assert.deepEqual(await h.params(), []);
  // Down from the top sends, then further down past the bottom adds nothing more.
  await dragKnob(h, "sustain", -300, { steps: 30 });
  const sent = await h.params();
  assert.equal(sent[sent.length - 1].value, 0);
  assert.equal(sent.filter((p) => p.value === 0).length, 1);
}));

test("wheel and arrow keys step the travel; double-click sends the start value", () => withPage({}, async (h) => {
  await h.pushState(makeState({ params: { sustain: 0.5 } }));
  const knob = h.page.locator('[data-k="sustain"]');
  const cases = [
    { act: () => knob.hover().then(() => h.page.mouse.wheel(0, 100)), want: 0.475 },
    { act: () => knob.hover().then(() => h.page.mouse.wheel(0, -100)), want: 0.5 },
    { act: () => knob.hover().then(() => h.page.mouse.wheel(80, 0)), want: null },
    { act: () => knob.focus().then(() => h.page.keyboard.press("ArrowUp")), want: 0.54 },
    { act: () => knob.focus().then(() => h.page.keyboard.press("ArrowLeft")), want: 0.5 },
    { act: () => knob.focus().then(() => h.page.keyboard.press("Shift+ArrowUp")), want: 0.51 },
    { act: () => knob.focus().then(() => h.page.keyboard.press("Shift+ArrowDown")), want: 0.5 },
    { act: () => knob.focus().then(() => h.page.keyboard.press("ArrowRight")), want: 0.54 },
    { act: () => h.page.locator('[data-k="sustain"] .dial').dblclick(), want: 0 },
    { act: () => h.page.locator('[data-k="sustain"] .dial').dblclick(), want: 0, name: "again at the start value" },
  ];
  for (const [i, c] of cases.entries()) {
    await h.clearSent();
    await c.act();
    const sent = await h.params();
    if (c.want === null) {
      assert.deepEqual(sent, [], "case " + i);
    } else {
      assert.equal(sent.length, 1, "case " + i + " " + JSON.stringify(sent));
      assert.ok(near(sent[0].value, c.want), `case ${i}: ${sent[0].value}`);
    }
  }
  // The page does not scroll under the wheel.
  assert.equal(await h.page.evaluate(() => document.scrollingElement.scrollTop), 0);
}));

test("arrow keys on a knob do not reach the page's other key handlers", () => withPage({}, async (h) => {
  await h.page.evaluate(() => {
    window.__keys = 0;
    window.addEventListener("keydown", () => window.__keys++);
  });
  await h.page.locator('[data-k="glide"]').focus();
  await h.page.keyboard.press("ArrowUp");
  assert.equal(await h.page.evaluate(() => window.__keys), 0);
}));

test("the start-up knobs: ranges, curves and sent rounding", () => withPage({}, async (h) => {
  const slots = await h.page.locator(".knob").count();
  assert.equal(slots, 15);
  const cases = [
    // id, value pushed, travel expected
    ["attack", 0.002, 0.0794],
    ["revHi", 15804.4, 0.5],
    ["revLo", 160.7, 0.5],
    ["dlyMs", 666.46, 0.5],
    ["glide", 1.5, 1],
    ["volume", 2, 1],
  ];
  for (const [id, value, travel] of cases) {
    await h.pushState(makeState({ params: { [id]: value } }));
    const angle = await h.page.evaluate((k) => {
      const l = document.querySelector(`[data-k="${k}"] .ptr`);
      const x = +l.getAttribute("x2") - 32, y = +l.getAttribute("y2") - 32;
      return Math.atan2(x, -y) * 180 / Math.PI;
    }, id);
    assert.ok(Math.abs(angle - (-135 + 270 * travel)) < 0.5, `${id}: pointer at ${angle}`);
  }
  // A value outside the range keeps the arc at the end and shows the value.
  assert.equal(await h.text('[data-k="volume"] .kval'), "14.0 dB");
  // Fine at 0 draws no arc; at +1 a short arc right of the top.
  await h.pushState(makeState({ params: { fine: 0 } }));
  assert.equal(await h.page.getAttribute('[data-k="fine"] .val', "d"), "");
  await h.pushState(makeState({ params: { fine: 1 } }));
  assert.match(await h.page.getAttribute('[data-k="fine"] .val', "d"), /^M32\.00 7\.00 A25 25 0 0 1 /);
  // Whole numbers go out for the fine, time and cut knobs (the reverb pane shown for the keys).
  await h.pushState(makeState({ params: { dlySync: 0 } }));
  await h.page.evaluate(() => { document.getElementById("pane1").hidden = false; });
  await h.clearSent();
  for (const [id, key] of [["fine", "Shift+ArrowUp"], ["dlyMs", "Shift+ArrowUp"], ["revLo", "Shift+ArrowUp"], ["revHi", "Shift+ArrowDown"]]) {
    await h.page.locator(`[data-k="${id}"]`).focus();
    await h.page.keyboard.press(key);
  }
  const sent = await h.params();
  assert.deepEqual(sent.map((p) => p.id), ["fine", "dlyMs", "revLo", "revHi"]);
  for (const p of sent) assert.ok(Number.isInteger(p.value), JSON.stringify(p));
}));

test("a knob whose mirror is not a number never sends a non-finite value", () => withPage({}, async (h) => {
  const state = makeState();
  state.sustain = null;
  state.volume = "loud";
  await h.pushState(state);
  await h.clearSent();
  for (const id of ["sustain", "volume"]) {
    await h.page.locator(`[data-k="${id}"]`).focus();
    await h.page.keyboard.press("ArrowUp");
    await dragKnob(h, id, 30);
  }
  for (const p of await h.params()) assert.ok(Number.isFinite(p.value), JSON.stringify(p));
}));

test("switches and segments send their parameter and mark themselves", () => withPage({}, async (h) => {
  const cases = [
    { click: "#glSw", sends: ["glideOn", 1], check: ["#glSw", "aria-pressed", "true"] },
    { click: "#glSw", sends: ["glideOn", 0], check: ["#glSw", "aria-pressed", "false"] },
    { click: "#trimSw", sends: ["autoTrim", 0], check: ["#trimSw", "aria-pressed", "false"] },
    { click: "#adsrSw", sends: ["adsrOn", 1], check: ["#adsrSw", "aria-pressed", "true"] },
    { click: '#modeSeg [data-v="mono"]', sends: ["mono", 1], check: ["#modeSeg .on", "data-v", "mono"] },
    { click: '#modeSeg [data-v="mono"]', sends: ["mono", 1], check: ["#modeSeg .on", "data-v", "mono"] },
    { click: '#modeSeg [data-v="poly"]', sends: ["mono", 0], check: ["#modeSeg .on", "data-v", "poly"] },
    { click: '#glideSeg [data-v="legato"]', sends: ["legato", 1], check: ["#glideSeg .on", "data-v", "legato"] },
    { click: '#nameSeg [data-v="std"]', sends: ["stdNames", 1], check: ["#nameSeg .on", "data-v", "std"] },
    { click: '#nameSeg [data-v="fl"]', sends: ["stdNames", 0], check: ["#nameSeg .on", "data-v", "fl"] },
  ];
  for (const c of cases) {
    await h.clearSent();
    await h.page.click(c.click);
    assert.deepEqual((await h.params()).map((p) => [p.id, p.value]), [c.sends], c.click);
    assert.equal(await h.page.getAttribute(c.check[0], c.check[1]), c.check[2], c.click);
  }
  // A click on a segment's padding does nothing.
  await h.clearSent();
  const seg = await h.page.locator("#modeSeg").boundingBox();
  await h.page.mouse.click(seg.x + 1, seg.y + 1);
  assert.deepEqual(await h.sent(), []);
  // The naming segment relabels the keyboard's octave.
  await h.page.click('#nameSeg [data-v="std"]');
  assert.equal(await h.text("#octTxt"), "C4");
  await h.clearSent();
  await h.page.click("#brand");
  assert.deepEqual(await h.sent(), [{ name: "openUrl", payload: {} }]);
}));

test("the level meter rises with a sounding voice and rests at 0.18", () => withPage({}, async (h) => {
  const bars = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#eq i"),
    (b) => parseFloat(b.style.transform.slice(7)).toFixed(3) + " " + parseFloat(b.style.opacity).toFixed(2)));
  await h.frames(100);
  assert.deepEqual(await bars(), Array(4).fill("0.180 0.40"));
  await h.pushState(makeState({ snap: { stage: 2, level: 0.7, frac: 0, playPos: 0.2 } }));
  await h.frames(200);
  const up = await bars();
  assert.ok(up.every((b) => b.endsWith(" 1.00")), up.join());
  await h.pushState(makeState());
  await h.frames(3000);
  assert.deepEqual(await bars(), Array(4).fill("0.180 0.40"));
}));

test("the brand flickers in the moving end of every 9 s cycle and runs no animation in between", async () => {
  // Timers follow the test's clock, animations the real one: what runs is read from its timing.
  const brandAnimations = (h) => h.page.evaluate(() => document.querySelector("#brand .b2").getAnimations()
    .map((a) => ({ name: a.animationName, iterations: a.effect.getTiming().iterations, endTime: a.effect.getComputedTiming().endTime })));
  // From 88 % of the 9 s cycle to its end, once.
  const flicker = [{ name: "flicker", iterations: 1, endTime: 1080 }];
  const glow = [{ name: "nebGlow", iterations: Infinity, endTime: Infinity }];
  const cases = [
    { theme: null, at: [[3000, []], [7900, []], [7950, flicker], [16950, flicker]] },
    { theme: "nebula", at: [[3000, glow], [7950, glow]] },
    { theme: "glacier", at: [[7950, []]] },
  ];
  for (const c of cases) {
    const storage = c.theme ? { "quendle.tavrin.theme": c.theme } : undefined;
    await withPage({ reducedMotion: "no-preference", storage }, async (h) => {
      let now = 0;
      for (const [ms, want] of c.at) {
        await h.frames(ms - now);
        now = ms;
        assert.deepEqual(await brandAnimations(h), want, `${c.theme || "default"} at ${ms} ms`);
      }
    });
  }
});

// One control of each kind on which a press starts a note or a drag: where to press (a fraction of an
// element's box), which way to drag (window pixels), the effect pane to show first, and a later
// snapshot with what the control then shows (a control left dragging would not follow it).
const GESTURES = [
  { name: "knob", at: ['[data-k="volume"] .dial', 0.5, 0.5], by: [0, 60],
    follows: [{ volume: 0.5 }, '[data-k="volume"] .kval', "-10.1 dB"] },
  { name: "waveform marker", at: ["#wrap", 0.2, 0.5], by: [40, 0], follows: [{ sampleStart: 0.25 }, "#thS .thl", "450 ms"] },
  { name: "waveform audition", at: ["#wrap", 0.6, 0.5], by: [10, 0] },
  { name: "envelope handle", at: ['#handles [data-h="A"]', 0.5, 0.5], by: [30, 0],
    follows: [{ attack: 1.2 }, '[data-k="attack"] .kval', "1.20 s"] },
  { name: "piano key", at: ['#piano [data-n="60"]', 0.3, 0.8], by: [60, 0] },
  { name: "reverb strip", pane: 3, at: ["#revViz .revLoH", 0.5, 0.5], by: [20, 0],
    follows: [{ revLo: 500 }, '[data-k="revLo"] .kval', "500 Hz"] },
  { name: "filter dot", pane: 4, at: ["#eqSvg .eqDot.sel", 0.5, 0.5], by: [15, -10],
    follows: [{ fltMF: 2000 }, "#eqRead", "Mid · 2.0 kHz · 0.0 dB · Q 0.9"] },
  { name: "effect row", at: ["#fxList .fxrow:nth-child(1) .fxname", 0.5, 0.5], by: [0, 60],
    follows: [{ fxOrder: 0 }, "#fxList", "DelayReverbSaturationFilter"] },
];

let bpm = 100;
// A loaded sample and cut values away from the strip's ends; the tempo makes every state apply in full.
const gestureState = (params = {}) => makeState({
  params: { sampleStart: 0.2, revLo: 200, revHi: 5000, ...params }, sample: {}, hostBpm: bpm++,
});

async function pressPoint(h, g) {
  await h.pushState(gestureState());
  if (g.pane) await h.page.click(`#fxList .fxrow:nth-child(${g.pane})`);
  const [sel, fx, fy] = g.at;
  const b = await h.page.locator(sel).boundingBox();
  await h.clearSent();
  return { x: b.x + b.width * fx, y: b.y + b.height * fy };
}

// Nothing left held: no pointer capture, no control in its drag look, every note started also ended,
// and the later snapshot moves the control again.
async function assertReleased(h, g) {
  const held = await h.page.evaluate(() => ({
    captured: Array.from(document.querySelectorAll("*")).filter((e) => e.hasPointerCapture(1)).map((e) => e.id || e.className),
    dragging: document.querySelectorAll(".drag, .dragged").length,
  }));
  assert.deepEqual(held, { captured: [], dragging: 0 }, g.name);
  const count = {};
  for (const e of await h.sent()) {
    if (e.name === "noteOn") count[e.payload.note] = (count[e.payload.note] || 0) + 1;
    if (e.name === "noteOff") count[e.payload.note] -= 1;
  }
  assert.ok(Object.values(count).every((c) => c === 0), g.name + ": notes left on " + JSON.stringify(count));
  if (g.follows) {
    const [params, sel, text] = g.follows;
    await h.pushState(gestureState(params));
    assert.equal(await h.text(sel), text, g.name + " follows a later snapshot");
  }
}

test("a secondary or middle press starts no note and no drag on any control", () => withPage({}, async (h) => {
  for (const g of GESTURES) {
    for (const button of ["right", "middle"]) {
      const p = await pressPoint(h, g);
      await h.page.mouse.move(p.x, p.y);
      await h.page.mouse.down({ button });
      // The web view's menu takes the release: what the press left must already be nothing.
      await h.page.mouse.move(p.x + g.by[0], p.y + g.by[1], { steps: 4 });
      assert.deepEqual(await h.sent(), [], `${g.name}, ${button} button`);
      await assertReleased(h, g);
      await h.page.mouse.up({ button });
      assert.deepEqual(await h.sent(), [], `${g.name}, ${button} button`);
    }
  }
}));

// Ends the mouse's press under way: a cancel, a lost capture, the window's blur, or one of the page's
// lists opening (the web view says so, as its open list holds the keyboard and the pointer).
async function endPress(h, how) {
  return h.page.evaluate((end) => {
    const el = Array.from(document.querySelectorAll("*")).find((e) => e.hasPointerCapture(1));
    if (!el) return false;
    if (end === "pointercancel") el.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1, bubbles: true }));
    else if (end === "lostpointercapture") el.releasePointerCapture(1);
    else if (end === "blur") window.dispatchEvent(new Event("blur"));
    else window.__JUCE__.backend.emitByBackend("listMenu", JSON.stringify({ open: true }));
    return true;
  }, how);
}

test("a primary press ended by a cancel, a lost capture, the window's blur or a list opening ends as a release does", () =>
  withPage({}, async (h) => {
    for (const g of GESTURES) {
      for (const how of ["pointercancel", "lostpointercapture", "blur", "list"]) {
        const p = await pressPoint(h, g);
        await h.page.mouse.move(p.x, p.y);
        await h.page.mouse.down();
        await h.page.mouse.move(p.x + g.by[0], p.y + g.by[1], { steps: 4 });
        const started = (await h.sent()).length;
        assert.ok(await endPress(h, how), `${g.name}: the press captured the pointer`);
        // A lost capture is reported with the pointer's next event; nothing moves any more.
        await h.page.mouse.move(p.x + 2 * g.by[0], p.y + 2 * g.by[1], { steps: 4 });
        const afterEnd = await h.sent();
        await h.page.mouse.up();
        assert.deepEqual((await h.sent()).slice(afterEnd.length), [], `${g.name}, ${how}: the release sends nothing more`);
        // After the end only what a release sends: a note's noteOff, or a moved row's new order.
        const byEnd = afterEnd.slice(started);
        assert.ok(byEnd.every((e) => e.name === "noteOff" || (e.name === "param" && e.payload.id === "fxOrder")),
          `${g.name}, ${how}: ${JSON.stringify(byEnd)}`);
        await assertReleased(h, g);
      }
    }
  }));

test("a touch contact is a primary press: it drags a knob and plays a piano key", () => withPage({ hasTouch: true }, async (h) => {
  const cdp = await h.context.newCDPSession(h.page);
  const touch = (type, x, y) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x, y }] });
  const dial = await h.page.locator('[data-k="sustain"] .dial').boundingBox();
  const x = dial.x + dial.width / 2, y = dial.y + dial.height / 2;
  await touch("touchStart", x, y);
  for (let i = 1; i <= 5; i++) await touch("touchMove", x, y - 20 * i);
  await touch("touchEnd");
  assert.deepEqual((await h.params()).at(-1), { id: "sustain", value: 0.5 });
  const key = await h.page.locator('#piano [data-n="60"]').boundingBox();
  await h.clearSent();
  await h.page.touchscreen.tap(key.x + key.width * 0.3, key.y + key.height * 0.8);
  assert.deepEqual((await h.sent()).map((e) => [e.name, e.payload.note]), [["noteOn", 60], ["noteOff", 60]]);
}));

// A gesture belongs to the pointer that started it. A second contact (another finger) pressing and
// moving on the control while the mouse drags it changes nothing: the mouse's gesture goes on and sends
// exactly what it sends alone. A press on an effect row that does not move selects the row only when
// let go; ended any other way it selects nothing.
const OWNERSHIP = [
  ...GESTURES.map((g) => ({ name: g.name + ", a second contact", g })),
  ...["pointercancel", "lostpointercapture", "blur", "list", "pointerup"].map((how) => ({ name: "effect row press, " + how, how })),
];

test("a gesture belongs to the pointer that started it; a row press selects only when let go", () =>
  withPage({ hasTouch: true }, async (h) => {
    const cdp = await h.context.newCDPSession(h.page);
    const touch = (type, x, y) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x, y }] });
    const mouseDrag = async (g, p, contact) => {
      await h.page.mouse.move(p.x, p.y);
      await h.page.mouse.down();
      await h.page.mouse.move(p.x + g.by[0] / 2, p.y + g.by[1] / 2, { steps: 3 });
      if (contact) {
        const before = await h.sent();
        await touch("touchStart", p.x, p.y);
        for (let i = 1; i <= 4; i++) await touch("touchMove", p.x - 10 * i, p.y - 10 * i);
        await touch("touchEnd");
        assert.deepEqual((await h.sent()).slice(before.length), [], "the second contact sent nothing");
        assert.ok(await h.page.evaluate(() => Array.from(document.querySelectorAll("*")).some((e) => e.hasPointerCapture(1))),
          "the mouse still holds its gesture");
      }
      await h.page.mouse.move(p.x + g.by[0], p.y + g.by[1], { steps: 3 });
      await h.page.mouse.up();
      return h.sent();
    };
    const selectedRow = () => h.page.evaluate(() => document.querySelector("#fxList .fxrow.sel").dataset.fx);

    for (const c of OWNERSHIP) {
      if (c.g) {
        const alone = await mouseDrag(c.g, await pressPoint(h, c.g), false);
        const withContact = await mouseDrag(c.g, await pressPoint(h, c.g), true);
        assert.deepEqual(withContact, alone, c.name);
        await assertReleased(h, c.g);
        continue;
      }
      await h.pushState(gestureState());
      await h.clearSent();
      const row = h.page.locator("#fxList .fxrow:not(.sel) .fxname").first();
      const fx = await row.evaluate((e) => e.parentElement.dataset.fx);
      const was = await selectedRow();
      const b = await row.boundingBox();
      await h.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await h.page.mouse.down();
      // The capture takes effect, and a lost capture is reported, with the pointer's next event; moves
      // this small drag nothing.
      await h.page.mouse.move(b.x + b.width / 2 + 1, b.y + b.height / 2);
      if (c.how !== "pointerup") assert.ok(await endPress(h, c.how), c.name);
      await h.page.mouse.move(b.x + b.width / 2 + 1, b.y + b.height / 2 + 1);
      await h.page.mouse.up();
      assert.equal(await selectedRow(), c.how === "pointerup" ? fx : was, c.name);
      assert.deepEqual(await h.sent(), [], c.name);
    }
  }));

test("a press that starts a note or a drag takes the focus from a list", () => withPage({}, async (h) => {
  for (const g of GESTURES) {
    const p = await pressPoint(h, g);
    await h.page.focus("#fxPreset");
    await h.page.mouse.move(p.x, p.y);
    await h.page.mouse.down();
    const focused = await h.page.evaluate(() => document.activeElement.tagName);
    await h.page.mouse.up();
    assert.notEqual(focused, "SELECT", g.name);
  }
}));
