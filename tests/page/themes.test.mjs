// Themes and their storage, the settings menu with its items and closing rules, and the about box.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeState, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const KEY = "quendle.tavrin.theme";
const applied = (h) => h.page.evaluate(() => ({
  theme: document.documentElement.getAttribute("data-theme"),
  accent: document.documentElement.style.getPropertyValue("--accent"),
  bg: document.documentElement.style.getPropertyValue("--bg"),
}));
const stored = (h) => h.page.evaluate((k) => localStorage.getItem(k), KEY);

test("the stored theme is applied at load; unknown and prototype names fall back to ocean", async () => {
  const cases = [
    { stored: null, theme: "ocean", accent: "#2997ff" },
    { stored: "ember", theme: "ember", accent: "#ff7a2f" },
    { stored: "glass", theme: "glass", accent: "#e8ecf2" },
    { stored: "plaid", theme: "ocean", accent: "#2997ff" },
    { stored: "constructor", theme: "ocean", accent: "#2997ff" },
    { stored: "__proto__", theme: "ocean", accent: "#2997ff" },
    { stored: "toString", theme: "ocean", accent: "#2997ff" },
    { stored: "", theme: "ocean", accent: "#2997ff" },
  ];
  for (const c of cases) {
    await withPage({ storage: c.stored === null ? {} : { [KEY]: c.stored } }, async (h) => {
      const a = await applied(h);
      assert.equal(a.theme, c.theme, String(c.stored));
      assert.equal(a.accent, c.accent, String(c.stored));
      assert.equal(await h.text("#themeName"), c.theme[0].toUpperCase() + c.theme.slice(1));
      // An unknown id stays stored until a theme is chosen.
      assert.equal(await stored(h), c.stored);
    });
  }
});

test("choosing a theme stores it, survives a reload and recolours the page", () => withPage({ storage: { [KEY]: "plaid" } }, async (h) => {
  await h.page.click("#gear");
  await h.page.click('#themes [data-t="mint"]');
  assert.equal(await stored(h), "mint");
  assert.deepEqual(await applied(h), { theme: "mint", accent: "#1fd6a2", bg: "#050a09" });
  assert.equal(await h.page.getAttribute("#themes .on", "data-t"), "mint");
  assert.equal(await h.text("#themeName"), "Mint");
  assert.equal(await h.page.isVisible("#menu"), true, "the menu stays open");
  assert.equal(await h.page.locator("#app.swap").count(), 1);
  await h.frames(900);
  assert.equal(await h.page.locator("#app.swap").count(), 0);
  await h.page.reload();
  assert.equal((await applied(h)).theme, "mint");
  // Back to a theme without surface values: the defaults return.
  await h.page.click("#gear");
  await h.page.click('#themes [data-t="ocean"]');
  assert.deepEqual(await applied(h), { theme: "ocean", accent: "#2997ff", bg: "#060708" });
}));

test("storage that throws on access: ocean at load, a chosen theme holds until reload", () => withPage({ storage: "throw" }, async (h) => {
  assert.equal(await h.page.evaluate(() => { try { return typeof window.localStorage; } catch (e) { return e.name; } }), "SecurityError");
  assert.equal((await applied(h)).theme, "ocean");
  await h.page.click("#gear");
  await h.page.click('#themes [data-t="nebula"]');
  assert.equal((await applied(h)).theme, "nebula");
  await h.page.reload();
  assert.equal((await applied(h)).theme, "ocean");
}));

test("menu items send their events and show their values", () => withPage({}, async (h) => {
  await h.page.click("#gear");
  await h.clearSent();
  const sizes = [];
  for (let i = 0; i < 4; i++) {
    await h.page.click("#miSize");
    sizes.push(await h.text("#miSizeV"));
  }
  assert.deepEqual(sizes, ["125%", "150%", "75%", "100%"]);
  assert.deepEqual((await h.sent()).map((e) => [e.name, e.payload.scale]),
    [["resizeTo", 1.25], ["resizeTo", 1.5], ["resizeTo", 0.75], ["resizeTo", 1]]);
  assert.equal(await h.page.isVisible("#menu"), true);

  const fold = [];
  for (let i = 0; i < 2; i++) {
    await h.clearSent();
    await h.page.click("#miFold");
    fold.push([await h.text("#miFoldV"), await h.text("#toast"), (await h.params())[0].value]);
  }
  assert.deepEqual(fold, [["Off", "Root at the recorded octave", 0], ["On", "Root kept in octave 4", 1]]);

  await h.clearSent();
  await h.page.click("#miNames");
  assert.equal(await h.text("#miNamesV"), "STD · C4");
  assert.equal(await h.page.getAttribute("#nameSeg .on", "data-v"), "std");
  await h.page.click("#miNames");
  assert.equal(await h.text("#miNamesV"), "FL · C5");
  assert.deepEqual((await h.params()).map((p) => [p.id, p.value]), [["stdNames", 1], ["stdNames", 0]]);
  assert.equal(await h.page.isVisible("#menu"), true);

  const closing = [
    ["#miReset", "resetAll"], ["#miDemo", "demo"], ["#miSite", "openUrl"],
  ];
  for (const [item, event] of closing) {
    if (!(await h.page.isVisible("#menu"))) await h.page.click("#gear");
    await h.clearSent();
    await h.page.click(item);
    assert.deepEqual(await h.sent(), [{ name: event, payload: {} }], item);
    assert.equal(await h.page.isVisible("#menu"), false, item + " closes the menu");
    assert.equal(await h.page.locator("#gear.open").count(), 0);
  }
  await h.page.click("#gear");
  await h.page.click("#miReset");
  assert.equal(await h.text("#toast"), "Settings reset");
  assert.equal(await h.text("#miSiteV"), "example.com");
  assert.equal(await h.page.getAttribute("#brand", "title"), "example.com");
}));

