// News card: the corner shown by a "news" push with an item, its texts, the link and close buttons, and
// how a mouse and a touch open the card; outside the host nothing shows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, runOnPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser.close());

const withPage = (opts, fn) => runOnPage(browser, opts, fn);

const ITEM = { id: "n42", tag: "UPDATE", title: "Tavrin 1.1", body: "Faster loading and two new themes.", url: "https://example.com/n42" };
const visible = (h, sel) => h.page.locator(sel).isVisible();
const newsEvents = async (h) => (await h.sent()).filter((e) => e.name.startsWith("news"));
// With a mouse, entering the corner opens the card (a click on the dot would then close it again).
async function openCard(h) {
  await h.page.mouse.move(450, 300);
  await h.page.hover("#newsDot");
}

test("an item shows the corner with its texts; the card opens from the dot", () => withPage({}, async (h) => {
  assert.equal(await visible(h, "#news"), false, "hidden at load");
  await h.push("news", ITEM);
  assert.equal(await visible(h, "#newsDot"), true);
  assert.equal(await visible(h, "#newsCard"), false);
  assert.equal(await h.page.getAttribute("#newsDot", "aria-label"), "News from Quendle Audio");
  await openCard(h);
  assert.equal(await visible(h, "#newsCard"), true);
  assert.deepEqual(await Promise.all(["#newsTag", "#newsTitle", "#newsBody", "#newsLink", "#newsX"].map((s) => h.text(s))),
    ["UPDATE", "Tavrin 1.1", "Faster loading and two new themes.", "Read more →", "×"]);
  assert.equal(await h.page.getAttribute("#newsX", "aria-label"), "Close");
  // The corner sits at the window's corner, unscaled, above the canvas.
  const box = await h.page.locator("#newsDot").boundingBox();
  assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, 18, 18]);
}));

test("an item sent the moment the page says it is ready shows the corner", () => withPage({ newsOnReady: ITEM }, async (h) => {
  assert.deepEqual((await h.sent()).filter((e) => e.name === "ready").length, 1);
  assert.equal(await visible(h, "#newsDot"), true);
  assert.equal(await h.text("#newsTitle"), "Tavrin 1.1");
}));

const PAYLOADS = [
  ["no id", { tag: "NEWS", title: "x" }],
  ["an empty id", { ...ITEM, id: "" }],
  ["an id that is not text", { ...ITEM, id: 42 }],
  ["an empty object", {}],
  ["null", null],
  ["a string", "n42"],
];

test("a payload without an id shows nothing and hides a corner that was showing", () => withPage({}, async (h) => {
  for (const [what, payload] of PAYLOADS) {
    await h.push("news", ITEM);
    assert.equal(await visible(h, "#news"), true);
    await h.push("news", payload);
    assert.equal(await visible(h, "#news"), false, what);
  }
}));

test("texts default and are set as text", () => withPage({}, async (h) => {
  await h.push("news", { id: "a", tag: "", title: "<img src=x onerror=alert(1)>Big", body: "<b>bold</b> & more" });
  await openCard(h);
  assert.equal(await h.text("#newsTag"), "NEWS");
  assert.equal(await h.text("#newsTitle"), "<img src=x onerror=alert(1)>Big");
  assert.equal(await h.text("#newsBody"), "<b>bold</b> & more");
  assert.equal(await h.page.locator("#newsCard img, #newsCard b").count(), 0);
  assert.equal(await visible(h, "#newsLink"), false, "no url, no link");
  await h.push("news", { id: "b", tag: "UPDATE", title: "T" });
  await openCard(h);
  assert.equal(await h.text("#newsBody"), "", "a missing body is empty");
  assert.equal(await h.text("#newsTitle"), "T");
  assert.equal(await visible(h, "#newsLink"), false);
  await h.push("news", ITEM);
  await openCard(h);
  assert.equal(await visible(h, "#newsLink"), true);
}));

test("a second push of the same item closes the open card and keeps the corner", () => withPage({}, async (h) => {
  await h.push("news", ITEM);
  await openCard(h);
  assert.equal(await visible(h, "#newsCard"), true);
  await h.push("news", ITEM);
  assert.equal(await visible(h, "#newsCard"), false);
  assert.equal(await visible(h, "#newsDot"), true);
}));

test("the link sends newsOpen and keeps the card open", () => withPage({}, async (h) => {
  await h.push("news", ITEM);
  await openCard(h);
  await h.clearSent();
  await h.page.click("#newsLink");
  assert.deepEqual(await newsEvents(h), [{ name: "newsOpen", payload: {} }]);
  assert.equal(await visible(h, "#newsCard"), true);
}));

test("close sends the id once and hides the corner until a push with an item", () => withPage({}, async (h) => {
  await h.push("news", ITEM);
  await openCard(h);
  await h.clearSent();
  await h.page.click("#newsX");
  assert.deepEqual(await newsEvents(h), [{ name: "newsDismiss", payload: { id: "n42" } }]);
  assert.equal(await visible(h, "#news"), false);
  // A further close sends nothing; a push without an item keeps the corner hidden.
  await h.page.evaluate(() => document.getElementById("newsX").click());
  assert.deepEqual(await newsEvents(h), [{ name: "newsDismiss", payload: { id: "n42" } }]);
  await h.push("news", null);
  assert.equal(await visible(h, "#news"), false);
  await h.push("news", { ...ITEM, id: "n43" });
  assert.equal(await visible(h, "#news"), true);
  assert.equal(await visible(h, "#newsCard"), false);
}));

test("a mouse opens the card on hover and a click on the dot then closes it", () => withPage({}, async (h) => {
  await h.push("news", ITEM);
  await h.page.mouse.move(400, 300);
  await h.page.hover("#newsDot");
  assert.equal(await visible(h, "#newsCard"), true);
  await h.page.hover("#newsTitle");
  assert.equal(await visible(h, "#newsCard"), true, "the open card belongs to the corner");
  await h.page.click("#newsDot");
  assert.equal(await visible(h, "#newsCard"), false);
  await h.page.click("#newsDot");
  assert.equal(await visible(h, "#newsCard"), true);
  await h.page.mouse.move(400, 300);
  assert.equal(await visible(h, "#newsCard"), false, "leaving the corner closes it");
}));

test("a touch tap on the dot opens the card once; a second tap closes it", () => withPage({ hasTouch: true }, async (h) => {
  await h.push("news", ITEM);
  await h.page.tap("#newsDot");
  await h.frames(50);
  assert.equal(await visible(h, "#newsCard"), true);
  await h.page.tap("#newsDot");
  await h.frames(50);
  assert.equal(await visible(h, "#newsCard"), false);
}));

test("outside the host the corner never shows", () => withPage({ noBridge: true }, async (h) => {
  assert.equal(await visible(h, "#news"), false);
  assert.equal(await h.page.evaluate(() => {
    document.getElementById("newsX").click();
    document.getElementById("newsLink").click();
    document.getElementById("newsDot").click();
    return document.getElementById("news").hidden;
  }), true);
}));
