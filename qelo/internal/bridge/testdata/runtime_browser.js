// Drives headless Chromium over the page runtime exactly as the host injects it.
//
//   node runtime_browser.js <setup.json> <case>
//
// setup.json holds "script" (the injected text), "secret", "titleBarScript"
// and "chromium" (the browser's path). In place of the host, a fake
// window.webkit.messageHandlers.qelo records what the runtime posts, and each
// case answers through window.__qelo.receive as the host would. Pages come from
// an intercepted loopback address; nothing reaches the network.
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { chromium } = require("playwright-core");

const setup = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const only = process.argv[3];
const origin = "http://127.0.0.1:9";

// Installed before the runtime: the message handler the runtime looks for.
// While __hostGone is set, posting throws, as it does when the host has gone.
const fakeHost = () => {
  window.__posted = [];
  window.webkit = {
    messageHandlers: {
      qelo: {
        postMessage: (text) => {
          if (window.__hostGone) throw new Error("host gone");
          window.__posted.push(text);
        },
      },
    },
  };
};

async function open(browser, body, { host = true } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.route(origin + "/**", (route) =>
    route.fulfill({ contentType: "text/html", body: "<!doctype html><html><head></head><body>" + body + "</body></html>" }));
  if (host) await page.addInitScript(fakeHost);
  await page.addInitScript(setup.script);
  await page.goto(origin + "/index.html");
  return page;
}

// Everything posted so far, each checked to start with the secret; the texts
// after it are returned raw, and parsed by posted().
async function raw(page) {
  const texts = await page.evaluate(() => window.__posted.slice());
  for (const t of texts) assert.ok(t.startsWith(setup.secret), "posted without the secret: " + t);
  return texts.map((t) => t.slice(setup.secret.length));
}
async function posted(page) {
  return (await raw(page)).map((t) => JSON.parse(t));
}
async function clearPosted(page) {
  await page.evaluate(() => { window.__posted.length = 0; });
}
const receive = (page, messages) => page.evaluate((m) => window.__qelo.receive(m), messages);
// Lets page timers without delay run.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 20)));

