// Effect presets: the selector, what applying a factory or user preset sends, stored presets read entry
// by entry, names shown as text, and saving and deleting user presets.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const STORE = "tavrin.fxpresets.v1";
// Saves through the page's own dialog: "+", a name, Enter. True when the dialog closed (saved).
async function saveThroughDialog(h, name) {
  // A refused name leaves the dialog open for another try.
  if (await h.page.evaluate(() => document.getElementById("saveModal").hidden)) await h.page.click("#fxSave");
  await h.page.fill("#presetName", name);
  await h.page.press("#presetName", "Enter");
  return h.page.evaluate(() => document.getElementById("saveModal").hidden);
}

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const FX_KEYS = ["dlyOn", "dlySync", "dlyDiv", "dlyMs", "dlyPing", "dlyFb", "dlyAmt", "dlySpread",
  "revOn", "revRoom", "revAmt", "revLo", "revHi", "satOn", "satDrive", "satMatch", "satMode", "fxOrder",
  "fltOn", "fltHp", "fltLp", "fltHpS", "fltLpS", "fltMF", "fltMG", "fltMQ"];
const BASE = {
  dlySync: 1, dlyDiv: 1, dlyMs: 250, dlyPing: 0, dlyFb: 0.35, dlyAmt: 0.3, dlySpread: 1,
  revRoom: 0.5, revAmt: 0.35, revLo: 20, revHi: 20000, satDrive: 0.35, satMatch: 1, satMode: 0, fxOrder: 12,
  fltHp: 20, fltLp: 20000, fltHpS: 1, fltLpS: 1, fltMF: 1000, fltMG: 0, fltMQ: 0.9,
};
const FACTORY = ["Clean", "Slapback", "Wide", "Space", "Warm", "Radio", "Dark", "Crunch", "Dirty"];
// The values a factory preset sends, in the order it sends them.
const expectSent = (own) => {
  const v = { ...BASE, ...own };
  return FX_KEYS.filter((k) => k in v).map((k) => ({ id: k, value: v[k] }));
};

const selector = (h) => h.page.evaluate(() => {
  const s = document.getElementById("fxPreset");
  return {
    value: s.value,
    top: Array.from(s.children).map((c) => (c.tagName === "OPTGROUP" ? c.label : c.text)),
    groups: Object.fromEntries(Array.from(s.querySelectorAll("optgroup")).map((g) =>
      [g.label, Array.from(g.children).map((o) => o.text)])),
    values: Array.from(s.options).map((o) => o.value),
    del: document.getElementById("fxDel").disabled,
  };
});
const stored = (h) => h.page.evaluate((k) => localStorage.getItem(k), STORE);

test("the selector lists Custom and the nine factory presets, with the header's buttons", () => withPage({}, async (h) => {
  const s = await selector(h);
  assert.deepEqual(s.top, ["Custom", "Factory"]);
  assert.deepEqual(s.groups, { Factory: FACTORY });
  assert.equal(s.value, "");
  assert.equal(s.del, true);
  const attrs = await h.page.evaluate(() => ["fxPreset", "fxSave", "fxDel"].map((id) => {
    const e = document.getElementById(id);
    return [e.getAttribute("aria-label"), e.title, e.textContent.length < 3 ? e.textContent : ""];
  }));
  assert.deepEqual(attrs, [
    ["Effect preset", "", ""], ["Save effect preset", "Save effect preset", "+"], ["Delete effect preset", "Delete preset", "×"],
  ]);
}));

