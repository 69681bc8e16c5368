// Browser tests of the envelope panel: graph geometry, handle drags and resets, the live dot, the preset
// chips with their storage, and the save dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const STORE = "tavrin.presets.v1";
const PAD = { adsrOn: 1, attack: 0.6, decay: 1.2, sustain: 0.8, release: 1.6, curveA: 0, curveD: 0, curveR: 0 };

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} is not ${b} ± ${tol}`);
const pairs = (list) => list.map((p) => [p.id, p.value]);

// Positions in drawing units (260 x 80) of the six handles.
const handlePos = (h) => h.page.evaluate(() => {
  const out = {};
  for (const el of document.querySelectorAll("#handles [data-h]")) {
    out[el.dataset.h] = [parseFloat(el.style.left) * 2.6, parseFloat(el.style.top) * 0.8];
  }
  return out;
});

const center = (h, sel) => h.page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, sel);
const layer = (h) => h.page.evaluate(() => {
  const r = document.getElementById("handles").getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
});
// Window point of a drawing-space point.
const at = (L, x, y) => [L.x + x / 260 * L.w, L.y + y / 80 * L.h];

async function drag(h, handle, points) {
  const c = await center(h, `#handles [data-h="${handle}"]`);
  await h.page.mouse.move(c.x, c.y);
  await h.page.mouse.down();
  for (const [x, y] of points) await h.page.mouse.move(x, y, { steps: 2 });
  await h.page.mouse.up();
}

const chips = (h) => h.page.evaluate(() => Array.from(document.querySelectorAll("#presets .chip"), (c) => ({
  name: c.firstChild.textContent, on: c.classList.contains("on"), user: !!c.querySelector(".x"),
})));
const stored = (h) => h.page.evaluate((k) => localStorage.getItem(k), STORE);

async function savePreset(h, typed) {
  await h.page.click("#envSave");
  await h.frames(50);
  await h.page.keyboard.type(typed);
  await h.page.keyboard.press("Enter");
}

test("graph geometry of Pluck and Pad: segment ends, sustain line and the six handles", async () => {
  await withPage({}, async (h) => {
    const table = [
      ["Pluck", { A: [2.703, 3], D: [80.445, 77], R: [258, 77], cA: [2.352, 40], cD: [41.574, 40], cR: [225.182, 77] }],
      ["Pad", { A: [43.981, 3], D: [114.1, 17.8], R: [258, 77], cA: [22.991, 40], cD: [79.04, 10.4], cR: [220.047, 47.4] }],
    ];
    for (const [name, want] of table) {
      await h.page.locator("#presets .chip", { hasText: name }).click();
      const got = await handlePos(h);
      for (const k of Object.keys(want)) {
        near(got[k][0], want[k][0], 0.01, `${name} ${k} x`);
        near(got[k][1], want[k][1], 0.01, `${name} ${k} y`);
      }
      const d = await h.page.getAttribute("#envLine", "d");
      const pts = d.slice(1).split("L").map((p) => p.split(" ").map(Number));
      assert.equal(pts.length, 89, name);
      assert.deepEqual(pts[0], [2, 77]);
      assert.deepEqual(pts[pts.length - 1], [258, 77]);
      assert.ok(/Z$/.test(await h.page.getAttribute("#envFill", "d")));
    }
  });
});

