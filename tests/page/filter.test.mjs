// Filter graph: the drawn response of the three bands and their sum as SVG positions, the activity
// thresholds, the readout and keys, and the dot drags, wheel steps and double-click reset.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, makeState } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

async function withFilter(opts, fn) {
  const h = await openPage(browser, opts);
  try {
    await h.page.click("#fxList .fxrow:nth-child(4)"); // Filter, last in the default order
    await fn(h);
    assert.deepEqual(h.problems, [], "no console output, errors or dialogs");
  } finally {
    await h.close();
  }
}

let bpm = 100;
// A state that always applies in full (the tempo changes each time).
const state = (params) => makeState({ params, hostBpm: bpm++ });

const graph = (h) => h.page.evaluate(() => {
  const s = document.getElementById("eqSvg");
  const [, , W, H] = s.getAttribute("viewBox").split(" ").map(Number);
  const pts = (el) => el.getAttribute("points").split(" ").map((p) => p.split(",").map(Number));
  const bands = {};
  for (const b of s.querySelectorAll(".eqBand")) bands[b.dataset.band] = pts(b);
  return {
    W, H, bands, total: pts(s.querySelector(".eqSum")),
    totalOpacity: s.querySelector(".eqTotal").getAttribute("opacity"),
    texts: Array.from(s.querySelectorAll("text")).map((t) => t.textContent),
    dots: Array.from(s.querySelectorAll(".eqDot")).map((c) => ({
      cx: +c.getAttribute("cx"), cy: +c.getAttribute("cy"), r: +c.getAttribute("r"), sel: c.classList.contains("sel"),
    })),
    box: [document.getElementById("eqWrap").clientWidth, document.getElementById("eqWrap").clientHeight],
  };
});
const dbAt = (g, y) => (g.H / 2 - y) / (g.H / 2 - 8) * 12;
// One tenth of a pixel, the drawing's precision, in dB.
const tol = (g) => 0.06 / (g.H / 2 - 8) * 12 + 1e-9;

test("the graph is drawn at its measured size with its grid", () => withFilter({}, async (h) => {
  const g = await graph(h);
  assert.deepEqual([g.W, g.H], g.box);
  assert.deepEqual(g.texts, ["100", "1k", "10k", "+12", "\u221212"]);
  assert.equal(g.total.length, 91);
  assert.equal(g.total[90][0], g.W);
  assert.equal(await h.page.getAttribute("#eqWrap", "title"),
    "Drag the dots. Scroll to change the slope (cuts) or the width (mid). Double-click to reset.");
}));

test("flat settings draw no band curve and a flat total on the 0 dB line", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltOn: 1 }));
  const g = await graph(h);
  assert.deepEqual(Object.keys(g.bands), []);
  assert.ok(g.total.every(([, y]) => y === +(g.H / 2).toFixed(1)));
  assert.equal(g.totalOpacity, "1");
  await h.pushState(state({ fltOn: 0 }));
  assert.equal((await graph(h)).totalOpacity, "0.4");
}));