const APPLY = [
  { name: "Crunch", own: { dlyOn: 0, revOn: 0, satOn: 1, satMode: 2, satDrive: 0.6 }, count: 25 },
  { name: "Warm", own: { dlyOn: 0, revOn: 1, revRoom: 0.3, revAmt: 0.18, satOn: 1, satMode: 1, satDrive: 0.4, fxOrder: 14,
    fltOn: 1, fltLp: 9000, fltLpS: 0, fltMF: 3000, fltMG: -1.5 }, count: 26 },
  { name: "Radio", own: { dlyOn: 0, revOn: 0, satOn: 1, satMode: 2, satDrive: 0.3, fltOn: 1, fltHp: 380, fltLp: 4200,
    fltMF: 1500, fltMG: 5 }, count: 26 },
  { name: "Dark", own: { dlyOn: 0, revOn: 1, revRoom: 0.6, revAmt: 0.3, revHi: 3500, satOn: 0, fltOn: 1, fltLp: 5000,
    fltLpS: 2 }, count: 26 },
  { name: "Slapback", own: { dlyOn: 1, dlySync: 0, dlyMs: 110, dlyPing: 0, dlyFb: 0.12, dlyAmt: 0.32, revOn: 0, satOn: 0 },
    count: 25 },
  { name: "Space", own: { dlyOn: 1, dlySync: 1, dlyDiv: 4, dlyPing: 1, dlyFb: 0.55, dlyAmt: 0.3, dlySpread: 0.8,
    revOn: 1, revRoom: 0.9, revAmt: 0.55, satOn: 0, fxOrder: 0 }, count: 25 },
];

test("factory presets send their values over the base, in key order", () => withPage({}, async (h) => {
  for (const c of APPLY) {
    await h.clearSent();
    await h.page.selectOption("#fxPreset", c.name);
    const sent = await h.params();
    assert.equal(sent.length, c.count, c.name);
    assert.deepEqual(sent, expectSent(c.own), c.name);
    const s = await selector(h);
    assert.equal(s.value, c.name);
    assert.equal(s.del, true, "a factory preset cannot be deleted");
  }
}));

test("applying a preset updates the panel; Clean leaves the filter's switch and flattens its bands", () =>
  withPage({}, async (h) => {
    await h.pushState(makeState({ params: { fltOn: 1, fltHp: 400, fltMG: 6 } }));
    await h.page.selectOption("#fxPreset", "Crunch");
    assert.deepEqual(await h.page.locator("#fxList .fxpow").evaluateAll((e) => e.map((d) => d.getAttribute("aria-pressed"))),
      ["true", "false", "false", "true"], "Saturation on, Delay and Reverb off, Filter untouched");
    assert.equal(await h.text('[data-k="satDrive"] .kval'), "60%");
    await h.page.click("#fxList .fxrow:nth-child(1)");
    assert.equal(await h.text("#satName"), "Hard");
    await h.clearSent();
    await h.page.selectOption("#fxPreset", "Clean");
    const sent = await h.params();
    assert.equal(sent.some((p) => p.id === "fltOn"), false);
    assert.deepEqual(sent.filter((p) => p.id.startsWith("flt")).map((p) => [p.id, p.value]),
      [["fltHp", 20], ["fltLp", 20000], ["fltHpS", 1], ["fltLpS", 1], ["fltMF", 1000], ["fltMG", 0], ["fltMQ", 0.9]]);
    assert.equal(await h.page.locator("#pane3").evaluate((e) => e.classList.contains("dim")), false, "filter still on");
    // The selector keeps the applied name after a later change, and "Custom" changes nothing.
    await h.page.click("#satMode .tile:nth-child(2)");
    assert.equal((await selector(h)).value, "Clean");
    await h.clearSent();
    await h.page.selectOption("#fxPreset", "");
    assert.deepEqual(await h.sent(), []);
    assert.equal((await selector(h)).value, "");
  }));

const USER = {
  Old: { dlyOn: 1, revRoom: 0.7 },
  Zed: Object.fromEntries(FX_KEYS.map((k) => [k, k === "fxOrder" ? 3 : 0])),
};

test("a user preset sends only the keys it holds", () => withPage({ storage: { [STORE]: JSON.stringify(USER) } }, async (h) => {
  assert.deepEqual((await selector(h)).groups.Yours, ["Old", "Zed"]);
  await h.clearSent();
  await h.page.selectOption("#fxPreset", "Old");
  assert.deepEqual(await h.params(), [{ id: "dlyOn", value: 1 }, { id: "revRoom", value: 0.7 }]);
  const s = await selector(h);
  assert.equal(s.value, "Old");
  assert.equal(s.del, false);
  await h.clearSent();
  await h.page.selectOption("#fxPreset", "Zed");
  assert.equal((await h.params()).length, 26);
  assert.deepEqual(await rowNamesOf(h), ["Delay", "Saturation", "Filter", "Reverb"], "fxOrder 3");
}));

