// Runs the page scripts as the host renders them, in a stand-in page with a
// recorded fetch, message handler, console and timers. Used by scripts_test.cpp.
//
//   node page_harness.js DIR MODE   -> prints "ok" once MODE's checks pass
//
// DIR holds the rendered scripts (marker.js, transport.js, metadata.js,
// part0.js .. part3.js for the bridge, print.js, drag.js, notification.js) and
// key.txt with the invoke key they were rendered with.
"use strict";
const assert = require("assert");
const fs = require("fs");
const path = require("path");
const vm = require("vm");
const { webcrypto } = require("crypto");

const [dir, mode] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(dir, name), "utf8");
const key = read("key.txt");
const G = "__VARNO_PUENTE__";
const EVENTS = "__VARNO_AVISOS__";  // the notification script's report function

function page({ fetchWorks = true } = {}) {
  const p = { fetches: [], posted: [], warnings: [], errors: [], intervals: new Map(), listeners: {} };
  let nextTimer = 1;
  const sandbox = {
    console: {
      warn: (...a) => p.warnings.push(a.map(String).join(" ")),
      error: (...a) => p.errors.push(a.map(String).join(" ")),
      log: () => {},
    },
    crypto: webcrypto,
    EventTarget,
    Event,
    Headers,
    Response,
    setInterval: (f, ms) => {
      const id = nextTimer++;
      p.intervals.set(id, { f, ms });
      return id;
    },
    clearInterval: (id) => p.intervals.delete(id),
    document: { addEventListener: (type, f) => (p.listeners[type] = f) },
    webkit: { messageHandlers: { ipc: { postMessage: (text) => p.posted.push(text) } } },
  };
  if (fetchWorks !== null) {
    sandbox.fetch = (url, init) =>
      new Promise((resolve, reject) => {
        p.fetches.push({ url, init, resolve, reject });
        if (!fetchWorks) reject(new TypeError("Load failed"));
      });
  }
  sandbox.window = sandbox;
  p.window = vm.createContext(sandbox);
  p.run = (code) => vm.runInContext(code, p.window);
  p.load = (...names) => names.forEach((n) => p.run(read(n)));
  p.global = () => p.window[G];
  p.tick = () => [...p.intervals.values()].forEach((t) => t.f());
  return p;
}

const ALL = ["marker.js", "transport.js", "metadata.js", "part0.js", "part1.js", "part2.js", "part3.js"];
const settle = () => new Promise((r) => setImmediate(r));

function answer(f, status, type, body) {
  const headers = { "Content-Type": type, "Access-Control-Allow-Origin": "*" };
  if (status) headers["Varno-Response"] = status;
  f.resolve(new Response(body, { status: 200, headers }));
}

function header(f, name) {
  return new Headers(f.init.headers).get(name);
}

// The bytes fetch would send for the body it was given.
function bodyBytes(f) {
  const b = f.init.body;
  if (typeof b === "string") return Buffer.from(b);
  if (ArrayBuffer.isView(b)) return Buffer.from(b.buffer, b.byteOffset, b.byteLength);
  if (Object.prototype.toString.call(b) === "[object ArrayBuffer]") return Buffer.from(b);
  return Buffer.from(String(b));  // any other object goes as its text
}