// Point i of 91 lies at 20 x 1000^(i / 90) Hz: point 30 is 200 Hz, point 60 is 2000 Hz.
const RESPONSES = [
  { what: "low cut 200 Hz, 6 dB/oct, at its corner", params: { fltHp: 200, fltHpS: 0 }, band: 0, i: 30, db: -3.0103 },
  { what: "low cut 200 Hz, 12 dB/oct, at its corner", params: { fltHp: 200, fltHpS: 1 }, band: 0, i: 30, db: -3.0103 },
  { what: "low cut 200 Hz, 24 dB/oct, at its corner", params: { fltHp: 200, fltHpS: 2 }, band: 0, i: 30, db: -3.0103 },
  { what: "low cut 200 Hz, 6 dB/oct, a half decade below", params: { fltHp: 200, fltHpS: 0 }, band: 0, i: 15, db: -10.4139 },
  { what: "low cut 200 Hz, 12 dB/oct, a decade above", params: { fltHp: 200, fltHpS: 1 }, band: 0, i: 60, db: -0.0004 },
  { what: "high cut 2000 Hz, 12 dB/oct, at its corner", params: { fltLp: 2000, fltLpS: 1 }, band: 2, i: 60, db: -3.0103 },
  { what: "high cut 2000 Hz, 24 dB/oct, a half decade above", params: { fltLp: 2000, fltLpS: 2 }, band: 2, i: 75, db: -14 },
  { what: "bell +6 dB at 2000 Hz, at its centre", params: { fltMF: 2000, fltMG: 6 }, band: 1, i: 60, db: 6 },
  { what: "bell -9 dB at 200 Hz, at its centre", params: { fltMF: 200, fltMG: -9, fltMQ: 2 }, band: 1, i: 30, db: -9 },
  { what: "bell +6 dB at 2000 Hz, far below", params: { fltMF: 2000, fltMG: 6 }, band: 1, i: 0, db: 0.0008 },
];

test("band curves sit at their responses", () => withFilter({}, async (h) => {
  for (const c of RESPONSES) {
    await h.pushState(state(c.params));
    const g = await graph(h);
    assert.deepEqual(Object.keys(g.bands), [String(c.band)], c.what);
    const [x, y] = g.bands[c.band][c.i];
    assert.ok(Math.abs(x - c.i / 90 * g.W) <= 0.05, c.what + ": x " + x);
    assert.ok(Math.abs(dbAt(g, y) - c.db) <= tol(g), `${c.what}: ${dbAt(g, y).toFixed(3)} dB`);
  }
}));

test("the total is the sum of the active bands, clamped for drawing", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltOn: 1, fltHp: 200, fltHpS: 0, fltMF: 2000, fltMG: 6, fltLp: 8000, fltLpS: 1 }));
  const g = await graph(h);
  assert.deepEqual(Object.keys(g.bands), ["0", "1", "2"]);
  let compared = 0;
  for (let i = 0; i <= 90; i++) {
    const parts = [0, 1, 2].map((b) => dbAt(g, g.bands[b][i][1]));
    const sum = parts.reduce((a, b) => a + b, 0);
    const total = dbAt(g, g.total[i][1]);
    if (parts.some((v) => Math.abs(v) >= 13.9) || Math.abs(sum) >= 13.9) {
      assert.ok(Math.abs(total) <= 14 + tol(g), "drawn within 14 dB at point " + i);
      continue;
    }
    assert.ok(Math.abs(total - sum) <= 4 * tol(g), `point ${i}: total ${total.toFixed(3)} vs ${sum.toFixed(3)}`);
    compared++;
  }
  assert.ok(compared > 60);
  // Past the high cut the sum runs off the bottom and is drawn at -14 dB.
  assert.ok(Math.abs(dbAt(g, g.total[90][1]) + 14) <= tol(g));
}));

// Thresholds as the engine applies them; values arrive as floats widened to doubles.
const THRESHOLDS = [
  [{ fltHp: 22 }, []], [{ fltHp: 23 }, ["0"]],
  [{ fltLp: 19000 }, []], [{ fltLp: 18999 }, ["2"]],
  [{ fltMG: 0.05 }, []], [{ fltMG: 0.06 }, ["1"]], [{ fltMG: -0.05 }, []], [{ fltMG: -0.06 }, ["1"]],
];

test("a band is drawn only while it changes the sound", () => withFilter({}, async (h) => {
  for (const [params, bands] of THRESHOLDS) {
    await h.pushState(state(params));
    assert.deepEqual(Object.keys((await graph(h)).bands), bands, JSON.stringify(params));
  }
}));

