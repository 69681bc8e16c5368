// Browser tests of the root-note panel: what it shows for each snapshot, the cents meter, the steppers,
// the "Auto" button and the octave naming.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const pairs = (list) => list.map((p) => [p.id, p.value]);

const panel = (h) => h.page.evaluate(() => {
  const t = (id) => document.getElementById(id).textContent;
  const g = document.getElementById("needle");
  return {
    note: t("noteBig"), empty: document.getElementById("noteBig").classList.contains("empty"),
    cents: t("cents"), sub: t("sub"), conf: t("confTxt"),
    dot: ["hi", "mid", "lo"].find((c) => document.getElementById("conf").classList.contains(c)) || "",
    root: t("rootTxt"), needle: parseFloat(/translateX\(([-\d.e]+)px\)/.exec(g.style.transform)[1]),
    oct: t("octSndTxt"),
  };
});

test("the panel for each snapshot: note, cents, correction text, confidence and needle", async () => {
  await withPage({}, async (h) => {
    assert.deepEqual(await panel(h), { note: "—", empty: true, cents: "Waiting", sub: "Drop a sound to find its key",
      conf: "—", dot: "", root: "—", needle: 100, oct: "Oct 0" });
    const table = [
      // sample, params, note, cents, sub, confidence, dot, needle
      [{ midi: 60.12, confidence: 0.9 }, {}, "C5", "+12¢ sharp", "Corrected on playback", "Clear", "hi", 121.6],
      [{ midi: 60.5 }, {}, "C#5", "\u221250¢ flat", "Corrected on playback", "Clear", "hi", 10],
      [{ midi: 59.93 }, {}, "C5", "\u22127¢ flat", "Corrected on playback", "Clear", "hi", 87.4],
      [{ midi: 60 }, {}, "C5", "In tune", "No correction needed", "Clear", "hi", 100],
      [{ midi: 60, confidence: 0.7 }, { fine: 0.4 }, "C5", "In tune", "No correction needed", "Clear", "hi", 100],
      [{ midi: 60, confidence: 0.45 }, { fine: 0.5 }, "C5", "In tune", "Adjusted by hand", "Fair", "mid", 100],
      [{ midi: 60.12, confidence: 0.44 }, { rootShift: 2 }, "D5", "+12¢ sharp", "Adjusted by hand", "Unclear", "lo", 121.6],
      [{ midi: 60.12, confidence: 0.9 }, { fine: -30 }, "C5", "+12¢ sharp", "Adjusted by hand", "Clear", "hi", 121.6],
      [{ midi: 52, hasPitch: false }, {}, "E4", "No pitch found", "Set the root with − / +", "None", "lo", 100],
      [{ midi: 52, hasPitch: false }, { rootShift: -3 }, "C#4", "No pitch found", "Set the root with − / +", "None", "lo", 100],
    ];
    for (const [sample, params, note, cents, sub, conf, dot, needle] of table) {
      await h.pushState(makeState({ sample, params }));
      const p = await panel(h);
      const msg = JSON.stringify([sample, params]);
      assert.deepEqual([p.note, p.root, p.cents, p.sub, p.conf, p.dot, p.empty], [note, note, cents, sub, conf, dot, false], msg);
      assert.ok(Math.abs(p.needle - needle) < 1e-6, msg + " needle " + p.needle);
    }
    await h.pushState(makeState({}));
    const p = await panel(h);
    assert.deepEqual([p.note, p.empty, p.cents, p.sub, p.conf, p.dot, p.root, p.needle],
      ["—", true, "Waiting", "Drop a sound to find its key", "—", "", "—", 100]);
  });
});

test("the sound-octave text follows rootShift", async () => {
  await withPage({}, async (h) => {
    for (const [shift, text] of [[0, "Oct 0"], [5, "-5 st"], [-7, "+7 st"], [-12, "Oct +1"], [24, "Oct -2"], [-13, "+13 st"]]) {
      await h.pushState(makeState({ params: { rootShift: shift } }));
      assert.equal((await panel(h)).oct, text, "rootShift " + shift);
    }
  });
});

