// Browser tests of the keyboard panel: the computer keys as a piano, the on-screen piano's geometry,
// velocity, glissando and pointer handling, the octave stepper and the root dot.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const CODES = [
  ["KeyA", 0], ["KeyW", 1], ["KeyS", 2], ["KeyE", 3], ["KeyD", 4], ["KeyF", 5], ["KeyT", 6], ["KeyG", 7],
  ["KeyY", 8], ["KeyH", 9], ["KeyU", 10], ["KeyJ", 11], ["KeyK", 12], ["KeyO", 13], ["KeyL", 14], ["KeyP", 15],
  ["Semicolon", 16],
];

const notes = async (h) => (await h.sent()).filter((e) => e.name === "noteOn" || e.name === "noteOff")
  .map((e) => e.name === "noteOn" ? ["on", e.payload.note, e.payload.vel] : ["off", e.payload.note]);

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

// Key rectangles in window pixels, as the pointer sees them.
const keyRect = (h, note) => h.page.evaluate((n) => {
  const el = document.querySelector('#piano [data-n="' + n + '"]');
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}, note);

test("every mapped key plays its note at octaves 0, -3 and +3 and releases the same note", async () => {
  await withPage({}, async (h) => {
    const table = [
      { steps: [], oct: 0, base: 60, label: "C5" },
      { steps: ["KeyZ", "KeyZ", "KeyZ"], oct: -3, base: 24, label: "C2" },
      { steps: ["KeyX", "KeyX", "KeyX", "KeyX", "KeyX", "KeyX"], oct: 3, base: 96, label: "C8" },
    ];
    for (const row of table) {
      for (const s of row.steps) await h.page.keyboard.press(s);
      assert.equal(await h.text("#octTxt"), row.label, "octave " + row.oct);
      await h.clearSent();
      for (const [code] of CODES) {
        await h.page.keyboard.down(code);
        await h.page.keyboard.up(code);
      }
      const expected = CODES.flatMap(([, off]) => [["on", row.base + off, 0.8], ["off", row.base + off]]);
      assert.deepEqual(await notes(h), expected, "octave " + row.oct);
    }
  });
});

test("a held key sends one noteOn however long it repeats, and its note-off follows the note it started", async () => {
  await withPage({}, async (h) => {
    await h.page.keyboard.down("KeyA");
    for (let i = 0; i < 5; i++) await h.page.keyboard.down("KeyA");
    // Some systems repeat without the repeat flag: a second press of a held code still plays nothing.
    await h.page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyA", bubbles: true })));
    await h.page.keyboard.press("KeyX");
    await h.page.keyboard.up("KeyA");
    assert.deepEqual(await notes(h), [["on", 60, 0.8], ["off", 60]]);
    assert.equal(await h.text("#octTxt"), "C6");
    await h.page.keyboard.press("KeyA");
    assert.deepEqual((await notes(h)).slice(2), [["on", 72, 0.8], ["off", 72]]);
  });
});

test("Command, Control and Alt keep their meaning: nothing plays and the octave stays; Shift still plays", async () => {
  await withPage({}, async (h) => {
    for (const combo of ["Control+KeyS", "Meta+KeyA", "Alt+KeyD", "Control+KeyZ", "Alt+KeyX"]) {
      await h.page.keyboard.press(combo);
    }
    assert.deepEqual(await notes(h), []);
    assert.equal(await h.text("#octTxt"), "C5");
    await h.page.keyboard.press("Shift+KeyF");
    assert.deepEqual(await notes(h), [["on", 65, 0.8], ["off", 65]]);
    // Unmapped keys are left alone.
    await h.page.keyboard.press("KeyQ");
    assert.equal((await notes(h)).length, 2);
  });
});

test("the octave stops at -3 and +3, and Z and X there rebuild the same piano", async () => {
  await withPage({}, async (h) => {
    const span = () => h.page.evaluate(() => {
      const ns = Array.from(document.querySelectorAll("#piano [data-n]"), (e) => +e.dataset.n);
      return [Math.min(...ns), Math.max(...ns)];
    });
    for (let i = 0; i < 5; i++) await h.page.keyboard.press("KeyZ");
    assert.deepEqual(await span(), [12, 48]);
    assert.equal(await h.text("#octTxt"), "C2");
    for (let i = 0; i < 8; i++) await h.page.click("#octUp");
    assert.deepEqual(await span(), [84, 120]);
    await h.page.keyboard.press("KeyX");
    assert.deepEqual(await span(), [84, 120]);
    await h.page.click("#octDn");
    assert.deepEqual(await span(), [72, 108]);
  });
});