test("dots, keys and the readout show the bands", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltHp: 200, fltHpS: 0, fltMF: 2000, fltMG: 6, fltLp: 12000, fltLpS: 2 }));
  let g = await graph(h);
  const x = (f) => +(Math.log(f / 20) / Math.log(1000) * g.W).toFixed(1);
  const y = (db) => +(g.H / 2 - db / 12 * (g.H / 2 - 8)).toFixed(1);
  assert.deepEqual(g.dots, [
    { cx: x(200), cy: y(0), r: 5, sel: false },
    { cx: x(2000), cy: y(6), r: 6, sel: true },
    { cx: x(12000), cy: y(0), r: 5, sel: false },
  ]);
  const keys = () => h.page.locator("#eqKey button").evaluateAll((b) => b.map((e) => (e.classList.contains("on") ? "*" : "") + e.textContent));
  assert.deepEqual(await keys(), ["Low cut", "*Mid", "High cut"]);
  assert.equal(await h.text("#eqRead"), "Mid · 2.0 kHz · +6.0 dB · Q 0.9");
  await h.page.click("#eqKey button:nth-child(1)");
  assert.deepEqual(await keys(), ["*Low cut", "Mid", "High cut"]);
  assert.equal(await h.text("#eqRead"), "Low cut · 200 Hz · 6 dB/oct");
  g = await graph(h);
  assert.deepEqual(g.dots.map((d) => d.r), [6, 5, 5]);
  await h.page.click("#eqKey button:nth-child(3)");
  assert.equal(await h.text("#eqRead"), "High cut · 12 kHz · 24 dB/oct");
  await h.pushState(state({ fltLp: 4200, fltLpS: 1 }));
  assert.equal(await h.text("#eqRead"), "High cut · 4.2 kHz · 12 dB/oct");
  await h.page.click("#eqKey button:nth-child(2)");
  await h.pushState(state({ fltMF: 3000, fltMG: -1.5, fltMQ: 2.25 }));
  assert.equal(await h.text("#eqRead"), "Mid · 3.0 kHz · -1.5 dB · Q 2.3");
  assert.deepEqual(await h.sent(), [{ name: "ready", payload: {} }], "keys send nothing");
}));

// Window position of a point given in the graph's own pixels.
async function at(h, x, y) {
  return h.page.evaluate(([gx, gy]) => {
    const s = document.getElementById("eqSvg");
    const r = s.getBoundingClientRect();
    const k = r.width / document.getElementById("eqWrap").clientWidth;
    return { x: r.left + gx * k, y: r.top + gy * k };
  }, [x, y]);
}

async function dragFrom(h, from, to) {
  await h.page.mouse.move(from.x, from.y);
  await h.page.mouse.down();
  await h.page.mouse.move(to.x, to.y, { steps: 6 });
  await h.page.mouse.up();
}

for (const scale of [1, 1.5]) {
  test(`dragging dots sends clamped frequencies and bell gains and switches the filter on (scale ${scale})`, () =>
    withFilter({ width: 900 * scale, height: 600 * scale }, async (h) => {
      const g = await graph(h);
      const dot = async (b) => { const d = (await graph(h)).dots[b]; return at(h, Math.max(1, Math.min(g.W - 1, d.cx)), d.cy); };
      const cases = [
        { band: 1, to: [0.5, -30], last: { fltMG: 12 }, on: true },
        { band: 1, to: [0.5, g.H + 30], last: { fltMG: -12 } },
        { band: 1, to: [-0.5, g.H / 2], last: { fltMF: 150 } },
        { band: 0, to: [1.5, 0], last: { fltHp: 2000 }, sideways: true },
        { band: 2, to: [-0.5, g.H], last: { fltLp: 1000 }, sideways: true },
      ];
      for (const c of cases) {
        await h.pushState(state({ fltOn: c.on ? 0 : 1, fltHp: 20, fltLp: 20000, fltMF: 1000, fltMG: 0 }));
        await h.clearSent();
        await dragFrom(h, await dot(c.band), await at(h, c.to[0] * g.W, c.to[1]));
        const sent = await h.params();
        const [id, value] = Object.entries(c.last)[0];
        assert.equal(sent.filter((p) => p.id === id).at(-1)?.value, value, JSON.stringify(c) + JSON.stringify(sent));
        if (c.sideways) assert.ok(sent.every((p) => p.id === id), "cuts move only sideways");
        assert.equal(sent.filter((p) => p.id === "fltOn").length, c.on ? 1 : 0);
        assert.deepEqual((await graph(h)).dots.map((d) => d.sel), [0, 1, 2].map((b) => b === c.band));
      }
      // The bell's gain goes in steps of 0.1 dB.
      assert.ok((await h.params()).length > 0);
      await h.pushState(state({ fltMF: 1000, fltMG: 0 }));
      await h.clearSent();
      await dragFrom(h, await dot(1), await at(h, g.W * 0.6, g.H * 0.3));
      for (const p of (await h.params()).filter((q) => q.id === "fltMG")) {
        assert.equal(Math.round(p.value * 10) / 10, p.value);
      }
    }));
}

