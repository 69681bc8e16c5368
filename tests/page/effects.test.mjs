// Effects panel: the chain list with its order table, row drags and selection, the delay tiles and strip,
// the reverb rooms, picture and cut strip, and the saturation voicings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const rowNames = (h) => h.page.locator("#fxList .fxname").allTextContents();
const shownPane = (h) => h.page.evaluate(() =>
  [0, 1, 2, 3].filter((i) => !document.getElementById("pane" + i).hidden));
const litIn = (h, sel) => h.page.evaluate((s) =>
  Array.from(document.querySelector(s).children).map((el, i) => (el.classList.contains("on") ? i : -1)).filter((i) => i >= 0), sel);

// Presses a chain row at its centre, moves the pointer to the centre of slot `to` in steps, and releases.
async function dragRow(h, from, to, { check } = {}) {
  const rows = h.page.locator("#fxList .fxrow");
  const a = await rows.nth(from).boundingBox();
  const b = await rows.nth(to).boundingBox();
  const x = a.x + a.width * 0.6;
  await h.page.mouse.move(x, a.y + a.height / 2);
  await h.page.mouse.down();
  await h.page.mouse.move(x, b.y + b.height / 2, { steps: 10 });
  if (check) await check();
  await h.page.mouse.up();
}

test("the chain list shows the order at the rounded, clamped index", () => withPage({}, async (h) => {
  assert.deepEqual(await rowNames(h), ["Saturation", "Delay", "Reverb", "Filter"], "start value 12");
  const cases = [
    [0, ["Delay", "Reverb", "Saturation", "Filter"]],
    [6, ["Reverb", "Delay", "Saturation", "Filter"]],
    [12, ["Saturation", "Delay", "Reverb", "Filter"]],
    [14, ["Saturation", "Reverb", "Delay", "Filter"]],
    [23, ["Filter", "Saturation", "Reverb", "Delay"]],
    [-3, ["Delay", "Reverb", "Saturation", "Filter"]],
    [40, ["Filter", "Saturation", "Reverb", "Delay"]],
    [13.5, ["Saturation", "Reverb", "Delay", "Filter"]],
    [0.4, ["Delay", "Reverb", "Saturation", "Filter"]],
  ];
  for (const [order, names] of cases) {
    await h.pushState(makeState({ params: { fxOrder: order } }));
    assert.deepEqual(await rowNames(h), names, "fxOrder " + order);
  }
  const rows = await h.page.locator("#fxList .fxrow").evaluateAll((els) => els.map((r) => ({
    label: r.querySelector(".fxpow").getAttribute("aria-label"), grip: r.querySelector(".fxgrip").title,
  })));
  assert.deepEqual(rows.map((r) => r.label),
    ["Delay on or off", "Reverb on or off", "Saturation on or off", "Filter on or off"]);
  assert.ok(rows.every((r) => r.grip === "Drag to reorder"));
}));

test("power dots toggle their effect, mark the row and dim the pane", () => withPage({}, async (h) => {
  await h.pushState(makeState({ params: { revOn: 1 } }));
  const pressed = () => h.page.locator("#fxList .fxpow").evaluateAll((els) => els.map((e) => e.getAttribute("aria-pressed")));
  assert.deepEqual(await pressed(), ["false", "false", "true", "false"]);
  assert.equal(await h.page.locator("#pane1").evaluate((e) => e.classList.contains("dim")), false);
  await h.clearSent();
  await h.page.click('#fxList .fxpow[aria-label="Delay on or off"]');
  await h.page.click('#fxList .fxpow[aria-label="Reverb on or off"]');
  assert.deepEqual(await h.params(), [{ id: "dlyOn", value: 1 }, { id: "revOn", value: 0 }]);
  assert.deepEqual(await pressed(), ["false", "true", "false", "false"]);
  assert.equal(await h.page.locator("#pane0").evaluate((e) => e.classList.contains("dim")), false);
  assert.equal(await h.page.locator("#pane1").evaluate((e) => e.classList.contains("dim")), true);
  assert.deepEqual(await shownPane(h), [0], "a power dot does not change the selection");
}));

