// Sample panel: the waveform pointer (markers, fades, audition), range and meta texts, buttons, and
// window-wide drag and drop with the Base64 of a dropped file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { closeSync, ftruncateSync, mkdtempSync, openSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launch, makeState, makePeaks, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const loaded = (params = {}, sample = {}) => makeState({ params, sample, peaks: makePeaks() });

// The figure the editor writes into the page's head for the largest file the page sends, here a
// test's own.
const DROPS = { dropLimit: 1024 * 1024 };

// Screen position inside the waveform box: fraction of its width, pixels below its top edge.
async function at(h, f, dy, dx = 0) {
  const b = await h.page.locator("#wrap").boundingBox();
  return { x: b.x + f * b.width + dx, y: b.y + dy, w: b.width };
}

test("waveform presses: fade handles, markers and audition", async () => {
  const cases = [
    { name: "top of the start marker with no fades makes a fade-in", params: {}, press: [0, 5], to: 0.1, want: [["fadeIn", 180]] },
    { name: "same place lower down moves the start", params: {}, press: [0, 60], to: 0.25, want: [["sampleStart", 0.25]] },
    { name: "top of the end marker makes a fade-out", params: {}, press: [1, 5, -1], to: 0.9, want: [["fadeOut", 180]] },
    { name: "equal distance from both markers takes the start",
      params: { sampleStart: 0.5, sampleEnd: 0.51 }, press: [0.505, 60], to: 0.3, want: [["sampleStart", 0.3]] },
    { name: "equal distance from both fade handles takes the fade-in",
      params: { sampleStart: 0.5, sampleEnd: 0.51 }, press: [0.505, 5], to: 0.505, want: [["fadeIn", 9]] },
    { name: "a fade handle 5 px away wins over a far marker",
      params: { sampleStart: 0.2, fadeIn: 180 }, press: [0.3, 5, -5], to: 0.35, want: [["fadeIn", 270]] },
    { name: "a fade handle 12 px away is not taken", params: { sampleStart: 0.2, fadeIn: 180 }, press: [0.3, 5, -12], audition: true },
    { name: "a nearer marker wins over a fade handle 9.4 px away",
      params: { sampleStart: 0.2, fadeIn: 14 }, press: [0.2, 5, -5], to: 0.1, want: [["sampleStart", 0.1]] },
    { name: "the start stops 0.01 before the end", params: { sampleEnd: 0.6 }, press: [0, 60], to: 0.9, want: [["sampleStart", 0.59]], exact: true },
    { name: "the end stops 0.01 after the start", params: { sampleStart: 0.4 }, press: [1, 60, -1], to: 0.1, want: [["sampleEnd", 0.41]], exact: true },
    { name: "a fade stops at 95 % of the range", params: {}, press: [0, 5], to: 1, want: [["fadeIn", 1710]], exact: true },
    { name: "a fade stops at 5000 ms", params: {}, sample: { duration: 10 }, press: [0, 5], to: 1, want: [["fadeIn", 5000]], exact: true },
    { name: "a press away from the markers auditions the root", params: { rootShift: -12 }, press: [0.5, 60], audition: true, note: 48 },
  ];
  await withPage({}, async (h) => {
    for (const c of cases) {
      // The engine echoes every change; without it an identical snapshot would be taken as old news.
      await h.pushState(makeState({ params: { sampleStart: 0.123 } }));
      await h.pushState(loaded(c.params, c.sample));
      const p = await at(h, c.press[0], c.press[1], c.press[2] || 0);
      await h.clearSent();
      await h.page.mouse.move(p.x, p.y);
      await h.page.mouse.down();
      if (c.to !== undefined) {
        const q = await at(h, c.to, 60);
        await h.page.mouse.move(q.x, q.y, { steps: 3 });
      }
      await h.page.mouse.up();
      const sent = await h.sent();
      if (c.audition) {
        const note = c.note ?? 60;
        assert.deepEqual(sent, [{ name: "noteOn", payload: { note, vel: 0.8 } }, { name: "noteOff", payload: { note } }], c.name);
      } else {
        const last = {};
        for (const e of sent) {
          assert.equal(e.name, "param", c.name);
          last[e.payload.id] = e.payload.value;
        }
        // Pointer positions land on whole pixels: a fraction within a pixel, a fade within 4 ms; ends exactly.
        for (const [id, v] of c.want) {
          const tol = c.exact ? 1e-6 : id.startsWith("fade") ? 4 : 0.002;
          assert.ok(Math.abs(last[id] - v) <= tol, `${c.name}: ${id} ${last[id]}`);
        }
        assert.deepEqual(Object.keys(last), c.want.map((w) => w[0]), c.name);
      }
    }
  });
});