test("a press 22 px or more from every dot changes nothing; closer selects", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltHp: 20, fltMF: 1000, fltMG: 0, fltLp: 20000 }));
  const g = await graph(h);
  await h.clearSent();
  const miss = await at(h, 0.3 * g.W, g.H / 2);
  await dragFrom(h, miss, { x: miss.x + 30, y: miss.y - 20 });
  assert.deepEqual(await h.sent(), []);
  assert.deepEqual((await graph(h)).dots.map((d) => d.sel), [false, true, false]);
  // 15 px right of and 15 px below the low cut dot: 21.2 px away.
  const near = await at(h, 15, g.H / 2 + 15);
  await h.page.mouse.move(near.x, near.y);
  await h.page.mouse.down();
  await h.page.mouse.up();
  assert.deepEqual((await graph(h)).dots.map((d) => d.sel), [true, false, false]);
  assert.deepEqual(await h.sent(), []);
}));

test("while a dot is held, state keeps the page's filter values; after release it applies", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltMF: 1000, fltMG: 0 }));
  const d = (await graph(h)).dots[1];
  const from = await at(h, d.cx, d.cy);
  await h.page.mouse.move(from.x, from.y);
  await h.page.mouse.down();
  await h.page.mouse.move(from.x + 15, from.y - 10, { steps: 3 });
  const before = await h.text("#eqRead");
  await h.pushState(state({ fltMF: 500, fltMG: -3, fltOn: 1 }));
  assert.equal(await h.text("#eqRead"), before);
  await h.page.mouse.up();
  await h.pushState(state({ fltMF: 500, fltMG: -3, fltOn: 1 }));
  assert.equal(await h.text("#eqRead"), "Mid · 500 Hz · -3.0 dB · Q 0.9");
  // Dragged away and answered with the values from before the drag: the graph follows them back.
  const d2 = (await graph(h)).dots[1];
  const from2 = await at(h, d2.cx, d2.cy);
  await dragFrom(h, from2, { x: from2.x + 40, y: from2.y - 30 });
  assert.notEqual(await h.text("#eqRead"), "Mid · 500 Hz · -3.0 dB · Q 0.9");
  await h.pushState(state({ fltMF: 500, fltMG: -3, fltOn: 1 }));
  assert.equal(await h.text("#eqRead"), "Mid · 500 Hz · -3.0 dB · Q 0.9");
  assert.deepEqual((await graph(h)).dots[1], d2);
}));