test("a press that moves less than 4 px selects the row and sends nothing", () => withPage({}, async (h) => {
  assert.deepEqual(await shownPane(h), [0]);
  await h.clearSent();
  const row = await h.page.locator("#fxList .fxrow").nth(2).boundingBox(); // Reverb
  await h.page.mouse.move(row.x + 50, row.y + row.height / 2);
  await h.page.mouse.down();
  await h.page.mouse.move(row.x + 52, row.y + row.height / 2 + 3);
  await h.page.mouse.up();
  assert.deepEqual(await h.sent(), []);
  assert.deepEqual(await shownPane(h), [1]);
  assert.deepEqual(await h.page.locator("#fxList .fxrow.sel .fxname").allTextContents(), ["Reverb"]);
  await h.page.click("#fxList .fxrow:nth-child(4) .fxname");
  assert.deepEqual(await shownPane(h), [3]);
  assert.deepEqual(await h.sent(), []);
}));

test("a press on a power dot never starts a drag", () => withPage({}, async (h) => {
  await h.clearSent();
  const dot = await h.page.locator("#fxList .fxpow").first().boundingBox();
  await h.page.mouse.move(dot.x + 4, dot.y + 4);
  await h.page.mouse.down();
  await h.page.mouse.move(dot.x + 4, dot.y + 120, { steps: 8 });
  await h.page.mouse.up();
  assert.equal((await h.params()).filter((p) => p.id === "fxOrder").length, 0);
  assert.deepEqual(await rowNames(h), ["Saturation", "Delay", "Reverb", "Filter"]);
  assert.deepEqual(await shownPane(h), [0]);
}));

// From the default order 12 (Saturation, Delay, Reverb, Filter): the row dragged, the slot it is dropped
// on, and the order index sent.
const DRAGS = [
  { from: 0, to: 3, order: 1, names: ["Delay", "Reverb", "Filter", "Saturation"] },
  { from: 3, to: 0, order: 22, names: ["Filter", "Saturation", "Delay", "Reverb"] },
  { from: 2, to: 0, order: 8, names: ["Reverb", "Saturation", "Delay", "Filter"] },
  { from: 1, to: 2, order: 14, names: ["Saturation", "Reverb", "Delay", "Filter"] },
  { from: 1, to: 1, order: 12, names: ["Saturation", "Delay", "Reverb", "Filter"] },
];

for (const scale of [1, 1.5]) {
  test(`row drags reorder the chain and send its index (window scale ${scale})`, () =>
    withPage({ width: 900 * scale, height: 600 * scale }, async (h) => {
      for (const [i, d] of DRAGS.entries()) {
        // A new tempo each time makes the state apply in full, bringing the order back to 12.
        await h.pushState(makeState({ params: { fxOrder: 12 }, hostBpm: 100 + i }));
        await h.clearSent();
        if (d.from === d.to) {
          // Away and back again: the unchanged index is still sent.
          const rows = h.page.locator("#fxList .fxrow");
          const a = await rows.nth(d.from).boundingBox();
          const x = a.x + a.width * 0.6;
          await h.page.mouse.move(x, a.y + a.height / 2);
          await h.page.mouse.down();
          await h.page.mouse.move(x, a.y + a.height * 2, { steps: 6 });
          await h.page.mouse.move(x, a.y + a.height / 2, { steps: 6 });
          await h.page.mouse.up();
        } else {
          await dragRow(h, d.from, d.to);
        }
        assert.deepEqual(await h.params(), [{ id: "fxOrder", value: d.order }], `drag ${d.from} to ${d.to}`);
        assert.deepEqual(await rowNames(h), d.names, `drag ${d.from} to ${d.to}`);
        assert.deepEqual(await shownPane(h), [0], "a drag does not change the selection");
      }
    }));
}