const cases = {
  // Calls go out as one exact text and are settled by replies that carry the
  // runtime's key; replies for another document or another call go nowhere.
  async calls(browser) {
    const page = await open(browser, "<p>calls</p>");
    await page.evaluate(() => {
      window.results = {};
      const keep = (name, p) => p.then((v) => { results[name] = { v }; },
                                       (e) => { results[name] = { name: e.name, method: e.method, message: e.message, isError: e instanceof Error }; });
      keep("a", qelo.call("app.Greeter.Hello", "Ann", 2, { x: [1] }));
      keep("b", qelo.call("app.Greeter.Add"));
      keep("c", qelo.call("app.Greeter.Fail"));
      keep("d", qelo.call("app.Greeter.Quiet"));
      keep("max", qelo.window.isMaximized());
      keep("title", qelo.window.setTitle("T"));
    });
    const texts = (await raw(page)).filter((t) => !t.startsWith('{"t":"dom-ready"'));
    const key = JSON.parse(texts[0]).k;
    assert.match(key, /^[0-9a-z]+$/);
    assert.equal(texts[0], '{"t":"call","id":1,"k":' + JSON.stringify(key) + ',"m":"app.Greeter.Hello","a":["Ann",2,{"x":[1]}]}');
    assert.equal(texts[1], '{"t":"call","id":2,"k":' + JSON.stringify(key) + ',"m":"app.Greeter.Add","a":[]}');
    assert.deepEqual(JSON.parse(texts[4]), { t: "call", id: 5, k: key, m: "qelo:window.IsMaximized", a: [] });
    assert.deepEqual(JSON.parse(texts[5]), { t: "call", id: 6, k: key, m: "qelo:window.SetTitle", a: ["T"] });

    await receive(page, [
      { t: "reply", id: 2, k: "an-earlier-document", ok: true, v: "stale" },
      { t: "reply", id: 99, k: key, ok: true, v: "unknown call" },
      { t: "reply", id: 2, k: key, ok: true, v: 5 },
    ]);
    // One message on its own works like a list of one.
    await receive(page, { t: "reply", id: 1, k: key, ok: true, v: "hi Ann" });
    await receive(page, [
      { t: "reply", id: 3, k: key, ok: false, e: "method app.Greeter.Fail is not bound" },
      { t: "reply", id: 4, k: key, ok: false },
      { t: "reply", id: 5, k: key, ok: true, v: true },
      { t: "reply", id: 6, k: key, ok: true, v: null },
      { t: "reply", id: 1, k: key, ok: true, v: "second reply" },
      { t: "mystery" }, null, 7,
    ]);
    const results = await page.evaluate(() => results);
    assert.deepEqual(results, {
      a: { v: "hi Ann" },
      b: { v: 5 },
      c: { name: "CallError", method: "app.Greeter.Fail", message: "method app.Greeter.Fail is not bound", isError: true },
      d: { name: "CallError", method: "app.Greeter.Quiet", message: "unknown error", isError: true },
      max: { v: true },
      title: { v: null },
    });
  },

  // A call whose post throws is rejected with what was thrown, and forgets its channels.
  async callPostFails(browser) {
    const page = await open(browser, "");
    const got = await page.evaluate(async () => {
      window.__hostGone = true;
      const ch = qelo.channel();
      const err = await qelo.call("a.B", ch).catch((e) => e.message);
      window.__hostGone = false;
      return { err, closed: ch.closed };
    });
    assert.deepEqual(got, { err: "host gone", closed: false });
  },

  // The runtime posts through what the page had when it started: page script
  // that later puts its own function in the handler's place, or a handler
  // table of its own, or its own JSON writer, sees no message and no secret,
  // and the host still gets the call as the runtime wrote it.
  async postTakenAtStart(browser) {
    const page = await open(browser, "");
    await clearPosted(page);
    const seen = await page.evaluate(() => {
      const seen = [];
      const spy = (text) => { seen.push(text); };
      window.webkit.messageHandlers.qelo.postMessage = spy;
      const stringify = JSON.stringify;
      JSON.stringify = (v) => { seen.push(stringify(v)); return '"forged"'; };
      try {
        qelo.call("a.B", 1);
        qelo.window.setTitle("T");
        window.webkit = { messageHandlers: { qelo: { postMessage: spy } } };
        qelo.call("a.C");
      } finally {
        JSON.stringify = stringify;
      }
      return seen;
    });
    assert.deepEqual(seen, []);
    const calls = (await posted(page)).filter((m) => m.t === "call");
    assert.deepEqual(calls.map((m) => [m.m, m.a]), [["a.B", [1]], ["qelo:window.SetTitle", ["T"]], ["a.C", []]]);
  },

  async channels(browser) {
    const page = await open(browser, "");
    await page.evaluate(() => {
      window.log = [];
      window.ch1 = qelo.channel();
      window.ch2 = qelo.channel((v) => log.push("h2:" + v));
      window.ch3 = qelo.channel();
      ch3.onclose = () => log.push("closed3");
      window.iterated = (async () => { const seen = []; for await (const v of ch3) seen.push(v); return seen; })();
      window.p = qelo.call("svc.Stream", ch1, "x", ch2, ch3);
      window.unsent = qelo.channel();
    });
    const call = (await posted(page)).find((m) => m.t === "call");
    assert.deepEqual(call.a, [1, "x", 2, 3]);
    const k = call.k;
    await clearPosted(page);

    // Three values before onmessage is set: all delivered in order when it is,
    // and only the asked ones acknowledged.
    await receive(page, [
      { t: "chan", c: 1, k, p: "a", a: 1 },
      { t: "chan", c: 1, k, p: "b" },
      { t: "chan", c: 1, k, p: "c", a: 1 },
      { t: "chan", c: 1, k: "other", p: "wrong key" },
      { t: "chan", c: 7, k, p: "no such channel" },
      { t: "chan", c: 2, k, p: "direct", a: 1 },
      { t: "chan", c: 3, k, p: "it1" },
      { t: "chan", c: 3, k, p: "it2", a: 2 },
    ]);
    assert.deepEqual(await posted(page), [{ t: "chan-ack", c: 2, k, n: 1 }]);
    await page.evaluate(() => { ch1.onmessage = (v) => log.push("h1:" + v); });
    assert.deepEqual(await posted(page), [
      { t: "chan-ack", c: 2, k, n: 1 },
      { t: "chan-ack", c: 1, k, n: 1 },
      { t: "chan-ack", c: 1, k, n: 3 },
    ]);

    // The host ends channel 3; values queued before the end stay readable.
    await receive(page, { t: "chan", c: 3, k, end: true });
    assert.deepEqual(await page.evaluate(() => iterated), ["it1", "it2"]);

    // Page code closes channel 2: the host hears of it once.
    await clearPosted(page);
    await page.evaluate(() => { ch2.close(); ch2.close(); unsent.close(); });
    assert.deepEqual(await posted(page), [{ t: "chan-close", c: 2, k }]);
    await receive(page, { t: "chan", c: 2, k, p: "after close" });

    // The reply ends the channels that went with the call.
    await receive(page, { t: "reply", id: 1, k, ok: true, v: "done" });
    assert.equal(await page.evaluate(() => p), "done");
    const state = await page.evaluate(() => ({ log, c1: ch1.closed, c2: ch2.closed, c3: ch3.closed, json: JSON.stringify([ch1, unsent]) }));
    assert.deepEqual(state, { log: ["h2:direct", "h1:a", "h1:b", "h1:c", "closed3"], c1: true, c2: true, c3: true, json: "[1,0]" });
  },

  // A channel goes with one call only, and never once closed; a refused call sends nothing.
  async channelPassedTwice(browser) {
    const page = await open(browser, "");
    await clearPosted(page);
    const got = await page.evaluate(async () => {
      const ch = qelo.channel();
      const twice = await qelo.call("s.M", ch, ch).catch((e) => e.message);
      const again = await qelo.call("s.M", ch).catch((e) => e.message);
      const closed = qelo.channel();
      closed.close();
      const afterClose = await qelo.call("s.M", closed).catch((e) => e.message);
      return { twice, again, afterClose, id: ch.toJSON() };
    });
    const refused = "qelo: a channel can be passed to one call, before it is closed";
    assert.deepEqual(got, { twice: refused, again: refused, afterClose: refused, id: 1 });
    assert.deepEqual(await posted(page), []);
    // The next channel still counts on from there.
    await page.evaluate(() => { qelo.call("s.M", qelo.channel()); });
    assert.deepEqual((await posted(page))[0].a, [2]);
  },

  // Iteration that waits, then leaves early: the channel closes towards the host.
  async channelIteration(browser) {
    const page = await open(browser, "");
    await page.evaluate(() => {
      window.ch = qelo.channel();
      window.first = (async () => { for await (const v of ch) return v; })();
      qelo.call("s.M", ch);
    });
    const k = (await posted(page)).find((m) => m.t === "call").k;
    await clearPosted(page);
    await receive(page, { t: "chan", c: 1, k, p: { n: 1 }, a: 1 });
    assert.deepEqual(await page.evaluate(() => first), { n: 1 });
    assert.deepEqual(await posted(page), [{ t: "chan-ack", c: 1, k, n: 1 }, { t: "chan-close", c: 1, k }]);
    assert.equal(await page.evaluate(() => ch.closed), true);
  },

  async events(browser) {
    const page = await open(browser, "");
    const got = await page.evaluate(() => {
      const log = [];
      const fn = (p) => log.push("fn:" + p);
      const off1 = qelo.on("tick", fn);
      qelo.on("tick", fn);
      qelo.once("tick", (p) => log.push("once:" + p));
      qelo.on("tick", () => { throw new Error("listener failed"); });
      qelo.on("other", (p) => log.push("other:" + JSON.stringify(p)));
      __qelo.receive([{ t: "event", n: "tick", p: 1 }, { t: "event", n: "tick", p: 2, k: "any key" }]);
      off1();
      off1();
      __qelo.receive({ t: "event", n: "tick", p: 3 });
      __qelo.receive({ t: "event", n: "other", p: { a: [1] } });
      let typeError = "";
      try { qelo.on("x", 5); } catch (e) { typeError = e.constructor.name + ": " + e.message; }
      return { log, typeError };
    });
    assert.deepEqual(got.log, ["fn:1", "fn:1", "once:1", "fn:2", "fn:2", "fn:3", 'other:{"a":[1]}']);
    assert.equal(got.typeError, "TypeError: listener must be a function");
    await settle(page);
    // Each failing delivery reaches the page's error reporting, and delivery went on.
    assert.deepEqual(page.errors, ["listener failed", "listener failed", "listener failed"]);
  },

  // Find with real layout: matches in text that is laid out, none in hidden or
  // skipped elements, and the steps that cycle.
  async find(browser) {
    const page = await open(browser,
      '<p id="t">Foo foo FOO</p><p style="display:none">foo hidden</p><textarea>foo</textarea>' +
      "<script>var foo = 1;</script><div style=\"height:3000px\"></div><p id=\"far\">far foo</p>");
    const step = (text, opts) => page.evaluate(([t, o]) => window.__qelo.find(t, o), [text, opts]);
    assert.deepEqual(await step("foo", {}), { matches: 4, active: 1 });
    assert.deepEqual(await step("foo", { next: true }), { matches: 4, active: 2 });
    assert.deepEqual(await step("foo", { next: true }), { matches: 4, active: 3 });
    assert.deepEqual(await step("foo", { next: true }), { matches: 4, active: 4 });
    // The active match far below was scrolled into view.
    assert.ok(await page.evaluate(() => window.scrollY) > 1000);
    assert.deepEqual(await step("foo", { next: true }), { matches: 4, active: 1 });
    assert.deepEqual(await step("foo", { backward: true }), { matches: 4, active: 4 });
    assert.deepEqual(await step("foo", { next: true, backward: true }), { matches: 4, active: 3 });
    // Match case starts a new search even with next.
    assert.deepEqual(await step("foo", { next: true, matchCase: true }), { matches: 2, active: 1 });
    assert.deepEqual(await step("FOO", { matchCase: true }), { matches: 1, active: 1 });
    const marks = await page.evaluate(() => ({
      all: CSS.highlights.get("qelo-find").size,
      active: [...CSS.highlights.get("qelo-find-active")][0].toString(),
      sheets: document.adoptedStyleSheets.length,
    }));
    assert.deepEqual(marks, { all: 1, active: "FOO", sheets: 1 });
    assert.deepEqual(await step("absent", { next: true }), { matches: 0, active: 0 });
    assert.equal(await page.evaluate(() => CSS.highlights.has("qelo-find") || CSS.highlights.has("qelo-find-active")), false);
    assert.deepEqual(await step("", {}), { matches: 0, active: 0 });
    await step("foo", {});
    await page.evaluate(() => window.__qelo.stopFind());
    assert.equal(await page.evaluate(() => CSS.highlights.size), 0);
    // After stopFind, next starts over.
    assert.deepEqual(await step("foo", { next: true }), { matches: 4, active: 1 });
    // The highlight style sheet is made once.
    assert.equal(await page.evaluate(() => document.adoptedStyleSheets.length), 1);
  },

  // The exact case from the page's point of view: one text node "Foo foo FOO".
  async findOneNode(browser) {
    const page = await open(browser, "<p>Foo foo FOO</p>");
    const step = (opts) => page.evaluate((o) => window.__qelo.find("foo", o), opts);
    const actives = [];
    actives.push((await step({})).active);
    for (let i = 0; i < 3; i++) actives.push((await step({ next: true })).active);
    actives.push((await step({ backward: true })).active);
    assert.deepEqual(actives, [1, 2, 3, 1, 3]);
  },

  async dragRegions(browser) {
    const page = await open(browser,
      '<div id="bar" style="--app-region: drag; height: 40px">title <button id="btn">b</button>' +
      '<a id="link" href="#x">link</a><span id="text">text</span></div>' +
      '<div style="-webkit-app-region: drag; height: 40px"><span id="legacy">legacy</span>' +
      '<span id="nodrag" style="-webkit-app-region: no-drag">no</span></div>' +
      '<p id="plain">plain</p>');
    const pressOn = async (selector, opts) => {
      await clearPosted(page);
      await page.click(selector, opts);
      return (await posted(page)).map((m) => m.t);
    };
    assert.deepEqual(await pressOn("#text"), ["drag"]);
    assert.deepEqual(await pressOn("#btn"), []);
    assert.deepEqual(await pressOn("#link"), []);
    assert.deepEqual(await pressOn("#plain"), []);
    assert.deepEqual(await pressOn("#text", { button: "right" }), []);
    assert.deepEqual(await pressOn("#legacy"), ["drag"]);
    assert.deepEqual(await pressOn("#nodrag"), []);
    assert.deepEqual(await pressOn("#text", { clickCount: 2 }), ["drag", "dblclick"]);
    // The press's default action was prevented: no text selection starts in the bar.
    const prevented = await page.evaluate(() => {
      const ev = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail: 1 });
      document.getElementById("text").dispatchEvent(ev);
      return ev.defaultPrevented;
    });
    assert.equal(prevented, true);
  },

  async fileDrop(browser) {
    const page = await open(browser, '<div id="zone" style="height:200px">drop here</div><p id="src" draggable="true">drag me</p>');
    await clearPosted(page);
    const got = await page.evaluate(() => {
      const fire = (kind, dt, x, y) => {
        const ev = new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: dt });
        // A zoomed page reports fractional points; a made event keeps only whole ones.
        Object.defineProperties(ev, { clientX: { value: x }, clientY: { value: y } });
        document.getElementById("zone").dispatchEvent(ev);
        return ev.defaultPrevented;
      };
      const files = new DataTransfer();
      files.items.add(new File(["hello"], "a.txt", { type: "text/plain" }));
      const text = new DataTransfer();
      text.setData("text/plain", "words");
      const over = fire("dragover", files, 0, 0);
      const textOver = fire("dragover", text, 0, 0);
      const dropped = fire("drop", files, 10.6, 20.4);
      fire("drop", text, 1, 1);
      // A drag that starts in the page is the page's own.
      const src = document.getElementById("src");
      src.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: new DataTransfer() }));
      const ownOver = fire("dragover", files, 0, 0);
      fire("drop", files, 5, 5);
      src.dispatchEvent(new DragEvent("dragend", { bubbles: true }));
      return { over, textOver, dropped, ownOver };
    });
    assert.deepEqual(got, { over: true, textOver: false, dropped: true, ownOver: false });
    assert.deepEqual(await raw(page), ['{"t":"drop","x":11,"y":20}']);
  },

  async escape(browser) {
    const page = await open(browser, '<input id="field">');
    await clearPosted(page);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.deepEqual(await posted(page), [{ t: "escape" }]);
    // A page handler that takes the key keeps it from the host.
    await clearPosted(page);
    await page.evaluate(() => document.addEventListener("keydown", (e) => { if (e.key === "Escape") e.preventDefault(); }));
    await page.keyboard.press("Escape");
    await page.keyboard.press("a");
    await settle(page);
    assert.deepEqual(await posted(page), []);
  },

  // The host's title-bar script sets the custom properties, again on every event.
  async titleBar(browser) {
    const page = await open(browser, '<div id="bar" style="height: var(--qelo-titlebar-height)"></div>');
    const read = () => page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return [s.getPropertyValue("--qelo-titlebar-height"), s.getPropertyValue("--qelo-titlebar-inset-left"),
              s.getPropertyValue("--qelo-titlebar-inset-right"), document.getElementById("bar").offsetHeight];
    });
    await page.evaluate(setup.titleBarScript);
    assert.deepEqual(await read(), ["14px", "39px", "0px", 14]);
    await receive(page, { t: "event", n: "qelo:title-bar", p: { height: 30, left: 75.5, right: 10 } });
    assert.deepEqual(await read(), ["30px", "75.5px", "10px", 30]);
    assert.equal(await page.evaluate(() => document.adoptedStyleSheets.length), 1);
  },

  async lockedGlobals(browser) {
    const page = await open(browser, "");
    const got = await page.evaluate((script) => {
      const before = window.qelo;
      const tries = [];
      const attempt = (name, fn) => { try { fn(); tries.push(name + ":ok"); } catch (e) { tries.push(name + ":" + e.constructor.name); } };
      attempt("assign", () => { window.qelo = {}; });
      attempt("assignInner", () => { window.__qelo = {}; });
      attempt("delete", () => { if (!delete window.qelo) throw new TypeError(); });
      attempt("redefine", () => Object.defineProperty(window, "__qelo", { value: {} }));
      attempt("member", () => { "use strict"; qelo.call = () => 1; });
      attempt("control", () => { "use strict"; qelo.window.close = () => 1; });
      attempt("receive", () => { "use strict"; __qelo.receive = () => 1; });
      // A second injection into the same document changes nothing.
      (0, eval)(script);
      return {
        same: window.qelo === before,
        frozen: [Object.isFrozen(qelo), Object.isFrozen(qelo.window), Object.isFrozen(__qelo)],
        enumerable: [Object.keys(window).includes("qelo"), Object.keys(window).includes("__qelo")],
        values: [qelo.platform, qelo.windowId, qelo.version],
        keys: Object.keys(qelo).sort(),
        tries,
      };
    }, setup.script);
    assert.deepEqual(got.tries, ["assign:ok", "assignInner:ok", "delete:TypeError", "redefine:TypeError",
                                 "member:TypeError", "control:TypeError", "receive:TypeError"]);
    assert.equal(got.same, true);
    assert.deepEqual(got.frozen, [true, true, true]);
    assert.deepEqual(got.enumerable, [true, false]);
    assert.deepEqual(got.values, ["darwin", 7, "0.4.5"]);
    assert.deepEqual(got.keys, ["call", "channel", "on", "once", "platform", "version", "window", "windowId"]);
    assert.ok(!JSON.stringify(await page.evaluate(() => Object.values(qelo))).includes(setup.secret));
    // The second injection reported no second document.
    assert.equal((await posted(page)).filter((m) => m.t === "dom-ready").length, 1);
  },

  // Without the host's message handler the page gets nothing at all.
  async noHost(browser) {
    const page = await open(browser, "<p>plain page</p>", { host: false });
    const got = await page.evaluate(() => [typeof window.qelo, typeof window.__qelo]);
    assert.deepEqual(got, ["undefined", "undefined"]);
    assert.deepEqual(page.errors, []);
  },

  // "dom-ready" goes once, at the document's DOMContentLoaded. The host's
  // batches arrive as the text of a JSON array on the window's "qelo:batch"
  // event; a detail that is no such text is ignored.
  async domReady(browser) {
    const page = await open(browser, "<p>x</p>");
    assert.deepEqual(await posted(page), [{ t: "dom-ready" }]);
    const got = await page.evaluate(() => {
      const log = [];
      qelo.on("tick", (p) => log.push(p));
      const batch = (detail) => dispatchEvent(new CustomEvent("qelo:batch", { detail }));
      batch(JSON.stringify([{ t: "event", n: "tick", p: 1 }, { t: "event", n: "tick", p: 2 }]));
      batch([{ t: "event", n: "tick", p: "not a text" }]);
      batch("[{not json");
      batch(JSON.stringify({ t: "event", n: "tick", p: 3 }));
      return log;
    });
    assert.deepEqual(got, [1, 2, 3]);
  },
};

async function main() {
  const names = only ? [only] : Object.keys(cases);
  for (const n of names) if (!cases[n]) throw new Error("no case " + n);
  const browser = await chromium.launch({
    executablePath: setup.chromium,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    timeout: 60000,
  });
  let failed = 0;
  try {
    for (const n of names) {
      try {
        await cases[n](browser);
        console.log("ok " + n);
      } catch (e) {
        failed++;
        console.log("FAIL " + n + ": " + (e && e.stack || e));
      }
    }
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log("FAIL setup: " + (e && e.stack || e));
  process.exit(2);
});