test("handle drags at the extremes stay inside each parameter's range", async () => {
  await withPage({}, async (h) => {
    const L = await layer(h);
    const far = { left: L.x - 60, right: L.x + L.w + 400, top: L.y - 40, bottom: L.y + L.h + 40 };
    const table = [
      ["A", [[far.left, L.y]], [["attack", 0.001]]],
      ["A", [[far.right, L.y]], [["attack", 2]]],
      ["D", [[far.left, far.top]], [["decay", 0.005], ["sustain", 1]]],
      ["D", [[far.right, far.bottom]], [["decay", 4], ["sustain", 0]]],
      ["R", [[far.left, L.y]], [["release", 0.005]]],
      ["R", [[far.right, L.y]], [["release", 6]]],
      ["cA", [[L.x + 2, far.top]], [["curveA", -1]]],
      ["cA", [[L.x + 2, far.bottom]], [["curveA", 1]]],
    ];
    for (const [handle, path, last] of table) {
      await h.clearSent();
      await drag(h, handle, path);
      const sent = pairs(await h.params());
      assert.ok(sent.length >= 1, handle);
      const tail = sent.slice(-last.length);
      for (let i = 0; i < last.length; i++) {
        assert.equal(tail[i][0], last[i][0], handle);
        near(tail[i][1], last[i][1], 1e-9, `${handle} ${last[i][0]}`);
      }
      for (const [id, v] of sent) {
        const range = { attack: [0.001, 2], decay: [0.005, 4], release: [0.005, 6], sustain: [0, 1] }[id] || [-1, 1];
        if (id !== "adsrOn") assert.ok(v >= range[0] && v <= range[1], `${id} ${v}`);
      }
      // Back to the engine's defaults, so that every drag starts from the same graph.
      await h.pushState(makeState({}));
    }
  });
});

test("the first press on a handle switches the envelope on; D sends decay then sustain on every move", async () => {
  await withPage({}, async (h) => {
    const L = await layer(h);
    const c = await center(h, '#handles [data-h="D"]');
    await h.page.mouse.move(c.x, c.y);
    await h.page.mouse.down();
    assert.deepEqual(pairs(await h.params()), [["adsrOn", 1]]);
    assert.equal(await h.page.getAttribute("#adsrSw", "aria-pressed"), "true");
    for (let i = 1; i <= 3; i++) await h.page.mouse.move(...at(L, 80 + 10 * i, 77 - 15 * i));
    await h.page.mouse.up();
    const sent = pairs(await h.params()).slice(1);
    assert.deepEqual(sent.map((p) => p[0]), ["decay", "sustain", "decay", "sustain", "decay", "sustain"]);
    near(sent[5][1], 45 / 74, 0.02, "sustain follows the height");
    assert.ok(sent[0][1] < sent[2][1] && sent[2][1] < sent[4][1], "decay grows to the right");
  });
});

test("curve handles: mid-height gives 0; cD ignores drags at sustain 1 and cR at sustain 0", async () => {
  await withPage({}, async (h) => {
    await h.pushState(makeState({ params: PAD }));
    let L = await layer(h);
    let pos = await handlePos(h);
    // cR's segment runs from the sustain level (0.8) to 0: its middle is level 0.4.
    await drag(h, "cR", [at(L, pos.cR[0], 77 - 74 * 0.4)]);
    const cr = pairs(await h.params()).filter((p) => p[0] === "curveR");
    assert.ok(cr.length > 0);
    near(cr[cr.length - 1][1], 0, 0.05, "curveR at mid-height");

    await h.clearSent();
    await h.pushState(makeState({ params: { ...PAD, sustain: 1 } }));
    await drag(h, "cD", [at(L, 60, 5), at(L, 60, 70)]);
    assert.deepEqual(pairs(await h.params()), []);

    await h.pushState(makeState({ params: { adsrOn: 1 } }));
    pos = await handlePos(h);
    near(pos.cR[1], 77, 1e-6, "release drawn on the bottom line at sustain 0");
    await drag(h, "cR", [at(L, pos.cR[0], 10), at(L, pos.cR[0], 60)]);
    assert.deepEqual(pairs(await h.params()), []);
  });
});

test("a drag clears the highlighted preset; a double-click restores Pluck's values and keeps it", async () => {
  await withPage({}, async (h) => {
    await h.page.locator("#presets .chip", { hasText: "Pad" }).click();
    await h.clearSent();
    await h.page.dblclick('#handles [data-h="D"]');
    assert.deepEqual(pairs(await h.params()).filter((p) => p[0] !== "adsrOn").slice(-2), [["decay", 0.35], ["sustain", 0]]);
    assert.deepEqual((await chips(h)).filter((c) => c.on).map((c) => c.name), ["Pad"]);
    const table = [["A", [["attack", 0.002]]], ["R", [["release", 0.22]]], ["cA", [["curveA", 0]]], ["cD", [["curveD", 0]]], ["cR", [["curveR", 0]]]];
    for (const [handle, want] of table) {
      await h.clearSent();
      await h.page.dblclick(`#handles [data-h="${handle}"]`);
      assert.deepEqual(pairs(await h.params()), want, handle);
    }
    assert.equal(await h.text('[data-k="decay"] .kval'), "350 ms");
    const L = await layer(h);
    await drag(h, "A", [at(L, 30, 3)]);
    assert.deepEqual((await chips(h)).filter((c) => c.on), []);
  });
});