test("the steppers move rootShift within ±24 only while a sample is loaded", async () => {
  await withPage({}, async (h) => {
    for (const b of ["#rootUp", "#rootDn", "#octSndUp", "#octSndDn"]) await h.page.click(b);
    assert.deepEqual(await h.params(), []);
    assert.equal((await panel(h)).root, "—");

    const table = [
      // start, button, sent, octave text, root note (midi 60)
      [-20, "#octSndUp", -24, "Oct +2", "C3"],
      [20, "#octSndDn", 24, "Oct -2", "C7"],
      [0, "#octSndUp", -12, "Oct +1", "C4"],
      [24, "#rootUp", 24, "Oct -2", "C7"],
      [-24, "#rootDn", -24, "Oct +2", "C3"],
      [3, "#rootUp", 4, "-4 st", "E5"],
      [6, "#rootDn", 5, "-5 st", "F5"],
    ];
    for (const [start, button, want, oct, note] of table) {
      await h.pushState(makeState({ sample: { midi: 60 }, params: { rootShift: start } }));
      await h.clearSent();
      await h.page.click(button);
      assert.deepEqual(pairs(await h.params()), [["rootShift", want]], `${button} from ${start}`);
      const p = await panel(h);
      assert.deepEqual([p.oct, p.root, p.note, p.sub], [oct, note, note, "Adjusted by hand"], `${button} from ${start}`);
      const dot = await h.page.evaluate(() => Array.from(document.querySelectorAll("#piano .rdot"), (e) => +e.parentElement.dataset.n));
      assert.deepEqual(dot, 60 + want >= 48 && 60 + want <= 84 ? [60 + want] : [], `root dot ${button} from ${start}`);
    }
  });
});

test("Auto on resets rootShift and fine in that order and moves the Fine knob; Auto off keeps them", async () => {
  await withPage({}, async (h) => {
    await h.pushState(makeState({ sample: { midi: 60.12 }, params: { autoTune: 0, rootShift: 12, fine: 30 } }));
    assert.equal(await h.page.getAttribute("#autoBtn", "class"), "btn");
    assert.equal(await h.text('[data-k="fine"] .kval'), "+30¢");
    await h.page.click("#autoBtn");
    assert.deepEqual(pairs(await h.params()), [["autoTune", 1], ["rootShift", 0], ["fine", 0]]);
    assert.match(await h.page.getAttribute("#autoBtn", "class"), /\bon\b/);
    assert.equal(await h.text('[data-k="fine"] .kval'), "0¢");
    const p = await panel(h);
    assert.deepEqual([p.note, p.sub, p.oct], ["C5", "Corrected on playback", "Oct 0"]);

    await h.pushState(makeState({ sample: { midi: 60.12 }, params: { autoTune: 1, rootShift: -5, fine: 8 } }));
    await h.clearSent();
    await h.page.click("#autoBtn");
    assert.deepEqual(pairs(await h.params()), [["autoTune", 0]]);
    assert.equal(await h.page.getAttribute("#autoBtn", "class"), "btn");
    assert.equal(await h.text('[data-k="fine"] .kval'), "+8¢");
  });
});

test("the note display is rewritten and bumped only when the shown name changes, and at once under STD naming", async () => {
  await withPage({}, async (h) => {
    // The test takes the class off after each check; a replay puts it back.
    const bumped = () => h.page.evaluate(() => {
      const el = document.getElementById("noteBig");
      const was = el.classList.contains("bump");
      el.classList.remove("bump");
      return was;
    });
    await h.pushState(makeState({ sample: { midi: 60.12 } }));
    assert.equal(await bumped(), true);
    await h.pushState(makeState({ sample: { midi: 60.2 }, params: { fine: 5 } }));
    assert.equal(await bumped(), false);
    assert.equal(await h.page.locator("#noteBig sup").textContent(), "5");
    await h.page.click('#nameSeg [data-v="std"]');
    assert.equal(await bumped(), true);
    assert.equal((await panel(h)).note, "C4");
    assert.equal(await h.text("#octTxt"), "C4");
    await h.pushState(makeState({ sample: { midi: 60.2 }, params: { stdNames: 1 } }));
    assert.equal(await bumped(), false);
    await h.pushState(makeState({ sample: { midi: 61 }, params: { stdNames: 1 } }));
    assert.equal(await bumped(), true);
    assert.equal((await panel(h)).note, "C#4");
  });
});

test("the meter has eleven ticks with the accent in the middle, rebuilt with a new theme, needle kept", async () => {
  await withPage({}, async (h) => {
    await h.pushState(makeState({ sample: { midi: 60.12 } }));
    const meter = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#meterSvg > line"), (l) =>
      [+l.getAttribute("x1"), +l.getAttribute("y1"), +l.getAttribute("y2"), l.getAttribute("stroke")]));
    const ticks = await meter();
    assert.equal(ticks.length, 11);
    assert.deepEqual(ticks.map((t) => t[0]), [10, 28, 46, 64, 82, 100, 118, 136, 154, 172, 190]);
    assert.deepEqual(ticks[5], [100, 2, 22, "#2997ff"]);
    assert.deepEqual(ticks[0], [10, 8, 16, "#2b3038"]);
    await h.page.click("#gear");
    await h.page.click('#themes [data-t="ember"]');
    assert.equal((await meter())[5][3], "#ff7a2f");
    assert.ok(Math.abs((await panel(h)).needle - 121.6) < 1e-6);
  });
});