// The scripts' globals, callbacks and event delivery.
async function globals() {
  const p = page();
  p.load(...ALL);
  const w = p.window;
  assert.strictEqual(w.__VARNO_ESCRITORIO__, true);
  p.run("window.__VARNO_ESCRITORIO__ = false; window.__VARNO_PUENTE__ = {};");
  assert.strictEqual(w.__VARNO_ESCRITORIO__, true);
  const g = p.global();
  for (const member of ["plugins", "metadata", "convertFileSrc", "transformCallback", "unregisterCallback",
                        "runCallback", "callbacks", "invoke", "ipc", "postMessage", "patron"]) {
    const d = Object.getOwnPropertyDescriptor(g, member);
    assert.ok(d, member);
    assert.strictEqual(d.writable, false, member);
  }
  assert.strictEqual(g.patron.pattern, "brownfield");
  assert.ok(Object.isFrozen(g.patron) && Object.isFrozen(g.ipc));
  assert.deepStrictEqual(JSON.parse(JSON.stringify(g.metadata)),
                         { currentWindow: { label: "principal" }, currentWebview: { label: "vista \"1\"" } });
  assert.deepStrictEqual({ ...g.plugins.path }, { sep: "/", delimiter: ":" });
  assert.strictEqual(g.convertFileSrc("/tmp/a b#c.png"), "asset://localhost/%2Ftmp%2Fa%20b%23c.png");
  assert.strictEqual(g.convertFileSrc("x", "icono"), "icono://localhost/x");
  assert.ok(Object.isFrozen(w.ipc) && typeof w.ipc.postMessage === "function");
  w.ipc.postMessage("texto");
  assert.deepStrictEqual(p.posted, ["texto"]);

  // One-shot callbacks go after their first run; others stay.
  const seen = [];
  const once = g.transformCallback((v) => seen.push(["once", v]), true);
  const kept = g.transformCallback((v) => seen.push(["kept", v]), false);
  assert.ok(Number.isInteger(once) && once >= 0 && once <= 0xffffffff && once !== kept);
  g.runCallback(once, 1);
  g.runCallback(once, 2);
  g.runCallback(kept, 3);
  g.runCallback(kept, 4);
  assert.deepStrictEqual(seen, [["once", 1], ["kept", 3], ["kept", 4]]);
  assert.ok(!g.callbacks.has(once) && g.callbacks.has(kept));
  g.unregisterCallback(kept);
  assert.ok(!g.callbacks.has(kept));
  assert.strictEqual(p.warnings.length, 1);
  assert.ok(p.warnings[0].startsWith("[VARNO] Unknown callback id " + once), p.warnings[0]);

  // Event delivery runs each listed listener with the data and its own id.
  const got = [];
  const handlerId = g.transformCallback((e) => got.push(e), false);
  w.__internal_unstable_listeners_object_id__["cambio"] = { 5: { handlerId } };
  w.__internal_unstable_listeners_function_id__({ event: "cambio", payload: { a: 1 } }, [5, 6]);
  assert.deepStrictEqual(JSON.parse(JSON.stringify(got)), [{ event: "cambio", payload: { a: 1 }, id: 5 }]);
  w.__VARNO_EVENTOS__.unregisterListener("cambio", 5);
  assert.ok(!g.callbacks.has(handlerId));
  w.__internal_unstable_listeners_function_id__({ event: "cambio", payload: {} }, [5]);
  assert.strictEqual(got.length, 1);

  // The key is in no property of the page.
  const seenObjects = new Set();
  const search = (o, depth) => {
    if (o === null || (typeof o !== "object" && typeof o !== "function") || seenObjects.has(o) || depth > 4) return;
    seenObjects.add(o);
    for (const k of Reflect.ownKeys(o)) {
      let v;
      try {
        v = o[k];
      } catch {
        continue;
      }
      assert.notStrictEqual(v, key, "key under " + String(k));
      if (typeof v === "string") assert.ok(!v.includes(key), String(k));
      search(v, depth + 1);
    }
  };
  search(w, 0);
}

// Calls made before `ipc` exists wait, then go out in order.
async function queue() {
  const p = page();
  p.load("marker.js", "transport.js", "metadata.js", "part0.js", "part2.js", "part3.js");
  const g = p.global();
  const results = [];
  const calls = ["uno", "dos", "tres"].map((c) => g.invoke(c, { n: c }).then((v) => results.push(v)));
  assert.strictEqual(p.fetches.length, 0);
  assert.deepStrictEqual([...p.intervals.values()].map((t) => t.ms), [50]);
  p.tick();
  assert.strictEqual(p.fetches.length, 0);
  p.load("part1.js");
  // a call made now keeps its place behind the queued ones
  calls.push(g.invoke("cuatro").then((v) => results.push(v)));
  assert.strictEqual(p.fetches.length, 0);
  p.tick();
  assert.deepStrictEqual(p.fetches.map((f) => f.url), ["uno", "dos", "tres", "cuatro"].map((c) => "ipc://localhost/" + c));
  assert.strictEqual(p.intervals.size, 0);
  p.fetches.forEach((f, i) => answer(f, "ok", "application/json", JSON.stringify(i)));
  await Promise.all(calls);
  assert.deepStrictEqual(results, [0, 1, 2, 3]);
  // both callbacks of every call are gone
  assert.strictEqual(g.callbacks.size, 0);
}