test("while a handle is held, snapshots leave the envelope values and knobs alone; the next one after release applies", async () => {
  await withPage({}, async (h) => {
    const L = await layer(h);
    const c = await center(h, '#handles [data-h="A"]');
    await h.page.mouse.move(c.x, c.y);
    await h.page.mouse.down();
    await h.page.mouse.move(...at(L, 60, 3));
    const mine = await h.text('[data-k="attack"] .kval');
    const engine = makeState({ params: { adsrOn: 1, attack: 1.5 } });
    await h.pushState(engine);
    assert.equal(await h.text('[data-k="attack"] .kval'), mine);
    await h.page.mouse.up();
    await h.pushState(engine);
    assert.equal(await h.text('[data-k="attack"] .kval'), "1.50 s");
  });
});

test("the live dot follows each stage of the sounding voice and hides when idle or switched off", async () => {
  await withPage({}, async (h) => {
    const dot = () => h.page.evaluate(() => {
      const d = document.getElementById("envDot");
      return { show: d.classList.contains("show"), x: parseFloat(d.style.left) * 2.6, y: parseFloat(d.style.top) * 0.8 };
    });
    const table = [
      [{ stage: 0, frac: 0.5, level: 0.5 }, [22.991, 40]],
      [{ stage: 1, frac: 0.25, level: 0.9 }, [61.511, 10.4]],
      [{ stage: 2, frac: 0.5, level: 0.3 }, [148.097, 17.8]],
      [{ stage: 2, frac: 1.7, level: 0.8 }, [182.094, 17.8]],
      [{ stage: 3, frac: 0.5, level: 0.4 }, [220.047, 47.4]],
      [{ stage: 4, frac: 0.2, level: 0.1 }, [197.275, 69.6]],
      [{ stage: -1 }, null],
    ];
    for (const [snap, want] of table) {
      await h.pushState(makeState({ params: PAD, snap }));
      await h.frames(50);
      const d = await dot();
      assert.equal(d.show, !!want, JSON.stringify(snap));
      if (want) {
        near(d.x, want[0], 0.01, `stage ${snap.stage} x`);
        near(d.y, want[1], 0.01, `stage ${snap.stage} y`);
      }
    }
    await h.pushState(makeState({ params: { ...PAD, adsrOn: 0 }, snap: { stage: 1, frac: 0.5, level: 0.5 } }));
    await h.frames(50);
    assert.equal((await dot()).show, false);
  });
});

test("applying a preset sends the envelope switch and the seven values in order", async () => {
  const storage = { [STORE]: JSON.stringify({ Half: { attack: 0.3, sustain: 0.5 } }) };
  await withPage({ storage }, async (h) => {
    await h.page.locator("#presets .chip", { hasText: "808" }).click();
    assert.deepEqual(pairs(await h.params()), [["adsrOn", 1], ["attack", 0.001], ["decay", 1.1], ["sustain", 0],
      ["release", 0.4], ["curveA", 0], ["curveD", 0.6], ["curveR", 0.6]]);
    assert.equal(await h.text('[data-k="decay"] .kval'), "1.10 s");
    await h.clearSent();
    await h.page.locator("#presets .chip", { hasText: "Half" }).click();
    assert.deepEqual(pairs(await h.params()), [["adsrOn", 1], ["attack", 0.3], ["decay", 0], ["sustain", 0.5],
      ["release", 0], ["curveA", 0], ["curveD", 0], ["curveR", 0]]);
    assert.deepEqual((await chips(h)).filter((c) => c.on).map((c) => c.name), ["Half"]);
  });
});