test("typing in the preset name field plays nothing, steps no octave, and Escape closes only the dialog", async () => {
  await withPage({}, async (h) => {
    await h.page.click("#envSave");
    await h.frames(50);
    await h.page.keyboard.type("zaxs;");
    assert.equal(await h.page.inputValue("#presetName"), "zaxs;");
    assert.deepEqual(await notes(h), []);
    assert.equal(await h.text("#octTxt"), "C5");
    // Nothing typed in the field reaches the page's other key handlers (octave keys, the menu's Escape).
    await h.page.evaluate(() => {
      window.__seen = [];
      document.addEventListener("keydown", (e) => window.__seen.push(e.key));
    });
    await h.page.keyboard.type("Xz");
    await h.page.keyboard.press("Escape");
    assert.equal(await h.page.isHidden("#saveModal"), true);
    assert.deepEqual(await h.page.evaluate(() => window.__seen), []);
    assert.deepEqual(await notes(h), []);
  });
});

test("a key let go while focus is in a text field still ends its note", async () => {
  await withPage({}, async (h) => {
    await h.page.keyboard.down("KeyD");
    await h.page.click("#envSave");
    await h.frames(50);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), "presetName");
    await h.page.keyboard.up("KeyD");
    assert.deepEqual(await notes(h), [["on", 64, 0.8], ["off", 64]]);
  });
});

test("losing the window's focus releases every held key", async () => {
  await withPage({}, async (h) => {
    for (const k of ["KeyS", "KeyD", "KeyF"]) await h.page.keyboard.down(k);
    await h.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    const n = await notes(h);
    assert.deepEqual(n.filter((e) => e[0] === "off").map((e) => e[1]).sort(), [62, 64, 65]);
    assert.equal(await h.page.locator("#piano .down").count(), 0);
    // The keys are free again: pressing one plays.
    await h.page.keyboard.up("KeyS");
    await h.page.keyboard.down("KeyS");
    assert.deepEqual((await notes(h)).slice(-1), [["on", 62, 0.8]]);
  });
});

test("piano geometry: 22 white and 15 black keys, black keys placed between, C labels under both namings", async () => {
  await withPage({}, async (h) => {
    const geo = () => h.page.evaluate(() => {
      const pr = document.getElementById("piano").getBoundingClientRect();
      const keys = Array.from(document.querySelectorAll("#piano [data-n]"), (e) => {
        const r = e.getBoundingClientRect();
        return { n: +e.dataset.n, black: e.classList.contains("bk"), l: (r.left - pr.left) / pr.width * 100,
          w: r.width / pr.width * 100, h: r.height / pr.height, label: e.querySelector(".kl")?.textContent ?? null };
      });
      return keys;
    });
    let keys = await geo();
    const whites = keys.filter((k) => !k.black), blacks = keys.filter((k) => k.black);
    assert.equal(whites.length, 22);
    assert.equal(blacks.length, 15);
    const ww = 100 / 22;
    whites.forEach((k, i) => {
      assert.ok(Math.abs(k.l - i * ww) < 0.2 && Math.abs(k.w - ww) < 0.2, "white " + k.n);
    });
    for (const b of blacks) {
      const i = whites.findIndex((w) => w.n === b.n - 1);
      assert.ok(Math.abs(b.l - ((i + 1) * ww - 0.31 * ww)) < 0.2, "black " + b.n);
      assert.ok(Math.abs(b.w - 0.62 * ww) < 0.2 && Math.abs(b.h - 0.6) < 0.05, "black " + b.n);
    }
    assert.deepEqual(keys.filter((k) => k.label).map((k) => [k.n, k.label]), [[48, "C4"], [60, "C5"], [72, "C6"], [84, "C7"]]);
    await h.pushState(makeState({ params: { stdNames: 1 } }));
    keys = await geo();
    assert.deepEqual(keys.filter((k) => k.label).map((k) => k.label), ["C3", "C4", "C5", "C6"]);
    assert.equal(await h.text("#octTxt"), "C4");
  });
});