test("the menu closes on Escape and on a press outside it; the gear toggles it once", () => withPage({}, async (h) => {
  const open = () => h.page.isVisible("#menu");
  const cases = [
    { name: "gear opens", act: () => h.page.click("#gear"), open: true },
    { name: "gear closes", act: () => h.page.click("#gear"), open: false },
    { name: "gear opens again", act: () => h.page.click("#gear"), open: true },
    { name: "press inside stays", act: () => h.page.click("#themeName"), open: true },
    { name: "Escape closes", act: () => h.page.keyboard.press("Escape"), open: false },
    { name: "open", act: () => h.page.click("#gear"), open: true },
    { name: "outside press closes", act: () => h.page.mouse.click(300, 500), open: false },
    { name: "outside press while closed does nothing", act: () => h.page.mouse.click(300, 500), open: false },
  ];
  for (const c of cases) {
    await c.act();
    assert.equal(await open(), c.open, c.name);
    assert.equal(await h.page.locator("#gear.open").count(), c.open ? 1 : 0, c.name);
  }
}));

test("the about box opens from the menu and closes by Close, Escape or a press outside", () => withPage({}, async (h) => {
  const show = async () => {
    await h.page.click("#gear");
    await h.page.click("#miAbout");
    assert.equal(await h.page.isVisible("#menu"), false);
    assert.equal(await h.page.isVisible("#aboutModal"), true);
  };
  await show();
  assert.match(await h.text("#aboutModal"), /Quendle Audio · example\.com/);
  assert.match(await h.text("#aboutModal"), /Formats: VST3, Standalone/);
  await h.clearSent();
  await h.page.click("#aboutSiteBtn");
  assert.deepEqual(await h.sent(), [{ name: "openUrl", payload: {} }]);
  assert.equal(await h.page.isVisible("#aboutModal"), true);
  await h.page.click("#aboutModal .box .mt");
  assert.equal(await h.page.isVisible("#aboutModal"), true, "a press inside the box keeps it");
  await h.page.click("#aboutClose");
  assert.equal(await h.page.isVisible("#aboutModal"), false);
  await show();
  await h.page.keyboard.press("Escape");
  assert.equal(await h.page.isVisible("#aboutModal"), false);
  await show();
  await h.page.mouse.click(20, 580);
  assert.equal(await h.page.isVisible("#aboutModal"), false);
}));

// The editor serves the page with its build's address in the head's "tavrin-home-url" element (the
// editor tests check that); whatever it holds is what the brand, the menu and the about box show.
test("the maker's address shown is the one in the page's head", async () => {
  const META = '<meta name="tavrin-home-url" content="https://example.com/">';
  const cases = [
    { content: "https://quendle.example/", shown: "quendle.example" },
    { content: "https://quendle.example/tavrin/sampler?from=app&amp;v=1", shown: "quendle.example/tavrin/sampler?from=app&v=1" },
  ];
  for (const c of cases) {
    await withPage({ patch: [[META, META.replace("https://example.com/", c.content)]] }, async (h) => {
      assert.equal(await h.page.getAttribute("#brand", "title"), c.shown, c.content);
      assert.equal(await h.text("#miSiteV"), c.shown, c.content);
      assert.equal(await h.text("#aboutSite"), c.shown, c.content);
      assert.doesNotMatch(await h.page.content(), /example\.com/, "no trace of the page's own address");
      await h.clearSent();
      await h.page.click("#brand");
      assert.deepEqual(await h.sent(), [{ name: "openUrl", payload: {} }]);
    });
  }
});

test("octave names and root folding in the menu follow the engine's state", () => withPage({}, async (h) => {
  await h.pushState(makeState({ params: { stdNames: 1, foldRoot: 0 } }));
  assert.equal(await h.text("#miNamesV"), "STD · C4");
  assert.equal(await h.text("#miFoldV"), "Off");
}));