test("audition: the note started is the one released, and a lost capture releases it", () => withPage({}, async (h) => {
  await h.pushState(loaded({}, { midi: 61.6 }));
  const p = await at(h, 0.5, 60);
  await h.clearSent();
  await h.page.mouse.move(p.x, p.y);
  await h.page.mouse.down();
  await h.pushState(loaded({ rootShift: 5 }, { midi: 64 }));
  await h.page.mouse.up();
  assert.deepEqual((await h.sent()).map((e) => [e.name, e.payload.note]), [["noteOn", 62], ["noteOff", 62]]);

  await h.clearSent();
  await h.page.mouse.down();
  await h.page.evaluate(() => {
    const w = document.getElementById("wrap");
    w.dispatchEvent(new PointerEvent("lostpointercapture", { pointerId: 1, bubbles: true }));
  });
  await h.page.mouse.up();
  assert.deepEqual((await h.sent()).map((e) => [e.name, e.payload.note]), [["noteOn", 69], ["noteOff", 69]]);

  // A second press that starts before the first is released (another finger) is ignored: the first
  // note sounds on until its own pointer lets go.
  await h.clearSent();
  const fingers = (steps) => h.page.evaluate((steps) => {
    const w = document.getElementById("wrap");
    const r = w.getBoundingClientRect();
    w.setPointerCapture = () => {};
    for (const [type, id] of steps) {
      w.dispatchEvent(new PointerEvent(type, { pointerId: id, clientX: r.left + r.width / 2, clientY: r.top + 60, bubbles: true }));
    }
  }, steps);
  await fingers([["pointerdown", 7], ["pointerdown", 8], ["pointerup", 8]]);
  assert.deepEqual((await h.sent()).map((e) => e.name), ["noteOn"]);
  await fingers([["pointerup", 7]]);
  assert.deepEqual((await h.sent()).map((e) => e.name), ["noteOn", "noteOff"]);
}));

test("range values that are not numbers never go out as non-finite values", () => withPage({}, async (h) => {
  const state = loaded();
  state.sampleEnd = "end";
  state.fadeOut = null;
  await h.pushState(state);
  await h.clearSent();
  for (const [f, dy] of [[0, 60], [0, 5], [1, 60], [1, 5]]) {
    const p = await at(h, f, dy, f ? -1 : 0);
    const q = await at(h, 0.5, 60);
    await h.page.mouse.move(p.x, p.y);
    await h.page.mouse.down();
    await h.page.mouse.move(q.x, q.y, { steps: 2 });
    await h.page.mouse.up();
  }
  for (const e of await h.sent()) {
    if (e.name === "param") assert.ok(Number.isFinite(e.payload.value), JSON.stringify(e));
  }
}));

test("without a sample a press does nothing and a double-click still resets the range", () => withPage({}, async (h) => {
  await h.pushState(makeState({ params: { sampleStart: 0.3, fadeOut: 40 } }));
  const p = await at(h, 0.5, 60);
  await h.clearSent();
  await h.page.mouse.click(p.x, p.y);
  assert.deepEqual(await h.sent(), []);
  await h.page.mouse.dblclick(p.x, p.y);
  assert.deepEqual((await h.params()).map((e) => [e.id, e.value]),
    [["sampleStart", 0], ["sampleEnd", 1], ["fadeIn", 0], ["fadeOut", 0]]);
}));

test("with a sample a double-click auditions twice and resets the range", () => withPage({}, async (h) => {
  await h.pushState(loaded({ sampleEnd: 0.8 }));
  const p = await at(h, 0.5, 60);
  await h.clearSent();
  await h.page.mouse.dblclick(p.x, p.y);
  assert.deepEqual((await h.sent()).map((e) => e.name + (e.payload.id ? " " + e.payload.id : "")),
    ["noteOn", "noteOff", "noteOn", "noteOff", "param sampleStart", "param sampleEnd", "param fadeIn", "param fadeOut"]);
}));

