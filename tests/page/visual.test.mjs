// Screenshots of the page (reduced motion) compared with the committed references within a tolerance.
// Refresh the references with TAVRIN_UPDATE_SCREENSHOTS=1 and look at every one before committing it;
// a failed comparison leaves the new picture in artifacts/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { launch, openPage, makeState, makePeaks } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const REF_DIR = path.join(here, "screenshots");
const OUT_DIR = path.join(here, "artifacts");
const UPDATE = process.env.TAVRIN_UPDATE_SCREENSHOTS === "1";
// A pixel differs when a channel moves by more than CHANNEL_TOL; a shot fails past PIXEL_SHARE of them.
const CHANNEL_TOL = 24;
const PIXEL_SHARE = 0.003;

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

// Counts differing pixels between two PNGs, decoded by the browser itself.
async function diffPngs(a, b) {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  try {
    return await page.evaluate(async ([a64, b64, tol]) => {
      const load = async (b) => {
        const img = new Image();
        img.src = "data:image/png;base64," + b;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext("2d", { willReadFrequently: true });
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, c.width, c.height);
      };
      const x = await load(a64), y = await load(b64);
      if (x.width !== y.width || x.height !== y.height) return { size: false, share: 1 };
      let n = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        if (Math.abs(x.data[i] - y.data[i]) > tol || Math.abs(x.data[i + 1] - y.data[i + 1]) > tol ||
            Math.abs(x.data[i + 2] - y.data[i + 2]) > tol) n++;
      }
      return { size: true, share: n / (x.width * x.height) };
    }, [a.toString("base64"), b.toString("base64"), CHANNEL_TOL]);
  } finally {
    await ctx.close();
  }
}

async function check(name, shot) {
  const ref = path.join(REF_DIR, name + ".png");
  if (UPDATE) {
    mkdirSync(REF_DIR, { recursive: true });
    writeFileSync(ref, shot);
    return;
  }
  mkdirSync(OUT_DIR, { recursive: true });
  if (!existsSync(ref)) {
    writeFileSync(path.join(OUT_DIR, name + ".png"), shot);
    assert.fail(`no reference for ${name}: look at artifacts/${name}.png, then refresh the references`);
  }
  const d = await diffPngs(readFileSync(ref), shot);
  if (!d.size || d.share > PIXEL_SHARE) writeFileSync(path.join(OUT_DIR, name + ".png"), shot);
  assert.ok(d.size, name + ": same size");
  assert.ok(d.share <= PIXEL_SHARE, `${name}: ${(d.share * 100).toFixed(2)} % of pixels differ`);
}

const loadedState = () => makeState({
  params: { sampleStart: 0.08, sampleEnd: 0.86, fadeIn: 160, fadeOut: 320, adsrOn: 1, glideOn: 1 },
  sample: { name: "Deep Kick 04.wav", duration: 1.8 },
  peaks: makePeaks(), hostBpm: 120,
  snap: { stage: 2, frac: 0.4, level: 0.6, playPos: 0.42 },
});

async function shoot(opts, prepare) {
  const h = await openPage(browser, opts);
  try {
    await prepare(h);
    await h.frames(100);
    const shot = await h.page.screenshot({ animations: "disabled", caret: "hide" });
    assert.deepEqual(h.problems, []);
    return shot;
  } finally {
    await h.close();
  }
}

test("the empty page", async () => {
  await check("empty", await shoot({}, async () => {}));
});

test("a loaded sample with range, fades and playhead", async () => {
  await check("loaded", await shoot({}, (h) => h.pushState(loadedState())));
});

test("the settings menu", async () => {
  await check("menu", await shoot({}, async (h) => {
    await h.pushState(loadedState());
    await h.page.click("#gear");
  }));
});

for (const theme of ["glacier", "nebula", "ember", "mint", "glass"]) {
  test("theme " + theme, async () => {
    await check("theme-" + theme, await shoot({ storage: { "quendle.tavrin.theme": theme } }, (h) => h.pushState(loadedState())));
  });
}