test("while a row is dragged it follows the pointer, displaced rows jig, and state does not rebuild the list", () =>
  withPage({}, async (h) => {
    await dragRow(h, 0, 2, {
      check: async () => {
        const look = await h.page.locator("#fxList .fxrow.dragged").evaluate((r) => ({
          name: r.querySelector(".fxname").textContent, transform: r.style.transform,
          index: Array.from(r.parentElement.children).indexOf(r),
        }));
        assert.equal(look.name, "Saturation");
        assert.equal(look.index, 2);
        assert.match(look.transform, /^translateY\(-?[\d.]+px\) rotate\(-?\d+\.\d\ddeg\)$/);
        assert.equal(await h.page.locator("#fxList .fxrow.jig").count() >= 1, true);
        // A snapshot with another order arrives mid-drag: the list stays as the hand left it.
        await h.pushState(makeState({ params: { fxOrder: 0 } }));
        assert.deepEqual(await rowNames(h), ["Delay", "Reverb", "Saturation", "Filter"]);
        assert.equal(await h.page.locator("#fxList .fxrow.dragged").count(), 1);
      },
    });
    // Dropped: Delay, Reverb, Saturation, Filter is row 0 of the table.
    assert.deepEqual((await h.params()).filter((p) => p.id === "fxOrder"), [{ id: "fxOrder", value: 0 }]);
    const settled = h.page.locator("#fxList .fxrow.settle .fxname");
    assert.deepEqual(await settled.allTextContents(), ["Saturation"]);
    assert.equal(await h.page.locator("#fxList .fxrow.dragged").count(), 0);
    await h.frames(650);
    assert.equal(await settled.count(), 0);
  }));

// Delay tiles: tile order "1", "1/2", "1/4", "1/8", "1/16", "ms".
const TILE = { "1": 1, "1/2": 2, "1/4": 3, "1/8": 4, "1/16": 5, ms: 6 };
const DELAY_ACTIONS = [
  { sync: 1, div: 1, click: "1/4", sends: [["dlySync", 1], ["dlyDiv", 3]], lit: [2], mod: [] },
  { sync: 1, div: 2, click: "1/2", sends: [["dlySync", 1], ["dlyDiv", 13]], lit: [1], mod: ["dot"] },
  { sync: 1, div: 4, click: "1", sends: [["dlySync", 1], ["dlyDiv", 15]], lit: [0], mod: ["trip"] },
  { sync: 1, div: 6, click: "1/16", sends: [["dlySync", 1], ["dlyDiv", 0]], lit: [4], mod: [] },
  { sync: 1, div: 1, click: "ms", sends: [["dlySync", 0]], lit: [5], mod: [] },
  { sync: 1, div: 3, click: "Dot", sends: [["dlySync", 1], ["dlyDiv", 10]], lit: [2], mod: ["dot"] },
  { sync: 1, div: 10, click: "Dot", sends: [["dlySync", 1], ["dlyDiv", 3]], lit: [2], mod: [] },
  { sync: 1, div: 10, click: "Trip", sends: [["dlySync", 1], ["dlyDiv", 5]], lit: [2], mod: ["trip"] },
  { sync: 1, div: 0, click: "Trip", sends: [["dlySync", 1], ["dlyDiv", 8]], lit: [4], mod: ["trip"] },
  { sync: 0, div: 1, click: "Dot", sends: [["dlySync", 1], ["dlyDiv", 2]], lit: [3], mod: ["dot"] },
  { sync: 1, div: 7, click: "Dot", sends: [], lit: [], mod: [] },
  { sync: 1, div: 6, click: "Trip", sends: [], lit: [], mod: [] },
];