// What goes into a request, and how replies are read.
async function bodies() {
  const p = page();
  p.load(...ALL);
  const g = p.global();
  p.run(`
    window.cases = [
      new Uint8Array([1, 2, 255]).buffer,
      new Uint8Array([4, 5]),
      new Uint16Array([0x0102]),
      [7, 8, 9],
      { m: new Map([["a", 1], ["b", new Uint8Array([3])]]), buf: new ArrayBuffer(2), list: [new Map([["x", true]])] },
      { __varnoSerializar() { return { reemplazo: 1 }; }, ignorado: 2 },
      { nested: { __varnoSerializar: () => "texto" } },
    ];`);
  const promises = p.window.cases.map((c, i) =>
    g.invoke("plugin:notification|notify", c, i === 0 ? { headers: { "X-Extra": "1", "Varno-Invoke-Key": "otra" } } : undefined));
  assert.strictEqual(p.fetches.length, 7);
  const want = [
    ["application/octet-stream", Buffer.from([1, 2, 255])],
    ["application/octet-stream", Buffer.from([4, 5])],
    ["application/octet-stream", Buffer.from(new Uint16Array([0x0102]).buffer)],
    ["application/octet-stream", Buffer.from([7, 8, 9])],
    ["application/json", Buffer.from(JSON.stringify({ m: { a: 1, b: [3] }, buf: [0, 0], list: [{ x: true }] }))],
    ["application/json", Buffer.from(JSON.stringify({ reemplazo: 1 }))],
    ["application/json", Buffer.from(JSON.stringify({ nested: "texto" }))],
  ];
  p.fetches.forEach((f, i) => {
    assert.strictEqual(f.url, "ipc://localhost/plugin%3Anotification%7Cnotify");
    assert.strictEqual(f.init.method, "POST");
    assert.strictEqual(header(f, "Content-Type"), want[i][0], "case " + i);
    assert.ok(bodyBytes(f).equals(want[i][1]), "case " + i + ": " + bodyBytes(f).toString("hex"));
    assert.strictEqual(header(f, "Varno-Invoke-Key"), key, "case " + i);
    assert.match(header(f, "Varno-Callback"), /^\d+$/);
    assert.match(header(f, "Varno-Error"), /^\d+$/);
    assert.notStrictEqual(header(f, "Varno-Callback"), header(f, "Varno-Error"));
  });
  assert.strictEqual(header(p.fetches[0], "X-Extra"), "1");

  // Replies: the status header picks the callback, the content type the reading.
  answer(p.fetches[0], "ok", "application/json", '{"a":[1]}');
  answer(p.fetches[1], "error", "application/json", '"Command x not allowed by ACL"');
  answer(p.fetches[2], null, "text/plain", "missing Origin header");
  answer(p.fetches[3], "ok", "application/octet-stream", new Uint8Array([9, 8]));
  answer(p.fetches[4], "ok", "text/plain", "hola");
  answer(p.fetches[5], "ok", "application/json", "{roto");
  answer(p.fetches[6], "ok", "application/json,text/plain", "true");
  const outcomes = await Promise.allSettled(promises);
  const shown = outcomes.map((o) =>
    o.status === "fulfilled"
      ? ["ok", o.value instanceof ArrayBuffer ? [...new Uint8Array(o.value)] : o.value]
      : ["error", o.reason]);
  assert.deepStrictEqual(shown.slice(0, 5), [
    ["ok", { a: [1] }],
    ["error", "Command x not allowed by ACL"],
    ["error", "missing Origin header"],
    ["ok", [9, 8]],
    ["ok", "hola"],
  ]);
  // an unreadable reply fails that call only and is not sent again
  assert.strictEqual(shown[5][0], "error");
  assert.ok(String(shown[5][1]).includes("SyntaxError"), shown[5][1]);
  assert.deepStrictEqual(shown[6], ["ok", true]);
  assert.strictEqual(p.fetches.length, 7);
  assert.strictEqual(p.posted.length, 0);
}