// Wheel steps: starting values, where the wheel turns (over a band's dot, or "free" away from the dots
// with the Mid band selected), the direction, and what is sent.
const WHEELS = [
  { params: { fltMQ: 3.9 }, over: "free", dy: -100, sends: [["fltMQ", 4]] },
  { params: { fltMQ: 4 }, over: "free", dy: -100, sends: [["fltMQ", 4]] },
  { params: { fltMQ: 0.3 }, over: "free", dy: 100, sends: [["fltMQ", 0.3]] },
  { params: { fltMQ: 0.9 }, over: "free", dy: 100, sends: [["fltMQ", 0.65]] },
  { params: { fltMQ: 0.9 }, over: "free", dy: -100, sends: [["fltMQ", 1.15]] },
  { params: { fltHpS: 2 }, over: 0, dy: -100, sends: [["fltHpS", 2]] },
  { params: { fltHpS: 1 }, over: 0, dy: -100, sends: [["fltHpS", 2]] },
  { params: { fltHpS: 0 }, over: 0, dy: 100, sends: [["fltHpS", 0]] },
  { params: { fltLpS: 1 }, over: 2, dy: 100, sends: [["fltLpS", 0]] },
  { params: { fltMQ: 0.9, fltOn: 0 }, over: 1, dy: -100, sends: [["fltMQ", 1.15], ["fltOn", 1]] },
];

test("wheel steps change a cut's slope or the bell's width", () => withFilter({}, async (h) => {
  for (const c of WHEELS) {
    await h.pushState(state({ fltOn: 1, ...c.params }));
    await h.page.click("#eqKey button:nth-child(2)");
    const g = await graph(h);
    const d = c.over === "free" ? { cx: 0.3 * g.W, cy: 10 } : g.dots[c.over];
    const p = await at(h, Math.max(1, Math.min(g.W - 1, d.cx)), d.cy);
    await h.page.mouse.move(p.x, p.y);
    await h.clearSent();
    await h.page.mouse.wheel(0, c.dy);
    await h.frames(100);
    assert.deepEqual((await h.params()).map((q) => [q.id, q.value]), c.sends, JSON.stringify(c));
    const sel = c.over === "free" ? 1 : c.over;
    assert.deepEqual((await graph(h)).dots.map((q) => q.sel), [0, 1, 2].map((b) => b === sel));
  }
  assert.equal(await h.page.evaluate(() => document.scrollingElement.scrollTop), 0);
}));

test("wheel steps are throttled to one per 90 ms", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltOn: 1, fltMQ: 1 }));
  const g = await graph(h);
  const p = await at(h, 0.3 * g.W, 10);
  await h.page.mouse.move(p.x, p.y);
  // Time stands still between the steps below except where the test moves it.
  await h.page.clock.pauseAt(new Date("2026-01-01T01:00:00Z"));
  await h.clearSent();
  await h.page.mouse.wheel(0, -100);
  await h.frames(50);
  await h.page.mouse.wheel(0, -100);
  assert.deepEqual(await h.params(), [{ id: "fltMQ", value: 1.25 }]);
  await h.frames(45);
  await h.page.mouse.wheel(0, -100);
  assert.deepEqual((await h.params()).map((q) => q.value), [1.25, 1.5]);
}));

test("a double-click resets the selected band and does not switch the filter on", () => withFilter({}, async (h) => {
  await h.pushState(state({ fltOn: 0, fltHp: 300, fltHpS: 2, fltMF: 3000, fltMG: 4, fltMQ: 2, fltLp: 5000, fltLpS: 0 }));
  const g = await graph(h);
  const free = await at(h, 0.3 * g.W, 10);
  const cases = [
    [2, [["fltMF", 1000], ["fltMG", 0], ["fltMQ", 0.9]]],
    [1, [["fltHp", 20], ["fltHpS", 1]]],
    [3, [["fltLp", 20000], ["fltLpS", 1]]],
  ];
  for (const [key, sends] of cases) {
    await h.page.click(`#eqKey button:nth-child(${key})`);
    await h.clearSent();
    await h.page.mouse.dblclick(free.x, free.y);
    assert.deepEqual((await h.params()).map((q) => [q.id, q.value]), sends);
  }
  assert.deepEqual(Object.keys((await graph(h)).bands), [], "all bands flat again");
  assert.equal((await graph(h)).totalOpacity, "0.4");
}));