for (const scale of [1, 1.5]) {
  test(`velocity follows the press height at window scale ${scale}`, async () => {
    await withPage({ width: 900 * scale, height: 600 * scale }, async (h) => {
      const r = await keyRect(h, 48);
      // C has no black key over its left third.
      const x = r.x + r.w * 0.25;
      const table = [[0.02, 0.3], [0.29, 0.3], [0.45, 0.45], [0.7, 0.7], [0.9, 0.9], [0.9995, 1]];
      for (const [frac, vel] of table) {
        await h.clearSent();
        await h.page.mouse.move(x, r.y + r.h * frac);
        await h.page.mouse.down();
        await h.page.mouse.up();
        const n = await notes(h);
        assert.equal(n[0][1], 48);
        assert.ok(Math.abs(n[0][2] - vel) < 0.005, `at ${frac}: ${n[0][2]} not ${vel}`);
        assert.deepEqual(n[1], ["off", 48]);
      }
    });
  });
}

test("dragging from C to D plays D before releasing C, and moving within a key changes nothing", async () => {
  await withPage({}, async (h) => {
    const c = await keyRect(h, 60), d = await keyRect(h, 62);
    const y = c.y + c.h * 0.85;
    await h.page.mouse.move(c.x + c.w * 0.3, y);
    await h.page.mouse.down();
    await h.page.mouse.move(c.x + c.w * 0.5, y + 2, { steps: 3 });
    await h.page.mouse.move(d.x + d.w * 0.5, y, { steps: 4 });
    await h.page.mouse.up();
    assert.deepEqual((await notes(h)).map((e) => e.slice(0, 2)), [["on", 60], ["on", 62], ["off", 60], ["off", 62]]);
  });
});

test("a pointer note is released when capture is lost, and kept across an octave change", async () => {
  await withPage({}, async (h) => {
    const c = await keyRect(h, 60);
    await h.page.mouse.move(c.x + c.w * 0.3, c.y + c.h * 0.8);
    await h.page.mouse.down();
    await h.page.keyboard.press("KeyX");
    assert.equal(await h.page.evaluate(() => document.getElementById("piano").hasPointerCapture(1)), true);
    assert.deepEqual((await notes(h)).map((e) => e[0]), ["on"]);
    await h.page.mouse.up();
    assert.deepEqual((await notes(h)).map((e) => e.slice(0, 2)), [["on", 60], ["off", 60]]);

    await h.clearSent();
    const k = await keyRect(h, 72);
    await h.page.mouse.move(k.x + k.w * 0.3, k.y + k.h * 0.8);
    await h.page.mouse.down();
    // Capture takes effect, and its loss is reported, with the pointer's next event.
    await h.page.mouse.move(k.x + k.w * 0.32, k.y + k.h * 0.8);
    await h.page.evaluate(() => document.getElementById("piano").releasePointerCapture(1));
    await h.page.mouse.move(k.x + k.w * 0.35, k.y + k.h * 0.8);
    assert.deepEqual((await notes(h)).map((e) => e.slice(0, 2)), [["on", 72], ["off", 72]]);
    await h.page.mouse.up();
    assert.equal((await notes(h)).length, 2);
  });
});

test("pressed keys show while held and a note held by pointer and key ends when either lets go", async () => {
  await withPage({}, async (h) => {
    const c = await keyRect(h, 60);
    await h.page.keyboard.down("KeyA");
    assert.deepEqual(await h.page.evaluate(() => Array.from(document.querySelectorAll("#piano .down"), (e) => +e.dataset.n)), [60]);
    await h.page.mouse.move(c.x + c.w * 0.3, c.y + c.h * 0.8);
    await h.page.mouse.down();
    await h.page.mouse.up();
    assert.equal(await h.page.locator("#piano .down").count(), 0);
    await h.page.keyboard.up("KeyA");
    assert.deepEqual((await notes(h)).map((e) => e.slice(0, 2)), [["on", 60], ["on", 60], ["off", 60], ["off", 60]]);
  });
});