// The first failed fetch moves this page to the message handler for good.
async function fallback() {
  const p = page({ fetchWorks: false });
  p.load(...ALL);
  const g = p.global();
  const first = g.invoke("plugin:notification|notify", p.run('({ options: { m: new Map([["k", 1]]) } })'), { headers: { a: "b" } });
  await settle();
  assert.strictEqual(p.fetches.length, 1);
  assert.strictEqual(p.warnings.length, 1);
  assert.ok(p.warnings[0].startsWith("[VARNO] "), p.warnings[0]);
  assert.strictEqual(p.posted.length, 1);
  const m = JSON.parse(p.posted[0]);
  assert.deepStrictEqual(Object.keys(m).sort(), ["__varnoClave", "callback", "cmd", "error", "options", "payload"]);
  assert.strictEqual(m.cmd, "plugin:notification|notify");
  assert.strictEqual(m.__varnoClave, key);
  assert.deepStrictEqual(m.payload, { options: { m: { k: 1 } } });
  assert.deepStrictEqual(m.options, { headers: { a: "b" }, customProtocolIpcBlocked: true });
  assert.strictEqual(String(m.callback), header(p.fetches[0], "Varno-Callback"));

  const later = g.invoke("plugin:notification|is_permission_granted", p.run("new Uint8Array([1, 2])"));
  assert.strictEqual(p.fetches.length, 1);
  assert.strictEqual(p.posted.length, 2);
  const m2 = JSON.parse(p.posted[1]);
  assert.deepStrictEqual(m2.payload, [1, 2]);
  assert.strictEqual(p.warnings.length, 1);

  // The host answers by evaluating runCallback with the ids it was given.
  p.run(`window["${G}"].runCallback(${m.callback}, null);`);
  p.run(`window["${G}"].runCallback(${m2.error}, "Command x not allowed by ACL");`);
  assert.strictEqual(await first, null);
  await assert.rejects(later, (e) => e === "Command x not allowed by ACL");
}

// A page without fetch at all uses the message handler from the start.
async function nofetch() {
  const p = page({ fetchWorks: null });
  p.load(...ALL);
  p.global().invoke("hola", {});
  assert.strictEqual(p.posted.length, 1);
  assert.strictEqual(JSON.parse(p.posted[0]).options.customProtocolIpcBlocked, true);
}

// The page's Notification, with a host that answers like this program's.
async function notification() {
  const p = page();
  const answers = {
    "plugin:notification|is_permission_granted": ["ok", "true"],
    "plugin:notification|request_permission": ["ok", '"granted"'],
    "plugin:notification|notify": ["ok", "null"],
  };
  const host = () => {
    for (const f of p.fetches.splice(0)) {
      const cmd = decodeURIComponent(f.url.slice("ipc://localhost/".length));
      (p.handled = p.handled || []).push([cmd, JSON.parse(f.init.body)]);
      const [status, body] = answers[cmd] || ["error", JSON.stringify("Command " + cmd + " not allowed by ACL")];
      answer(f, status, "application/json", body);
    }
  };
  p.load(...ALL, "notification.js");
  const N = p.window.Notification;
  assert.strictEqual(N.permission, "default");
  assert.throws(() => p.run('"use strict"; Notification.permission = "denied";'), (e) => e.message === "Readonly property");
  assert.throws(() => p.run('Notification.permission = "denied";'), (e) => e.message === "Readonly property");
  assert.ok(Object.keys(N).includes("permission"));
  host();
  await settle();
  await settle();
  assert.strictEqual(N.permission, "granted");
  assert.deepStrictEqual(p.handled[0], ["plugin:notification|is_permission_granted", {}]);

  p.run('window.opts = { body: "Mundo", tag: "t", data: { chat: 7 } }; window.n = new Notification("Hola", window.opts);' +
        'window.solo = new Notification("Solo", { id: 41 });');
  assert.strictEqual(p.window.opts.title, "Hola");
  assert.ok(Object.isFrozen(p.window.opts));
  host();
  const [, first] = p.handled[1];
  assert.ok(Number.isInteger(first.id) && first.id > 0, "the object's own id travels beside the options");
  assert.deepStrictEqual(p.handled.slice(1), [
    ["plugin:notification|notify", { options: { body: "Mundo", tag: "t", data: { chat: 7 }, title: "Hola" }, id: first.id }],
    ["plugin:notification|notify", { options: { id: 41, title: "Solo" }, id: 41 }],
  ]);
  // The web interface's members, read-only; the events the host reports.
  const n = p.window.n;
  assert.ok(n instanceof p.window.EventTarget);
  assert.strictEqual(JSON.stringify([n.title, n.body, n.tag, n.icon, n.data]), JSON.stringify(["Hola", "Mundo", "t", "", { chat: 7 }]));
  assert.throws(() => p.run('"use strict"; n.title = "x";'), (e) => e.name === "TypeError");
  assert.strictEqual(String(n), "[object Notification]");
  const seen = [];
  n.onclick = (e) => seen.push("onclick " + e.type);
  n.addEventListener("click", () => seen.push("listener"));
  n.onshow = () => seen.push("show");
  n.onclose = () => seen.push("close");
  const report = p.window[EVENTS];
  report(first.id, "show");
  report(first.id, "click");
  report(first.id, "nonsense");
  report(first.id, "close");
  report(first.id, "click");  // gone: nothing more
  assert.deepStrictEqual(seen, ["show", "onclick click", "listener", "close"]);
  // close() asks the host to close it on the desktop, until it has gone.
  p.window.solo.close();
  host();
  assert.deepStrictEqual(p.handled[3], ["plugin:notification|remove_active", { notifications: [{ id: 41 }] }]);
  n.close();
  host();
  assert.strictEqual(p.handled.length, 4, "a closed one asks nothing");
  // options already frozen by the page: the call still goes out
  p.run('new Notification("Otra", Object.freeze({ body: "x" }));');
  host();
  assert.deepStrictEqual(p.handled[4][1].options, { body: "x", title: "Otra" });

  // requestPermission resolves with the answer unchanged; a prompt answer reads "default".
  const granted = N.requestPermission();
  host();
  assert.strictEqual(await granted, "granted");
  assert.strictEqual(N.permission, "granted");
  answers["plugin:notification|request_permission"] = ["ok", '"prompt"'];
  const prompt = N.requestPermission();
  host();
  assert.strictEqual(await prompt, "prompt");
  assert.strictEqual(N.permission, "default");

  // A refused page: the constructor swallows the refusal (an error event
  // tells the object), requestPermission rejects.
  answers["plugin:notification|notify"] = ["error", '"Command plugin:notification|notify not allowed by ACL"'];
  answers["plugin:notification|request_permission"] = ["error", '"Command plugin:notification|request_permission not allowed by ACL"'];
  p.run('window.nada = new Notification("Nada"); window.nada.onerror = () => { window.failed = true; };');
  const refused = N.requestPermission();
  host();
  await assert.rejects(refused, (e) => e === "Command plugin:notification|request_permission not allowed by ACL");
  await settle();
  assert.strictEqual(p.window.failed, true);
}