test("delay tiles and modifiers send sync and division pairs and mark the tiles", () => withPage({}, async (h) => {
  for (const [i, c] of DELAY_ACTIONS.entries()) {
    const what = `${c.click} from sync ${c.sync} div ${c.div}`;
    await h.pushState(makeState({ params: { dlyOn: 1, dlySync: c.sync, dlyDiv: c.div }, hostBpm: 100 + i }));
    await h.clearSent();
    if (c.click in TILE) await h.page.click(`#dlyTiles .tile:nth-child(${TILE[c.click]})`);
    else await h.page.click(`#dlyMod button[data-v="${c.click === "Dot" ? "dot" : "trip"}"]`);
    assert.deepEqual((await h.params()).map((p) => [p.id, p.value]), c.sends, what);
    assert.deepEqual(await litIn(h, "#dlyTiles"), c.lit, what);
    assert.deepEqual(await h.page.locator("#dlyMod button.on").evaluateAll((b) => b.map((e) => e.dataset.v)), c.mod, what);
    const synced = c.sends.length ? c.sends[0][1] === 1 : c.sync === 1;
    assert.equal(await h.page.locator('[data-k="dlyMs"]').isVisible(), !synced, what + ": Time knob");
  }
}));

test("delay tiles carry their titles, labels and tick icons", () => withPage({}, async (h) => {
  const tiles = await h.page.locator("#dlyTiles .tile").evaluateAll((els) => els.map((t) => ({
    title: t.title, label: t.textContent, d: t.querySelector("path").getAttribute("d"),
  })));
  assert.deepEqual(tiles.map((t) => t.label), ["1", "1/2", "1/4", "1/8", "1/16", "ms"]);
  assert.deepEqual(tiles.map((t) => t.title),
    ["1 note", "1/2 note", "1/4 note", "1/8 note", "1/16 note", "Free time in milliseconds"]);
  assert.equal(tiles[0].d, "M13.0 1V11");
  assert.equal(tiles[1].d, "M7.3 1V11M18.8 5V11");
  assert.equal(tiles[4].d.match(/M/g).length, 16);
  assert.equal(tiles[5].d, "M3 6H23M6 3L3 6L6 9M20 3L23 6L20 9");
}));

test("Spread dims while ping-pong is off; panes dim while their effect is off", () => withPage({}, async (h) => {
  const dim = (sel) => h.page.locator(sel).evaluate((e) => e.classList.contains("dim"));
  assert.equal(await dim('[data-k="dlySpread"]'), true);
  assert.equal(await dim("#pane0"), true);
  await h.clearSent();
  await h.page.click("#pingSw");
  assert.deepEqual(await h.params(), [{ id: "dlyPing", value: 1 }]);
  assert.equal(await dim('[data-k="dlySpread"]'), false);
  await h.pushState(makeState({ params: { dlyOn: 1, revOn: 0, satOn: 1, fltOn: 0 } }));
  const dims = await h.page.evaluate(() => [0, 1, 2, 3].map((i) => document.getElementById("pane" + i).classList.contains("dim")));
  assert.deepEqual(dims, [false, true, false, true]);
}));