const rowNamesOf = (h) => h.page.locator("#fxList .fxname").allTextContents();

test("stored presets are read entry by entry", () => withPage({
  storage: {
    [STORE]: JSON.stringify({
      Good: { dlyOn: 1, dlyMs: 300 }, Bad: 5, Arr: [1, 2], Null: null, Wide: { dlyOn: 1 }, "": { dlyOn: 1 },
      ["__proto__"]: { satOn: 1 }, constructor: { revOn: 1 }, Str: { dlyOn: "1" },
      Mixed: { dlyOn: 1, revOn: "x", satOn: null, fltOn: true, bogus: 4 },
    }),
  },
}, async (h) => {
  const s = await selector(h);
  assert.deepEqual(s.groups, { Factory: FACTORY, Yours: ["Good", "__proto__", "constructor", "Mixed"] });
  for (const [name, sends] of [["__proto__", [["satOn", 1]]], ["constructor", [["revOn", 1]]], ["Mixed", [["dlyOn", 1]]],
    ["Good", [["dlyOn", 1], ["dlyMs", 300]]]]) {
    await h.clearSent();
    await h.page.selectOption("#fxPreset", name);
    assert.deepEqual((await h.params()).map((p) => [p.id, p.value]), sends, name);
    assert.equal((await selector(h)).value, name);
  }
}));

for (const [what, storage] of [["invalid JSON", { [STORE]: "{oops" }], ["a list", { [STORE]: "[1,2]" }],
  ["a number", { [STORE]: "7" }], ["storage that throws", "throw"]]) {
  test(`${what} in storage counts as no user presets`, () => withPage({ storage }, async (h) => {
    assert.deepEqual((await selector(h)).top, ["Custom", "Factory"]);
  }));
}

test("numeric names come first in ascending order, the others in the order first saved", () => withPage({
  storage: { [STORE]: '{"Bass":{"dlyOn":1},"12":{"dlyOn":1},"007":{"dlyOn":1},"3":{"dlyOn":1},"Alpha":{"dlyOn":1}}' },
}, async (h) => {
  assert.deepEqual((await selector(h)).groups.Yours, ["3", "12", "Bass", "007", "Alpha"]);
}));

test("names holding markup or quotes show and apply as text", () => withPage({
  storage: { [STORE]: JSON.stringify({ "<img src=x onerror=alert(1)>": { dlyOn: 1 }, 'say "hi" & <b>': { revOn: 1 } }) },
}, async (h) => {
  const names = ["<img src=x onerror=alert(1)>", 'say "hi" & <b>'];
  assert.deepEqual((await selector(h)).groups.Yours, names);
  assert.equal(await h.page.locator("#fxPreset img, #fxPreset b").count(), 0);
  await h.clearSent();
  await h.page.selectOption("#fxPreset", names[1]);
  assert.deepEqual(await h.params(), [{ id: "revOn", value: 1 }]);
  assert.equal((await selector(h)).value, names[1]);
  assert.equal(await saveThroughDialog(h, "<i>x</i>"), true);
  assert.equal(await h.text("#toast"), "Saved \u201c<i>x</i>\u201d");
  assert.equal(await h.page.locator("#toast i").count(), 0);
}));