// The load-time check on a page whose host refuses or answers null.
async function notificationUnsettled() {
  for (const [status, body, want] of [["ok", "null", "default"], ["ok", "false", "denied"], ["error", '"no"', "default"]]) {
    const p = page();
    p.load(...ALL, "notification.js");
    answer(p.fetches[0], status, "application/json", body);
    await settle();
    await settle();
    assert.strictEqual(p.window.Notification.permission, want, body);
  }
}

// Drag regions call their commands.
async function shell() {
  const p = page();
  p.load(...ALL, "drag.js");
  const el = (marked) => ({ hasAttribute: (a) => marked && a === "data-varno-arrastre" });
  let prevented = 0;
  const press = (target, button, detail) =>
    p.listeners.mousedown({ target, button, detail, preventDefault: () => prevented++ });
  press(el(true), 0, 1);
  press(el(true), 0, 2);
  press(el(false), 0, 1);
  press(el(true), 2, 1);
  assert.deepStrictEqual(p.fetches.map((f) => decodeURIComponent(f.url.slice(16))), [
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
  ]);
  assert.strictEqual(prevented, 2);
}

// window.print: the page hears beforeprint, the dialog runs in the engine's
// call, then afterprint; the engine's own events, drawn pages or not, are
// held back, and reach the page when it prints without the page asking.
async function print() {
  const cases = [
    // what the engine's print does in the call, what it sends after the call
    ["cancelled", [], []],
    ["printed", ["beforeprint"], ["afterprint"]],
    ["printed, afterprint in the call", ["beforeprint", "afterprint"], []],
  ];
  for (const [name, during, after] of cases) {
    const p = page();
    const listeners = [];
    const fire = (type, isTrusted) => {
      let stopped = false;
      const e = { type, isTrusted, stopImmediatePropagation: () => (stopped = true) };
      for (const l of listeners.filter((l) => l.type === type)) if (!stopped) l.f(e);
    };
    const heard = [];
    p.window.addEventListener = (type, f) => listeners.push({ type, f });
    p.window.dispatchEvent = (e) => fire(e.type, false);
    p.window.print = () => {
      heard.push("dialog");
      during.forEach((type) => fire(type, true));
    };
    p.load("print.js");
    let again = true;
    for (const type of ["beforeprint", "afterprint"]) {
      p.window.addEventListener(type, (e) => {
        heard.push(e.isTrusted ? "engine " + type : type);
        if (again) p.window.print();  // the same print, not another
      });
    }
    p.window.print();
    heard.push("returned");
    after.forEach((type) => fire(type, true));
    assert.deepStrictEqual(heard, ["beforeprint", "dialog", "afterprint", "returned"], name);
    // A print the page did not ask for (the host's), as the engine tells it.
    again = false;
    heard.length = 0;
    fire("beforeprint", true);
    fire("afterprint", true);
    assert.deepStrictEqual(heard, ["engine beforeprint", "engine afterprint"], name);
  }
}