test("range labels, meta line and the Reset range button", () => withPage({}, async (h) => {
  assert.equal(await h.text("#meta"), "Drop a file, use Open, or try the Demo");
  assert.equal(await h.page.isVisible("#thS"), false);
  assert.equal(await h.page.isDisabled("#resetRange"), true);
  const cases = [
    { params: {}, s: "0 ms", e: "1.80 s", meta: "Length 1.80 s Range 1.80 s Pitch 265.4 Hz Fade 0/0 Trim 12 ms", reset: false },
    { params: { sampleStart: 0.25, sampleEnd: 0.75, fadeIn: 12.4, fadeOut: 99.5 }, s: "450 ms", e: "1.35 s",
      meta: "Length 1.80 s Range 900 ms Pitch 265.4 Hz Fade 12/100 Trim 12 ms", reset: true },
    { params: { sampleStart: 0.001 }, reset: true },
    { params: { sampleStart: 0.0009 }, reset: false },
    { params: { sampleEnd: 0.9989 }, reset: true },
    { params: { sampleEnd: 0.9991 }, reset: false },
    { params: { fadeIn: 1 }, reset: true },
    { params: { fadeOut: 0.9 }, reset: false },
    { params: {}, sample: { hasPitch: false, removedMs: 0 }, meta: "Length 1.80 s Range 1.80 s Pitch — Fade 0/0 Trim 0 ms", reset: false },
  ];
  for (const c of cases) {
    await h.pushState(loaded(c.params, c.sample));
    const what = JSON.stringify(c.params);
    if (c.s) assert.equal(await h.text("#thS"), c.s, what);
    if (c.e) assert.equal(await h.text("#thE"), c.e, what);
    if (c.meta) {
      const items = await h.page.evaluate(() => Array.from(document.querySelectorAll("#meta > span"), (s) => s.textContent));
      assert.equal(items.join(" "), c.meta, what);
    }
    assert.equal(await h.page.isDisabled("#resetRange"), !c.reset, what);
  }
  // A fade set longer than the range by other means is drawn at 95 % of the range.
  await h.pushState(loaded({ sampleStart: 0.2, sampleEnd: 0.4, fadeIn: 5000 }));
  const left = await h.page.evaluate(() => parseFloat(document.getElementById("fhIn").style.left));
  assert.ok(Math.abs(left - 39) < 1e-6, String(left));
  await h.clearSent();
  await h.page.click("#resetRange");
  assert.deepEqual((await h.params()).map((e) => [e.id, e.value]),
    [["sampleStart", 0], ["sampleEnd", 1], ["fadeIn", 0], ["fadeOut", 0]]);
}));

test("Open, Demo and Remove send their events", () => withPage({}, async (h) => {
  await h.pushState(loaded());
  for (const [button, event] of [["#openBtn", "openFile"], ["#demoBtn", "demo"], ["#clearBtn", "clear"]]) {
    await h.clearSent();
    await h.page.click(button);
    assert.deepEqual(await h.sent(), [{ name: event, payload: {} }]);
  }
}));

// Dispatches a drag sequence on the page; returns whether each event's default was prevented.
function dropItem(h, item) {
  return h.page.evaluate((item) => {
    const dt = new DataTransfer();
    for (const f of item.files || []) dt.items.add(new File([new Uint8Array(f.size || 4)], f.name));
    for (const [type, text] of Object.entries(item.data || {})) dt.setData(type, text);
    const target = document.getElementById("wrap");
    const fire = (type) => !target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    return { enter: fire("dragenter"), over: fire("dragover"), drop: fire("drop") };
  }, item);
}

async function waitSent(h, name) {
  for (let i = 0; i < 100; i++) {
    const e = (await h.sent()).filter((x) => x.name === name);
    if (e.length) return e;
    await new Promise((r) => setTimeout(r, 50));
  }
  return [];
}