test("saving: trimmed names, taken factory names, empty names, key order, replacing in place, and a reload", async () => {
  await withPage({}, async (h) => {
    await h.pushState(makeState({ params: { attack: 0.05, decay: 0.8, sustain: 0.4, release: 1, curveD: 0.25 } }));
    await savePreset(h, "  Bass  ");
    assert.equal(await h.page.isHidden("#saveModal"), true);
    assert.equal(await h.text("#toast"), "Saved \u201cBass\u201d");
    const bass = JSON.parse(await stored(h)).Bass;
    assert.deepEqual(Object.keys(bass), ["attack", "decay", "sustain", "release", "curveA", "curveD", "curveR"]);
    near(bass.attack, 0.05, 1e-6, "attack");
    near(bass.curveD, 0.25, 1e-6, "curveD");

    for (const taken of ["Pad", " 808 "]) {
      await savePreset(h, taken);
      assert.equal(await h.text("#toast"), "That name is taken");
      assert.equal(await h.page.isVisible("#saveModal"), true);
      await h.page.click("#saveCancel");
    }
    await savePreset(h, "   ");
    assert.equal(await h.page.isVisible("#saveModal"), true);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), "presetName");
    await h.page.keyboard.press("Escape");

    await savePreset(h, "Lead");
    await savePreset(h, "12");
    await h.pushState(makeState({ params: { attack: 1.25 } }));
    await savePreset(h, "Bass");
    const want = ["808", "Pluck", "Pad", "Stab", "12", "Bass", "Lead"];
    assert.deepEqual((await chips(h)).map((c) => c.name), want);
    assert.deepEqual((await chips(h)).filter((c) => c.on).map((c) => c.name), ["Bass"]);
    const text = await stored(h);
    assert.deepEqual(Object.keys(JSON.parse(text)), ["12", "Bass", "Lead"]);
    assert.ok(text.indexOf('"12"') < text.indexOf('"Bass"') && text.indexOf('"Bass"') < text.indexOf('"Lead"'));
    near(JSON.parse(text).Bass.attack, 1.25, 1e-6, "replaced values");

    await h.page.reload();
    await h.frames(50);
    assert.deepEqual((await chips(h)).map((c) => c.name), want);
    assert.deepEqual(h.problems, []);
  });
});

test("names are plain text: __proto__, constructor and markup save, show, apply and survive a reload", async () => {
  await withPage({}, async (h) => {
    const names = ["__proto__", "constructor", 'a"]<b>x</b>', "toString"];
    for (const n of names) {
      await savePreset(h, n);
      assert.equal(await h.text("#toast"), "Saved \u201c" + n + "\u201d");
      assert.equal(await h.page.isHidden("#saveModal"), true, n);
    }
    assert.deepEqual((await chips(h)).slice(4).map((c) => c.name), names);
    assert.equal(await h.page.locator("#presets b").count(), 0);
    assert.deepEqual(Object.keys(JSON.parse(await stored(h))), names);
    await h.clearSent();
    await h.page.locator("#presets .chip").nth(5).click();
    assert.equal((await h.params()).length, 8);
    assert.deepEqual((await chips(h)).filter((c) => c.on).map((c) => c.name), ["constructor"]);
    await h.page.locator("#presets .chip").nth(4).locator(".x").click();
    assert.deepEqual((await chips(h)).slice(4).map((c) => c.name), names.slice(1));
    await h.page.reload();
    await h.frames(50);
    assert.deepEqual((await chips(h)).slice(4).map((c) => c.name), names.slice(1));
    assert.deepEqual(h.problems, []);
  });
});