// Where the engine's post returns a promise, the host settles it: the answer's
// [identifier, value] text, bytes marked as such, a refusal on the console.
async function reply() {
  const p = page({ fetchWorks: null });
  const settles = [];
  p.window.webkit.messageHandlers.ipc.postMessage = p.run(
    "(post) => (text) => new Promise((resolve, reject) => post(text, resolve, reject))")((text, resolve, reject) => {
    p.posted.push(text);
    settles.push({ resolve, reject });
  });
  p.load(...ALL);
  const g = p.global();
  const calls = [g.invoke("a"), g.invoke("b"), g.invoke("c")];
  const [m1, m2] = p.posted.map((t) => JSON.parse(t));
  settles[0].resolve(JSON.stringify([m1.callback, { hola: 1 }]));
  settles[1].resolve(JSON.stringify([m2.error, "Command b not allowed by ACL"]));
  settles[2].reject(new Error("VARNO posted call: not an object"));
  assert.strictEqual(JSON.stringify(await calls[0]), '{"hola":1}');
  await assert.rejects(calls[1], (e) => e === "Command b not allowed by ACL");
  await settle();
  assert.deepStrictEqual(p.errors, ["VARNO posted call: not an object"]);
  const bytes = g.invoke("d");
  settles[3].resolve(JSON.stringify([JSON.parse(p.posted[3]).callback, [1, 2], 1]));
  assert.deepStrictEqual([...new Uint8Array(await bytes)], [1, 2]);
}

// Page scripts beside the bridge's, with hooks on every object the transport
// might consult: none of them ever sees the key, and the calls still go.
async function hostile() {
  for (const fetchWorks of [true, false]) {
    const p = page({ fetchWorks });
    p.load(...ALL);
    const seen = [];
    p.window.seen = (how, v) => seen.push([how, String(v)]);
    p.run(`
      Object.defineProperty(Object.prototype, "__varnoClave", { configurable: true, set(v) { seen("setter", v); } });
      Object.defineProperty(Object.prototype, "signal", { configurable: true, get() {
        if (this.headers) seen("init", JSON.stringify([...this.headers])); return undefined; } });
      Object.defineProperty(Object.prototype, "__varnoSerializar", { configurable: true, get() {
        for (const k of Object.getOwnPropertyNames(this)) seen("hook", k + "=" + JSON.stringify(this[k]));
        return undefined; } });
      const set = Headers.prototype.set;
      Headers.prototype.set = function (n, v) { seen("headers", v); return set.call(this, n, v); };
      webkit.messageHandlers.ipc.postMessage = (t) => seen("handler", t);
      Map = function () {}; Uint8Array = function () {}; JSON.stringify = () => "{}";
      String.prototype.slice = function () { seen("slice", this); return ""; };
    `);
    const call = p.global().invoke("plugin:notification|notify", { a: 1 });
    await settle();
    try {
      assert.ok(!seen.some(([, v]) => v.includes(key)), JSON.stringify(seen));
      if (fetchWorks) {
        assert.strictEqual(header(p.fetches[0], "Varno-Invoke-Key"), key);
        answer(p.fetches[0], "ok", "application/json", "true");
        assert.strictEqual(await call, true);
      } else {
        assert.strictEqual(p.posted.length, 1);
        const m = JSON.parse(p.posted[0]);
        assert.strictEqual(m.__varnoClave, key);
        assert.deepStrictEqual(m.payload, { a: 1 });
      }
    } finally {
      p.run(`delete Object.prototype.__varnoClave; delete Object.prototype.signal;
             delete Object.prototype.__varnoSerializar;`);
    }
  }
}

const modes = { globals, queue, bodies, fallback, nofetch, notification, notificationUnsettled, shell, print, reply, hostile };

process.on("unhandledRejection", (e) => {
  process.stderr.write("unhandled rejection: " + String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});

(async () => {
  if (!modes[mode]) throw new Error("unknown mode " + mode);
  await modes[mode]();
  await settle();
  process.stdout.write("ok");
})().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