test("drops: files, URI lists, plain paths and unreadable items", async () => {
  const cases = [
    { name: "first of three files", files: [{ name: "a.wav" }, { name: "b.wav" }, { name: "c.wav" }], send: ["dropFile", "a.wav"], toast: "Loading a.wav" },
    { name: "upper-case suffix", files: [{ name: "KICK.M4A" }], send: ["dropFile", "KICK.M4A"], toast: "Loading KICK.M4A" },
    { name: "not audio", files: [{ name: "notes.txt" }, { name: "a.wav" }], toast: "That is not an audio file" },
    { name: "URI list with comments", data: { "text/uri-list": "# from the file manager\r\n#x\r\nfile:///tmp/a%20b.wav\r\nfile:///tmp/c.wav" },
      send: ["dropPath", "/tmp/a b.wav"], toast: "Loading a b.wav" },
    { name: "URI with the local host", data: { "text/uri-list": "file://localhost/home/u/s%C3%A9.aiff" }, send: ["dropPath", "/home/u/sé.aiff"], toast: "Loading sé.aiff" },
    { name: "local host in capitals", data: { "text/uri-list": "file://LOCALHOST/tmp/a.wav" }, send: ["dropPath", "/tmp/a.wav"], toast: "Loading a.wav" },
    { name: "URI naming another machine", data: { "text/uri-list": "file://server/share/kick.wav" }, toast: "Could not read the dropped item" },
    { name: "another machine, no path", data: { "text/uri-list": "file://server" }, toast: "Could not read the dropped item" },
    { name: "another machine named in the plain text", data: { "text/plain": "file://localhost.example/tmp/a.wav" }, toast: "Could not read the dropped item" },
    { name: "plain path", data: { "text/plain": "  /home/u/snare.flac  " }, send: ["dropPath", "/home/u/snare.flac"], toast: "Loading snare.flac" },
    { name: "plain text used when the URI list is empty", data: { "text/uri-list": "", "text/plain": "/x/y.ogg" }, send: ["dropPath", "/x/y.ogg"], toast: "Loading y.ogg" },
    { name: "malformed percent-encoding", data: { "text/uri-list": "file:///tmp/bad%E0%A4%A.wav" }, toast: "Could not read the dropped item" },
    { name: "not an audio path", data: { "text/plain": "/home/u/readme.md" }, toast: "Could not read the dropped item" },
    { name: "only comments", data: { "text/uri-list": "# nothing\n" }, toast: "Could not read the dropped item" },
    { name: "nothing at all", toast: "Could not read the dropped item" },
  ];
  await withPage(DROPS, async (h) => {
    for (const c of cases) {
      await h.clearSent();
      const prevented = await dropItem(h, c);
      assert.deepEqual(prevented, { enter: true, over: true, drop: true }, c.name + ": every drag event is claimed");
      const sent = c.send ? await waitSent(h, c.send[0]) : (await h.frames(10), await h.sent());
      if (c.send) {
        assert.equal(sent.length, 1, c.name);
        assert.equal(sent[0].payload[c.send[0] === "dropFile" ? "name" : "path"], c.send[1], c.name);
      } else {
        assert.deepEqual(sent, [], c.name);
      }
      assert.equal(await h.text("#toast"), c.toast, c.name);
      assert.equal(await h.page.locator("#wrap.over").count(), 0, c.name);
    }
  });
});

// Spies on every way of reading a blob, then drops the given file; returns how often one was used.
function dropWatchingReads(h, fileHandle) {
  return h.page.evaluate((file) => {
    window.__reads = 0;
    for (const [proto, names] of [[FileReader.prototype, ["readAsArrayBuffer", "readAsBinaryString", "readAsDataURL", "readAsText"]],
                                  [Blob.prototype, ["arrayBuffer", "bytes", "slice", "stream", "text"]]]) {
      for (const n of names) {
        const original = proto[n];
        if (original) proto[n] = function (...args) { window.__reads++; return original.apply(this, args); };
      }
    }
    const dt = new DataTransfer();
    dt.items.add(file);
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, cancelable: true }));
  }, fileHandle);
}