test("stored text that is not a map of presets shows the factory chips only, or skips the bad entries", async () => {
  const table = [
    ["[1,2]", []], ["null", []], ["7", []], ['"Bass"', []], ["true", []], ["{", []], ["", []],
    ['{"ok":{"attack":0.5},"num":5,"str":{"attack":"x"},"arr":[1],"nul":{"decay":null},"inf":{"attack":1e999},"empty":{}}', ["ok", "empty"]],
  ];
  for (const [text, users] of table) {
    await withPage({ storage: { [STORE]: text } }, async (h) => {
      assert.deepEqual((await chips(h)).map((c) => c.name), ["808", "Pluck", "Pad", "Stab", ...users], text);
      await savePreset(h, "New");
      assert.deepEqual(Object.keys(JSON.parse(await stored(h))), [...users, "New"], text);
    });
  }
});

test("without usable storage the factory chips show and saves last until the page closes", async () => {
  await withPage({ storage: "throw" }, async (h) => {
    assert.deepEqual((await chips(h)).map((c) => c.name), ["808", "Pluck", "Pad", "Stab"]);
    await savePreset(h, "Keep");
    assert.equal(await h.text("#toast"), "Saved \u201cKeep\u201d");
    assert.deepEqual((await chips(h)).map((c) => c.name).slice(4), ["Keep"]);
    await h.page.locator("#presets .chip", { hasText: "Keep" }).locator(".x").click();
    assert.equal((await chips(h)).length, 4);
  });
});

test("deleting the highlighted preset clears the highlight; deleting another keeps it; the chip box scrolls", async () => {
  const map = {};
  for (const n of ["One", "Two", "Three", "Four", "Five"]) map[n] = { attack: 0.1, decay: 0.2, sustain: 0.3, release: 0.4, curveA: 0, curveD: 0, curveR: 0 };
  await withPage({ storage: { [STORE]: JSON.stringify(map) } }, async (h) => {
    await h.page.locator("#presets .chip", { hasText: "Two" }).click();
    await h.clearSent();
    await h.page.locator("#presets .chip", { hasText: "One" }).locator(".x").click();
    assert.deepEqual(await h.params(), []);
    assert.deepEqual((await chips(h)).filter((c) => c.on).map((c) => c.name), ["Two"]);
    await h.page.locator("#presets .chip", { hasText: "Two" }).locator(".x").click();
    assert.deepEqual((await chips(h)).filter((c) => c.on), []);
    assert.deepEqual(Object.keys(JSON.parse(await stored(h))), ["Three", "Four", "Five"]);

    const box = await center(h, "#presets");
    await h.page.evaluate(() => { document.getElementById("presets").style.scrollBehavior = "auto"; });
    await h.page.mouse.move(box.x, box.y);
    await h.page.mouse.wheel(0, 120);
    await h.frames(500);
    assert.ok(await h.page.evaluate(() => document.getElementById("presets").scrollLeft) > 0);

    await h.page.evaluate(() => { document.getElementById("presets").scrollLeft = 0; });
    await savePreset(h, "Newest");
    const seen = await h.page.evaluate(() => {
      const box = document.getElementById("presets").getBoundingClientRect();
      const chip = Array.from(document.querySelectorAll("#presets .chip")).pop().getBoundingClientRect();
      return chip.right <= box.right + 0.5 && chip.left >= box.left;
    });
    assert.equal(seen, true);
  });
});

test("the dialog closes by Cancel, Escape and a press on the veil, storing nothing", async () => {
  await withPage({}, async (h) => {
    const ways = [
      async () => h.page.click("#saveCancel"),
      async () => h.page.keyboard.press("Escape"),
      async () => h.page.mouse.click(20, 20),
    ];
    for (const close of ways) {
      await h.page.click("#envSave");
      await h.frames(50);
      assert.equal(await h.text("#saveTitle"), "Save envelope preset");
      assert.equal(await h.text("#saveNote"), "Stores attack, decay, sustain, release and the curves.");
      assert.equal(await h.page.getAttribute("#presetName", "placeholder"), "Preset name");
      assert.equal(await h.page.inputValue("#presetName"), "");
      await h.page.keyboard.type("Gone");
      await close();
      assert.equal(await h.page.isHidden("#saveModal"), true);
    }
    assert.equal(await stored(h), null);
    assert.equal((await chips(h)).length, 4);
  });
});
