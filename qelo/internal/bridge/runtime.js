// The page half of the script bridge, run at document start in the main frame.
// The host wraps this text in a function whose parameter __QELO_CONFIG__ holds
// the window's platform, identifier, version and secret. Everything lives in
// this closure: page code reaches only the frozen window.qelo and window.__qelo.
"use strict";
if (!window.__qelo) {
  const config = __QELO_CONFIG__;
  // What posts to the host is taken now, before any page script runs: a
  // function that page script puts in its place later never sees a message,
  // and so never the secret that begins each one.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const listen = EventTarget.prototype.addEventListener;
  const Observer = window.MutationObserver;
  const observe = Observer && Observer.prototype.observe;
  // Whether a page transition is a restore from the cache is read as the
  // engine tells it, not through a getter page script put in its place.
  const transition = window.PageTransitionEvent &&
    Object.getOwnPropertyDescriptor(window.PageTransitionEvent.prototype, "persisted");
  const persisted = transition && transition.get;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const webview = window.chrome && window.chrome.webview;
  let post = null;
  let postWithFiles = null;
  if (handlers && handlers.qelo) {
    const handler = handlers.qelo;
    const postMessage = handler.postMessage;
    post = (text) => apply(postMessage, handler, [text]);
  } else if (webview) {
    const postMessage = webview.postMessage;
    post = (text) => apply(postMessage, webview, [text]);
    if (typeof webview.postMessageWithAdditionalObjects === "function") {
      const withFiles = webview.postMessageWithAdditionalObjects;
      postWithFiles = (text, files) => apply(withFiles, webview, [text, files]);
    }
  }
  if (post) install();

  function install() {
    // Replies and channel messages carrying another key were meant for an
    // earlier document of this window.
    const key = Math.random().toString(36).slice(2) + Date.now().toString(36);
    const pending = new Map();
    const listeners = new Map();
    const channels = new Map();
    const inner = new WeakMap();
    let lastCall = 0;
    let lastChannel = 0;
    let finding = null;
    let highlightSheet = null;
    let titleSheet = null;
    let titleStyle = null;
    let pageDrag = false;

    // The runtime's listeners on the window, each as its arguments to
    // addEventListener, so that they can be added again (below).
    const own = [];
    const onWindow = (type, fn, capture) => {
      own.push([type, fn, capture]);
      apply(listen, window, [type, fn, capture]);
    };

    const send = (message) => post(config.secret + stringify(message));
    const control = (kind) => {
      try {
        send({ t: kind });
      } catch (e) {}
    };
    // A failing page callback must not stop the delivery of the messages after it.
    const report = (e) => setTimeout(() => { throw e; }, 0);
    const guarded = (fn, value) => {
      try {
        fn(value);
      } catch (e) {
        report(e);
      }
    };

    class CallError extends Error {
      constructor(method, message) {
        super(message);
        this.name = "CallError";
        this.method = method;
      }
    }

    // ---- channels
    function makeChannel(handler) {
      const ch = {
        id: 0,
        handler: null,
        closed: false,
        queue: [],
        waiting: [],
        received: 0,
        onclose: null,
      };
      const ack = (seq) => {
        try {
          send({ t: "chan-ack", c: ch.id, k: key, n: seq });
        } catch (e) {}
      };
      const hand = (item) => {
        if (item.ask) ack(item.seq);
        return item.value;
      };
      ch.push = (value, ask) => {
        if (ch.closed) return;
        const seq = ++ch.received;
        if (ch.handler) {
          guarded(ch.handler, value);
        } else if (ch.waiting.length > 0) {
          ch.waiting.shift().resolve({ value, done: false });
        } else {
          ch.queue.push({ value, seq, ask });
          return;
        }
        if (ask) ack(seq);
      };
      ch.finish = () => {
        if (ch.id) channels.delete(ch.id);
        if (ch.queue.length === 0) {
          for (const w of ch.waiting.splice(0)) w.resolve({ value: undefined, done: true });
        }
        if (typeof ch.onclose === "function") guarded(ch.onclose);
      };
      ch.end = () => {
        if (ch.closed) return;
        ch.closed = true;
        ch.finish();
      };
      ch.close = () => {
        if (ch.closed) return;
        ch.closed = true;
        ch.queue.length = 0;
        if (ch.id) {
          try {
            send({ t: "chan-close", c: ch.id, k: key });
          } catch (e) {}
        }
        ch.finish();
      };
      ch.drain = () => {
        while (ch.handler && ch.queue.length > 0) {
          const item = ch.queue.shift();
          guarded(ch.handler, item.value);
          if (item.ask) ack(item.seq);
        }
      };
      const next = () => {
        if (ch.queue.length > 0) return Promise.resolve({ value: hand(ch.queue.shift()), done: false });
        if (ch.closed) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve) => ch.waiting.push({ resolve }));
      };
      const outer = Object.freeze({
        get onmessage() {
          return ch.handler;
        },
        set onmessage(fn) {
          ch.handler = fn;
          ch.drain();
        },
        get onclose() {
          return ch.onclose;
        },
        set onclose(fn) {
          ch.onclose = fn;
        },
        get closed() {
          return ch.closed;
        },
        close: () => ch.close(),
        toJSON: () => ch.id,
        [Symbol.asyncIterator]: () => ({
          next,
          return: () => {
            ch.close();
            return Promise.resolve({ value: undefined, done: true });
          },
        }),
      });
      inner.set(outer, ch);
      if (typeof handler === "function") outer.onmessage = handler;
      return outer;
    }

    // ---- calls
    function call(method, ...args) {
      const id = ++lastCall;
      return new Promise((resolve, reject) => {
        const claimed = [];
        for (const arg of args) {
          const ch = inner.get(arg);
          if (!ch) continue;
          if (ch.id || ch.closed) {
            for (const c of claimed) channels.delete(c.id);
            reject(new Error("qelo: a channel can be passed to one call, before it is closed"));
            return;
          }
          ch.id = ++lastChannel;
          channels.set(ch.id, ch);
          claimed.push(ch);
        }
        pending.set(id, { method, resolve, reject, channels: claimed });
        try {
          post(config.secret + '{"t":"call","id":' + id + ',"k":' + stringify(key) + ',"m":' + stringify(method) +
               ',"a":' + stringify(args) + "}");
        } catch (e) {
          pending.delete(id);
          for (const c of claimed) channels.delete(c.id);
          reject(e);
        }
      });
    }

    // ---- host messages
    function receiveOne(m) {
      if (!m || typeof m !== "object") return;
      if (m.t === "event") {
        const subs = listeners.get(m.n);
        if (!subs) return;
        for (const fn of Array.from(subs)) guarded(fn, m.p);
      } else if (m.t === "chan") {
        if (m.k !== key) return;
        const ch = channels.get(m.c);
        if (!ch) return;
        if (m.end === true) ch.end();
        else ch.push(m.p, m.a === 1);
      } else if (m.t === "reply") {
        if (m.k !== key) return;
        const p = pending.get(m.id);
        if (!p) return;
        pending.delete(m.id);
        for (const ch of p.channels) ch.end();
        if (m.ok === true) p.resolve(m.v);
        else p.reject(new CallError(p.method, m.e === undefined ? "unknown error" : m.e));
      }
    }
    function receive(messages) {
      const list = isArray(messages) ? messages : [messages];
      for (let i = 0; i < list.length; i++) receiveOne(list[i]);
    }
    // The host's batches arrive from the host's own script world, which
    // hands each only to the document it was made for, as the text of a
    // JSON array on an event of the window.
    onWindow("qelo:batch", (ev) => {
      const text = ev.detail;
      if (typeof text !== "string") return;
      let list;
      try {
        list = parse(text);
      } catch (e) {
        return;
      }
      receive(list);
    }, true);

    // ---- events
    function on(name, listener) {
      if (typeof listener !== "function") throw new TypeError("listener must be a function");
      const sub = (payload) => listener(payload);
      let subs = listeners.get(name);
      if (!subs) listeners.set(name, (subs = new Set()));
      subs.add(sub);
      return () => {
        const set = listeners.get(name);
        if (!set) return;
        set.delete(sub);
        if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
      };
    }
    function once(name, listener) {
      if (typeof listener !== "function") throw new TypeError("listener must be a function");
      const off = on(name, (payload) => {
        off();
        listener(payload);
      });
      return off;
    }

    // ---- find in page
    const skipped = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA"]);
    function matchRanges(text, matchCase) {
      const ranges = [];
      if (!text || !document.body) return ranges;
      const needle = matchCase ? text : text.toLowerCase();
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement;
        if (!parent || skipped.has(parent.tagName) || parent.getClientRects().length === 0) continue;
        const hay = matchCase ? node.data : node.data.toLowerCase();
        for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
          const r = document.createRange();
          r.setStart(node, at);
          r.setEnd(node, at + needle.length);
          ranges.push(r);
        }
      }
      return ranges;
    }
    const hasHighlights = () => typeof CSS !== "undefined" && CSS.highlights && typeof Highlight === "function";
    function mark() {
      const active = finding.ranges[finding.active];
      if (hasHighlights()) {
        if (!highlightSheet && "adoptedStyleSheets" in document) {
          highlightSheet = new CSSStyleSheet();
          highlightSheet.replaceSync("::highlight(qelo-find){background-color:#fdeb62;color:#000}" +
                                     "::highlight(qelo-find-active){background-color:#ff9632;color:#000}");
          document.adoptedStyleSheets = [...document.adoptedStyleSheets, highlightSheet];
        }
        CSS.highlights.set("qelo-find", new Highlight(...finding.ranges));
        CSS.highlights.set("qelo-find-active", new Highlight(active));
      } else {
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(active);
      }
      const el = active.startContainer.parentElement;
      if (el) el.scrollIntoView({ block: "center", inline: "nearest" });
    }
    function stopFind() {
      if (finding && !hasHighlights()) window.getSelection().removeAllRanges();
      finding = null;
      if (hasHighlights()) {
        CSS.highlights.delete("qelo-find");
        CSS.highlights.delete("qelo-find-active");
      }
    }
    function find(text, options) {
      const opts = options || {};
      const matchCase = Boolean(opts.matchCase);
      if (!(opts.next === true && finding && finding.text === text && finding.matchCase === matchCase)) {
        finding = { text, matchCase, ranges: matchRanges(text, matchCase), active: -1 };
      }
      const n = finding.ranges.length;
      if (n === 0) {
        stopFind();
        return { matches: 0, active: 0 };
      }
      const i = finding.active;
      if (i < 0) finding.active = opts.backward === true ? n - 1 : 0;
      else finding.active = opts.backward === true ? (i + n - 1) % n : (i + 1) % n;
      mark();
      return { matches: n, active: finding.active + 1 };
    }

    // ---- title bar
    function applyTitleBar(p) {
      const text = ":root{--qelo-titlebar-height:" + p.height + "px;--qelo-titlebar-inset-left:" + p.left +
                   "px;--qelo-titlebar-inset-right:" + p.right + "px}";
      if ("adoptedStyleSheets" in document) {
        if (!titleSheet) {
          titleSheet = new CSSStyleSheet();
          document.adoptedStyleSheets = [...document.adoptedStyleSheets, titleSheet];
        }
        titleSheet.replaceSync(text);
        return;
      }
      if (!titleStyle) titleStyle = document.createElement("style");
      titleStyle.textContent = text;
      const attach = () => {
        if (!titleStyle.isConnected) (document.head || document.documentElement).appendChild(titleStyle);
      };
      if (document.documentElement) attach();
      else document.addEventListener("DOMContentLoaded", attach, { once: true });
    }

    // ---- drag regions
    const interactive = 'input,textarea,select,button,a[href],summary,label,' +
                        '[contenteditable]:not([contenteditable="false"]),video[controls],audio[controls]';
    function regionOf(el) {
      const own = getComputedStyle(el).getPropertyValue("--app-region").trim();
      if (own) return own;
      if (typeof CSS === "undefined" || !CSS.supports || !CSS.supports("-webkit-app-region", "drag")) return "";
      for (let e = el; e; e = e.parentElement) {
        const v = getComputedStyle(e).getPropertyValue("-webkit-app-region").trim();
        if (v === "drag" || v === "no-drag") return v;
      }
      return "";
    }
    onWindow("mousedown", (ev) => {
      if (ev.button !== 0 || !(ev.target instanceof Element)) return;
      if (regionOf(ev.target) !== "drag" || ev.target.closest(interactive)) return;
      ev.preventDefault();
      control(ev.detail === 2 ? "dblclick" : "drag");
    }, true);

    // ---- file drops
    onWindow("dragstart", () => { pageDrag = true; }, true);
    onWindow("dragend", () => { pageDrag = false; }, true);
    const fromOutside = (ev) =>
      !pageDrag && ev.dataTransfer && Array.from(ev.dataTransfer.types || []).includes("Files");
    onWindow("drop", (ev) => {
      const files = ev.dataTransfer && ev.dataTransfer.files;
      if (pageDrag || !files || files.length === 0) return;
      const text = config.secret + stringify({ t: "drop", x: Math.round(ev.clientX), y: Math.round(ev.clientY) });
      try {
        if (postWithFiles) postWithFiles(text, Array.from(files));
        else post(text);
      } catch (e) {
        try {
          post(text);
        } catch (e2) {}
      }
    }, true);
    for (const kind of ["dragover", "drop"]) {
      onWindow(kind, (ev) => {
        if (fromOutside(ev) && !ev.defaultPrevented) ev.preventDefault();
      }, false);
    }

    // ---- Escape
    onWindow("keydown", (ev) => {
      if (ev.key !== "Escape" || ev.isComposing) return;
      setTimeout(() => {
        if (!ev.defaultPrevented) control("escape");
      }, 0);
    }, false);

    const windowCall = (name) => () => call("qelo:window." + name);
    const qelo = Object.freeze({
      call,
      channel: makeChannel,
      on,
      once,
      platform: config.platform,
      windowId: config.windowId,
      version: config.version,
      window: Object.freeze({
        minimize: windowCall("Minimize"),
        maximize: windowCall("Maximize"),
        unmaximize: windowCall("Unmaximize"),
        toggleMaximize: windowCall("ToggleMaximize"),
        isMaximized: windowCall("IsMaximized"),
        toggleFullScreen: windowCall("ToggleFullScreen"),
        close: windowCall("Close"),
        setTitle: (title) => call("qelo:window.SetTitle", title),
      }),
    });
    Object.defineProperty(window, "qelo", { value: qelo, enumerable: true, writable: false, configurable: false });
    Object.defineProperty(window, "__qelo", {
      value: Object.freeze({ receive, find, stopFind }),
      enumerable: false,
      writable: false,
      configurable: false,
    });

    on("qelo:title-bar", applyTitleBar);
    let readySent = false;
    const ready = () => {
      if (readySent) return;
      readySent = true;
      control("dom-ready");
    };
    if (document.readyState === "loading") {
      apply(listen, document, ["DOMContentLoaded", ready, { once: true }]);
    } else {
      ready();
    }

    // A document shown again from the back-forward cache is committed anew:
    // the host waits for it to be ready again, and it answered the calls
    // the document had pending to no one, as it left the document then.
    onWindow("pageshow", (ev) => {
      if (!ev.isTrusted || !persisted || !apply(persisted, ev, [])) return;
      for (const [id, p] of Array.from(pending)) {
        pending.delete(id);
        for (const ch of p.channels) ch.end();
        p.reject(new Error("qelo: the page was left before the call was answered"));
      }
      control("dom-ready");
    }, true);

    // document.open() erases every listener of the window and the document
    // while the window, and so this runtime, stays; it also takes the
    // document's children away, which an observer of them hears of (an
    // observer is no listener, and stays): the runtime then listens again.
    if (observe) {
      apply(observe, new Observer(() => {
        for (const args of own) apply(listen, window, args);
        if (!readySent) apply(listen, document, ["DOMContentLoaded", ready, { once: true }]);
      }), [document, { childList: true }]);
    }
  }
}