test("the root dot marks round(midi + rootShift) while a sample is loaded", async () => {
  await withPage({}, async (h) => {
    const dots = () => h.page.evaluate(() => Array.from(document.querySelectorAll("#piano .rdot"), (e) => +e.parentElement.dataset.n));
    assert.deepEqual(await dots(), []);
    const table = [
      [{ midi: 60.4 }, { rootShift: -12 }, [48]],
      [{ midi: 60.5 }, {}, [61]],
      [{ midi: 59.2, hasPitch: false }, { rootShift: 3 }, [62]],
      [{ midi: 90 }, {}, []],
    ];
    for (const [sample, params, want] of table) {
      await h.pushState(makeState({ sample, params }));
      assert.deepEqual(await dots(), want, JSON.stringify([sample, params]));
    }
    await h.pushState(makeState({ sample: { midi: 61.2 } }));
    await h.page.click("#rootUp");
    assert.deepEqual(await dots(), [62]);
    await h.pushState(makeState({}));
    assert.deepEqual(await dots(), []);
  });
});

test("after a preset is chosen with the mouse the keys play notes and typing changes no preset", async () => {
  const cases = [
    { name: "effect preset list", choose: async (h) => {
      await h.page.click("#fxPreset");
      await h.page.selectOption("#fxPreset", "Wide");
    }, shown: (h) => h.page.inputValue("#fxPreset"), want: "Wide" },
    { name: "envelope preset chip", choose: (h) => h.page.click('#presets .chip[data-name="Pad"]'),
      shown: (h) => h.text("#presets .chip.on"), want: "Pad" },
  ];
  for (const c of cases) {
    await withPage({}, async (h) => {
      await c.choose(h);
      await h.clearSent();
      // W and S would pick "Wide" and "Space" by type-ahead; C and R pick nothing here.
      for (const k of ["KeyA", "KeyW", "KeyS", "KeyC", "KeyR"]) await h.page.keyboard.press(k);
      assert.deepEqual(await notes(h), [["on", 60, 0.8], ["off", 60], ["on", 61, 0.8], ["off", 61], ["on", 62, 0.8], ["off", 62]], c.name);
      assert.equal(await c.shown(h), c.want, c.name);
    });
  }
});

test("a list that keeps the focus without a choice changes by no key, and a typed key plays", () => withPage({}, async (h) => {
  await h.page.click("#fxPreset");
  await h.page.keyboard.press("Escape");
  const focused = () => h.page.evaluate(() => document.activeElement.id);
  assert.equal(await focused(), "fxPreset");
  for (const k of ["ArrowDown", "ArrowRight", "End", "PageDown"]) await h.page.keyboard.press(k);
  assert.deepEqual(await h.sent(), [{ name: "ready", payload: {} }]);
  assert.equal(await focused(), "fxPreset", "the stepping keys leave the list as it is");
  // R would pick "Radio" by type-ahead: it plays nothing and hands the focus back.
  await h.page.keyboard.press("KeyR");
  assert.equal(await focused(), "");
  await h.page.keyboard.press("KeyW");
  assert.deepEqual(await notes(h), [["on", 61, 0.8], ["off", 61]]);
  assert.equal(await h.page.inputValue("#fxPreset"), "");
}));

test("a list opening lets go of the held keys; their releases and the list closing send nothing", () => withPage({}, async (h) => {
  const list = (open) => h.push("listMenu", { open });
  await h.page.keyboard.down("KeyA");
  await h.page.keyboard.down("KeyE");
  await list(true);
  assert.deepEqual(await notes(h), [["on", 60, 0.8], ["on", 63, 0.8], ["off", 60], ["off", 63]]);
  await h.page.keyboard.up("KeyA");
  await h.page.keyboard.up("KeyE");
  await list(false);
  assert.equal((await notes(h)).length, 4);
  // Once the list has closed, the keys play again.
  await h.clearSent();
  await h.page.keyboard.press("KeyS");
  assert.deepEqual(await notes(h), [["on", 62, 0.8], ["off", 62]]);
  await h.clearSent();
  await list(false);
  assert.deepEqual(await h.sent(), []);
}));