// Real time passes here: smooth scrolling is the browser's own animation, not the page's timers.
async function waitFor(h, fn, arg, what) {
  for (let i = 0; i < 100; i++) {
    if (await h.page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail("timed out waiting for " + what);
}

const stripOnPage = (h, p) => waitFor(h, (page) => {
  const s = document.getElementById("dlyTiles");
  return page ? s.scrollLeft >= s.clientWidth - 1 : s.scrollLeft === 0;
}, p, "strip on page " + p);

test("the note strip pages by wheel and dots, and follows the lit tile to its page", () => withPage({}, async (h) => {
  const onPage = (p) => stripOnPage(h, p);
  const dots = () => litIn(h, "#dlyDots");
  // Division 1 ("1/8") lives on the second page.
  await onPage(1);
  assert.deepEqual(await dots(), [1]);
  await h.page.hover("#dlyTiles");
  await h.page.mouse.wheel(0, -100);
  await onPage(0);
  assert.deepEqual(await dots(), [0]);
  assert.equal(await h.page.evaluate(() => document.scrollingElement.scrollTop), 0, "the page itself does not scroll");
  await h.page.mouse.wheel(0, 100);
  await onPage(1);
  await h.page.click("#dlyDots button:nth-child(1)");
  await onPage(0);
  await h.page.click("#dlyDots button:nth-child(2)");
  await onPage(1);
  // A hand-chosen page stays while the lit tile keeps its page...
  await h.page.click("#dlyDots button:nth-child(1)");
  await onPage(0);
  await h.pushState(makeState({ params: { dlyDiv: 0 } }));
  await new Promise((r) => setTimeout(r, 300));
  await onPage(0);
  // ...and follows the lit tile when it moves to the other page and back.
  await h.pushState(makeState({ params: { dlyDiv: 14 } }));
  await h.pushState(makeState({ params: { dlySync: 0 } }));
  await onPage(1);
  assert.deepEqual(await dots(), [1]);
  await h.pushState(makeState({ params: { dlyDiv: 12 } }));
  await onPage(0);
}));

// While another pane shows, the strip has no width and cannot follow the lit tile, and it may come
// back on the page it had: showing the Delay pane brings the lit tile's page and lights its dot.
test("showing the Delay pane shows the lit tile's page of the strip, with matching dots", () => withPage({}, async (h) => {
  const onPage = (p) => stripOnPage(h, p);
  const dots = () => litIn(h, "#dlyDots");
  const show = (name) => h.page.locator("#fxList .fxrow", { hasText: name }).click();
  await onPage(1);

  // shown: state while the Delay pane shows; hand: the page then chosen by its dot; hidden: state
  // while the Reverb pane shows; page: the page the strip shows when the Delay pane is back.
  const cases = [
    { name: "lit tile moved to the first page while hidden", hidden: { dlyDiv: 14 }, page: 0 },
    { name: "lit tile moved to the second page while hidden", hidden: { dlyDiv: 14, dlySync: 0 }, page: 1 },
    { name: "lit tile kept its page", shown: { dlyDiv: 12 }, hidden: { dlyDiv: 13 }, page: 0 },
    { name: "a hand-chosen page gives way to the lit tile's", shown: { dlyDiv: 12 }, hand: 1, hidden: { dlyDiv: 12 }, page: 0 },
    { name: "no tile lit: the strip stays where it was", shown: { dlyDiv: 1 }, hidden: { dlyDiv: 6 }, page: 1 },
  ];
  for (const c of cases) {
    if (c.shown) {
      await h.pushState(makeState({ params: c.shown }));
      await onPage(c.shown.dlyDiv === 1 ? 1 : 0);
    }
    if (c.hand !== undefined) {
      await h.page.click(`#dlyDots button:nth-child(${c.hand + 1})`);
      await onPage(c.hand);
    }
    await show("Reverb");
    await h.pushState(makeState({ params: c.hidden }));
    await show("Delay");
    await onPage(c.page);
    assert.deepEqual(await dots(), [c.page], c.name);
  }
}));

test("room tiles light by range and send their sizes", () => withPage({}, async (h) => {
  await h.page.click("#fxList .fxrow:nth-child(3)"); // Reverb
  const rooms = await h.page.locator("#revSize .tile").allTextContents();
  assert.deepEqual(rooms, ["Small", "Medium", "Large"]);
  // Exact doubles here: the boundaries themselves are what is tested.
  for (const [room, lit] of [[0, 0], [0.15, 0], [0.31, 0], [0.32, 1], [0.5, 1], [0.71, 1], [0.72, 2], [1, 2]]) {
    await h.pushState({ ...makeState(), revRoom: room });
    assert.deepEqual(await litIn(h, "#revSize"), [lit], "revRoom " + room);
  }
  await h.clearSent();
  for (const i of [1, 2, 3]) await h.page.click(`#revSize .tile:nth-child(${i})`);
  assert.deepEqual(await h.params(), [
    { id: "revRoom", value: 0.15 }, { id: "revRoom", value: 0.5 }, { id: "revRoom", value: 0.9 },
  ]);
}));

test("the reverb picture is the same on every draw and follows its settings", () => withPage({}, async (h) => {
  await h.page.click("#fxList .fxrow:nth-child(3)");
  const pic = () => h.page.locator("#revViz").evaluate((s) => s.outerHTML);
  const params = { revOn: 1, revRoom: 0.5, revAmt: 0.6, revLo: 150, revHi: 12000 };
  await h.pushState(makeState({ params }));
  const first = await pic();
  await h.pushState(makeState({ params: { ...params, volume: 0.5 } }));
  assert.equal(await pic(), first, "an unrelated change redraws the same picture");
  const info = await h.page.locator("#revViz").evaluate((s) => ({
    box: s.getAttribute("viewBox"), w: document.getElementById("revBox").clientWidth,
    h: document.getElementById("revBox").clientHeight, outer: document.getElementById("revBox").offsetHeight,
    texts: Array.from(s.querySelectorAll("text")).map((t) => t.textContent),
    tail: s.querySelector(".revTail").getAttribute("opacity"),
  }));
  assert.equal(info.box, `0 0 ${info.w} ${info.h}`, "drawn at the measured size");
  assert.ok(info.outer >= 64);
  // Room 0.5: 0.5 + 3.3 x 0.25 + 1.2 x 0.5 = 1.925 s.
  assert.deepEqual(info.texts, ["Decay 1.9 s", "Low 150 Hz", "High 12 kHz"]);
  assert.equal(info.tail, "1");
  await h.pushState(makeState({ params: { ...params, revOn: 0, revRoom: 1, revLo: 20, revHi: 20000 } }));
  const off = await h.page.locator("#revViz").evaluate((s) => ({
    texts: Array.from(s.querySelectorAll("text")).map((t) => t.textContent),
    tail: s.querySelector(".revTail").getAttribute("opacity"),
  }));
  assert.deepEqual(off.texts, ["Decay 5.0 s", "Low off", "High off"]);
  assert.equal(off.tail, "0.35");
  assert.notEqual(await pic(), first);
}));

// Centre of a strip handle in window pixels, kept 1 px inside the picture for a handle at its edge.
async function handleAt(h, cls) {
  return h.page.locator("#revViz ." + cls).evaluate((c) => {
    const r = c.getBoundingClientRect();
    const box = c.ownerSVGElement.getBoundingClientRect();
    const x = Math.min(Math.max(r.x + r.width / 2, box.left + 1), box.right - 1);
    return { x: x, y: r.y + r.height / 2 };
  });
}

for (const scale of [1, 1.5]) {
  test(`the reverb cut strip drags its handles within their limits (window scale ${scale})`, () =>
    withPage({ width: 900 * scale, height: 600 * scale }, async (h) => {
      await h.page.click("#fxList .fxrow:nth-child(3)");
      const box = await h.page.locator("#revViz").boundingBox();
      const drag = async (from, toX) => {
        await h.page.mouse.move(from.x, from.y);
        await h.page.mouse.down();
        await h.page.mouse.move(toX, from.y, { steps: 5 });
        await h.page.mouse.up();
      };
      await h.pushState(makeState({ params: { revLo: 20, revHi: 1050 } }));
      await h.clearSent();
      await drag(await handleAt(h, "revLoH"), box.x + box.width + 40);
      assert.deepEqual((await h.params()).at(-1), { id: "revLo", value: 950 });
      assert.ok((await h.params()).every((p) => p.id === "revLo"), "only the low handle moves; the reverb stays off");

      await h.pushState(makeState({ params: { revLo: 980, revHi: 20000 } }));
      await h.clearSent();
      await drag(await handleAt(h, "revHiH"), box.x - 40);
      assert.deepEqual((await h.params()).at(-1), { id: "revHi", value: 1080 });

      await h.pushState(makeState({ params: { revLo: 20, revHi: 20000 } }));
      await h.clearSent();
      await drag(await handleAt(h, "revLoH"), box.x - 40);
      await drag(await handleAt(h, "revHiH"), box.x + box.width + 40);
      const ends = (await h.params()).slice(-1);
      assert.deepEqual(ends, [{ id: "revHi", value: 20000 }]);
      assert.deepEqual((await h.params()).find((p) => p.id === "revLo"), { id: "revLo", value: 20 });
      // The Low cut knob follows the strip.
      await h.pushState(makeState({ params: { revLo: 20, revHi: 20000 } }));
      await h.clearSent();
      const lo = await handleAt(h, "revLoH");
      await drag(lo, box.x + box.width * 0.45);
      const sent = (await h.params()).at(-1);
      assert.equal(await h.text('[data-k="revLo"] .kval'), sent.value < 1000 ? sent.value + " Hz" : "1.0k");
    }));
}

test("a press above the strip's bottom 26 px does nothing; during a drag state keeps the page's cut values", () =>
  withPage({}, async (h) => {
    await h.page.click("#fxList .fxrow:nth-child(3)");
    await h.pushState(makeState({ params: { revLo: 200, revHi: 5000 } }));
    const box = await h.page.locator("#revViz").boundingBox();
    await h.clearSent();
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height - 30);
    await h.page.mouse.down();
    await h.page.mouse.move(box.x + 10, box.y + box.height - 30, { steps: 4 });
    await h.page.mouse.up();
    assert.deepEqual(await h.sent(), []);

    const lo = await handleAt(h, "revLoH");
    await h.page.mouse.move(lo.x, lo.y);
    await h.page.mouse.down();
    await h.page.mouse.move(lo.x + 20, lo.y, { steps: 3 });
    const mine = (await h.params()).at(-1).value;
    await h.pushState(makeState({ params: { revLo: 700, revHi: 9000 } }));
    const label = () => h.page.locator("#revViz text").nth(1).textContent();
    assert.equal(await label(), "Low " + mine + " Hz");
    assert.equal(await h.text('[data-k="revHi"] .kval'), "5.0k");
    await h.page.mouse.up();
    await h.pushState(makeState({ params: { revLo: 700, revHi: 9000 } }));
    assert.equal(await label(), "Low 700 Hz", "the first state after the drag applies in full");
  }));

test("saturation tiles send their voicing and show its name and description", () => withPage({}, async (h) => {
  await h.page.click("#fxList .fxrow:nth-child(1)"); // Saturation
  assert.deepEqual(await h.page.locator("#satMode .tile").allTextContents(), ["Soft", "Tube", "Hard", "Fold", "Bits", "Rate"]);
  assert.equal(await h.text("#satName"), "Soft");
  await h.clearSent();
  await h.page.click("#satMode .tile:nth-child(5)");
  assert.deepEqual(await h.params(), [{ id: "satMode", value: 4 }]);
  assert.equal(await h.text("#satName"), "Bits");
  assert.equal(await h.text("#satTxt"), "Fewer bits per sample. Grainy, crunchy lo-fi.");
  for (const [mode, lit, name] of [[2, 2, "Hard"], [7.3, 5, "Rate"], [-1, 0, "Soft"], [2.6, 3, "Fold"]]) {
    await h.pushState(makeState({ params: { satMode: mode } }));
    assert.deepEqual(await litIn(h, "#satMode"), [lit], "satMode " + mode);
    assert.equal(await h.text("#satName"), name);
  }
  assert.equal(await h.page.locator("#satMatch").evaluate((b) => b.classList.contains("on")), true);
  await h.clearSent();
  await h.page.click("#satMatch");
  assert.deepEqual(await h.params(), [{ id: "satMatch", value: 0 }]);
  assert.equal(await h.page.locator("#satMatch").evaluate((b) => b.classList.contains("on")), false);
}));