test("a dropped audio file larger than the engine takes is refused before any of it is read", async () => {
  // A sparse file: 300 MiB on paper, nothing on disk, and the browser holds only a reference to it.
  const dir = mkdtempSync(path.join(tmpdir(), "tavrin-drop-"));
  const big = path.join(dir, "long take.wav");
  const fd = openSync(big, "w");
  ftruncateSync(fd, 300 * 1024 * 1024);
  closeSync(fd);
  try {
    await withPage(DROPS, async (h) => {
      await h.page.evaluate(() => {
        const input = document.createElement("input");
        input.type = "file";
        input.id = "testPick";
        input.hidden = true;
        document.body.appendChild(input);
      });
      await h.page.setInputFiles("#testPick", big);
      await h.clearSent();
      await dropWatchingReads(h, await h.page.evaluateHandle(() => document.getElementById("testPick").files[0]));
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await h.page.evaluate(() => window.__reads), 0, "nothing read");
      assert.deepEqual(await h.sent(), [], "nothing sent");
      assert.equal(await h.text("#toast"), "Could not read the dropped item");
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Drops a small file that reports the given size, so no large file need be read to send it.
function dropSized(h, size) {
  return h.page.evaluate((s) => {
    const f = new File([new Uint8Array([1, 2, 3])], "edge.wav");
    Object.defineProperty(f, "size", { get: () => s });
    const e = new DragEvent("drop", { cancelable: true });
    Object.defineProperty(e, "dataTransfer", { value: { files: [f], getData: () => "" } });
    window.dispatchEvent(e);
  }, size);
}

test("the page sends a dropped file up to the size the editor writes into its head, and none larger", async () => {
  for (const [size, sent] of [[5000, true], [5001, false]]) {
    await withPage({ dropLimit: 5000 }, async (h) => {
      await h.clearSent();
      await dropSized(h, size);
      if (sent) {
        const events = await waitSent(h, "dropFile");
        assert.deepEqual(events.map((e) => e.payload), [{ name: "edge.wav", data: "AQID" }], "size " + size);
        assert.equal(await h.text("#toast"), "Loading edge.wav");
      } else {
        await new Promise((r) => setTimeout(r, 200));
        assert.deepEqual(await h.sent(), [], "size " + size);
        assert.equal(await h.text("#toast"), "Could not read the dropped item");
      }
    });
  }
});

test("without a usable figure in its head the page sends no dropped file, but still sends paths", async () => {
  const META = '<meta name="tavrin-max-drop-bytes" content="">';
  for (const content of [null, "", "1e6", "99999999999999999999"]) {
    const opts = content === null ? { patch: [[META, ""]] } : { patch: [[META, META.replace('content=""', `content="${content}"`)]] };
    await withPage(opts, async (h) => {
      await h.clearSent();
      await dropSized(h, 1);
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(await h.sent(), [], String(content));
      assert.equal(await h.text("#toast"), "Could not read the dropped item", String(content));
      await dropItem(h, { data: { "text/uri-list": "file:///tmp/a.wav" } });
      assert.deepEqual(await h.sent(), [{ name: "dropPath", payload: { path: "/tmp/a.wav" } }], String(content));
    });
  }
});

test("the drop highlight stays until every nested drag-enter is left", () => withPage({}, async (h) => {
  const fire = (type) => h.page.evaluate((t) => {
    document.getElementById("samplePanel").dispatchEvent(new DragEvent(t, { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true }));
    return document.getElementById("wrap").classList.contains("over");
  }, type);
  assert.deepEqual([await fire("dragenter"), await fire("dragenter"), await fire("dragleave"), await fire("dragleave"), await fire("dragleave")],
    [true, true, true, false, false]);
}));

// A drag from another program that the web view hands over ("fileDrag": a file manager's drop on the
// window) gets the page's own handling: the highlight while it is over the page, then the drop by its
// URI list or its text.
test("a drag handed over by the web view gets the page's own drop handling", async () => {
  const cases = [
    { name: "an audio file", drop: { uriList: "file:///home/u/a%20tone%20%231.wav" }, send: "/home/u/a tone #1.wav", toast: "Loading a tone #1.wav" },
    { name: "the first of several files", drop: { uriList: "file:///tmp/a.flac\r\nfile:///tmp/b.wav" }, send: "/tmp/a.flac", toast: "Loading a.flac" },
    { name: "a text file", drop: { uriList: "file:///home/u/notes.txt" }, toast: "Could not read the dropped item" },
    { name: "a file of another machine", drop: { uriList: "file://server/share/kick.wav" }, toast: "Could not read the dropped item" },
    { name: "a path as text", drop: { uriList: "", text: "/x/y.ogg" }, send: "/x/y.ogg", toast: "Loading y.ogg" },
    { name: "a web link", drop: { uriList: "http://example.com/kick.wav" }, toast: "Could not read the dropped item" },
    { name: "a network share as text", drop: { uriList: "", text: "smb://server/share/kick.wav" }, toast: "Could not read the dropped item" },
    { name: "a file URI with its scheme in capitals", drop: { uriList: "FILE:///tmp/k.wav" }, send: "/tmp/k.wav", toast: "Loading k.wav" },
    // A path travels on as text: a name that is not UTF-8 (a Latin-1 name sent byte by byte), or
    // one with a zero byte, names no file.
    { name: "a name that is not UTF-8", drop: { uriList: "file:///tmp/caf%E9.wav\r\n" }, toast: "Could not read the dropped item" },
    { name: "a broken UTF-8 sequence", drop: { uriList: "file:///tmp/%ED%A0%80.wav" }, toast: "Could not read the dropped item" },
    { name: "a zero byte", drop: { uriList: "file:///tmp/a%00b.wav" }, toast: "Could not read the dropped item" },
    { name: "a UTF-8 name", drop: { uriList: "file:///tmp/caf%C3%A9.wav" }, send: "/tmp/café.wav", toast: "Loading café.wav" },
    { name: "data that is not text", drop: { uriList: 7, text: null }, toast: "Could not read the dropped item" },
    { name: "no data", drop: {}, toast: "Could not read the dropped item" },
  ];
  await withPage({}, async (h) => {
    const over = () => h.page.locator("#wrap.over").count();
    for (const c of cases) {
      await h.clearSent();
      await h.push("fileDrag", { type: "enter" });
      assert.equal(await over(), 1, c.name + ": highlighted while over the page");
      await h.push("fileDrag", { type: "drop", ...c.drop });
      assert.equal(await over(), 0, c.name);
      assert.deepEqual(await h.sent(), c.send ? [{ name: "dropPath", payload: { path: c.send } }] : [], c.name);
      assert.equal(await h.text("#toast"), c.toast, c.name);
    }
    // A drag that leaves without a drop takes its highlight along; events of another form do nothing.
    await h.clearSent();
    await h.push("fileDrag", { type: "enter" });
    await h.push("fileDrag", { type: "leave" });
    assert.equal(await over(), 0);
    for (const p of [null, 5, {}, { type: "over" }, { type: "DROP", uriList: "file:///tmp/a.wav" }]) await h.push("fileDrag", p);
    assert.equal(await over(), 0);
    assert.deepEqual(await h.sent(), []);
  });
});

test("a dropped file over 32 KB travels as the exact Base64 of its bytes", () => withPage(DROPS, async (h) => {
  const bytes = Buffer.alloc(100001);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 8) + (i >> 13)) & 255;
  await h.clearSent();
  await h.page.evaluate((b64) => {
    const bin = atob(b64);
    const u8 = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) u8[i] = bin.charCodeAt(i);
    const dt = new DataTransfer();
    dt.items.add(new File([u8], "long take.wav"));
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, cancelable: true }));
  }, bytes.toString("base64"));
  const sent = await waitSent(h, "dropFile");
  assert.equal(sent.length, 1);
  assert.equal(sent[0].payload.name, "long take.wav");
  const data = sent[0].payload.data;
  assert.match(data, /^[A-Za-z0-9+/]*={0,2}$/, "standard Base64, padding only at the end");
  assert.ok(Buffer.from(data, "base64").equals(bytes), "decodes to the same bytes");
  assert.equal(data, bytes.toString("base64"));
  assert.equal(await h.text("#toast"), "Loading long take.wav");
}));

test("markup in a dropped file's name is shown as text", () => withPage(DROPS, async (h) => {
  const name = '<img src="x" onerror="document.title=1">.wav';
  await dropItem(h, { files: [{ name }] });
  await waitSent(h, "dropFile");
  assert.equal(await h.text("#toast"), "Loading " + name);
  await h.pushState(loaded({}, { name }));
  assert.equal(await h.text("#fileName"), name);
  assert.equal(await h.page.locator("#app img").count(), 0);
  assert.equal(await h.page.title(), "Tavrin Sampler · Quendle Audio");
}));