// Saving goes through the function the save dialog calls for its effect kind.
test("saving stores the 26 current values, selects the preset, and refuses factory names", () =>
  withPage({ storage: { [STORE]: JSON.stringify(USER) } }, async (h) => {
    const save = (name) => saveThroughDialog(h, name);
    assert.equal(await save("Wide"), false);
    assert.equal(await h.text("#toast"), "That name is taken");
    assert.equal(await stored(h), JSON.stringify(USER), "nothing written");

    await h.pushState(makeState({ params: { dlyOn: 1, dlyMs: 420, revOn: 1, revRoom: 0.8, satMode: 4, fxOrder: 20, fltMG: -2.5 } }));
    assert.equal(await save("Mine"), true);
    assert.equal(await h.text("#toast"), "Saved \u201cMine\u201d");
    let s = await selector(h);
    assert.equal(s.value, "Mine");
    assert.equal(s.del, false);
    assert.deepEqual(s.groups.Yours, ["Old", "Zed", "Mine"]);
    const mine = JSON.parse(await stored(h)).Mine;
    assert.deepEqual(Object.keys(mine), FX_KEYS);
    assert.equal(mine.dlyMs, 420);
    assert.equal(mine.fxOrder, 20);
    assert.equal(mine.satMode, 4);
    assert.equal(mine.revRoom, Math.fround(0.8), "the value as the engine reported it");

    // Saving under an existing user name replaces it in its place.
    assert.equal(await save("Old"), true);
    s = await selector(h);
    assert.deepEqual(s.groups.Yours, ["Old", "Zed", "Mine"]);
    assert.equal(s.value, "Old");
    const all = JSON.parse(await stored(h));
    assert.deepEqual(Object.keys(all), ["Old", "Zed", "Mine"]);
    assert.deepEqual(Object.keys(all.Old), FX_KEYS);
    assert.deepEqual((await h.params()).filter((p) => FX_KEYS.includes(p.id)), [], "saving sends nothing");
  }));

test("deleting the selected user preset returns to Custom and keeps the parameters", () =>
  withPage({ storage: { [STORE]: JSON.stringify(USER) } }, async (h) => {
    await h.page.selectOption("#fxPreset", "Zed");
    await h.clearSent();
    await h.page.click("#fxDel");
    assert.deepEqual(await h.sent(), []);
    let s = await selector(h);
    assert.equal(s.value, "");
    assert.equal(s.del, true);
    assert.deepEqual(s.groups.Yours, ["Old"]);
    assert.deepEqual(Object.keys(JSON.parse(await stored(h))), ["Old"]);
    assert.deepEqual(await rowNamesOf(h), ["Delay", "Saturation", "Filter", "Reverb"], "the order Zed set stays");
    await h.page.selectOption("#fxPreset", "Old");
    await h.page.click("#fxDel");
    s = await selector(h);
    assert.deepEqual(s.top, ["Custom", "Factory"]);
    assert.equal(await stored(h), "{}");
  }));

test("with storage refusing access, saved presets live in memory", () => withPage({ storage: "throw" }, async (h) => {
  assert.equal(await saveThroughDialog(h, "Temp"), true);
  assert.deepEqual((await selector(h)).groups.Yours, ["Temp"]);
  await h.clearSent();
  await h.page.selectOption("#fxPreset", "Temp");
  assert.equal((await h.params()).length, 26);
  await h.page.click("#fxDel");
  assert.deepEqual((await selector(h)).top, ["Custom", "Factory"]);
}));

test("the + button saves through the save dialog", async (t) => {
  await withPage({}, async (h) => {
    if (await h.page.locator("#presetName").count() === 0) {
      t.skip("this build has no save dialog");
      return;
    }
    await h.page.click("#fxSave");
    await h.frames(50);
    assert.equal(await h.page.locator("#saveModal").isVisible(), true);
    assert.equal(await h.text("#saveTitle"), "Save effect preset");
    await h.page.fill("#presetName", "Wide");
    await h.page.press("#presetName", "Enter");
    assert.equal(await h.text("#toast"), "That name is taken");
    assert.equal(await h.page.locator("#saveModal").isVisible(), true, "the dialog stays open");
    await h.page.fill("#presetName", "  Mine  ");
    await h.page.press("#presetName", "Enter");
    assert.equal(await h.page.locator("#saveModal").isVisible(), false);
    assert.equal(await h.text("#toast"), "Saved \u201cMine\u201d");
    assert.equal((await selector(h)).value, "Mine");
    assert.deepEqual(Object.keys(JSON.parse(await stored(h))), ["Mine"]);
  });
});
