// Runs the boot screen script as served, in a stand-in page with controllable
// fetch, timers and events. Used by boot_script_test.cpp.
//
//   node boot_harness.js SCRIPT language TAGS.json   -> prints [{lang, retry, status}, ...]
//   node boot_harness.js SCRIPT probe APP_URL        -> exits 0 after its checks pass
//   node boot_harness.js SCRIPT backoff APP_URL      -> exits 0 after its checks pass
"use strict";
const assert = require("assert");
const fs = require("fs");
const vm = require("vm");

const [scriptPath, mode, arg] = process.argv.slice(2);
const code = fs.readFileSync(scriptPath, "utf8");

function page(language, search) {
  const element = (hidden) => ({
    textContent: "",
    hidden,
    listeners: {},
    addEventListener(type, f) {
      this.listeners[type] = f;
    },
  });
  const estado = element(false);
  const boton = element(true);
  const root = { lang: "es" };
  const p = { estado, boton, root, fetches: [], timers: new Map(), replaced: [], windowListeners: {}, order: [], addresses: [] };
  let nextTimer = 1;
  const ctx = {
    document: {
      documentElement: root,
      getElementById: (id) => ({ estado, reintentar: boton })[id] || null,
    },
    navigator: language === null ? {} : { language },
    location: { replace: (url) => p.replaced.push(url), search: search || "", pathname: "/index.html" },
    history: { replaceState: (state, title, url) => p.addresses.push(url) },
    window: {
      addEventListener: (type, f) => {
        p.windowListeners[type] = f;
        p.order.push("window:" + type);
      },
    },
    setTimeout: (f, ms) => {
      const id = nextTimer++;
      p.timers.set(id, { f, ms });
      return id;
    },
    clearTimeout: (id) => p.timers.delete(id),
    AbortController,
    fetch: (url, options) =>
      new Promise((resolve, reject) => {
        p.fetches.push({ url, options, resolve, reject });
        options.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      }),
  };
  const addOnButton = boton.addEventListener.bind(boton);
  boton.addEventListener = (type, f) => {
    p.order.push("button:" + type);
    addOnButton(type, f);
  };
  vm.runInNewContext(code, ctx);
  return p;
}

const settle = () => new Promise((r) => setImmediate(r));

async function probe(appUrl) {
  const conectando = "Conectando con VARNO\u2026";
  const sinRed = "Sin conexión. VARNO se abre en cuanto tu equipo vuelva a tener internet.";
  const p = page("es-ES");

  // Triggers first (button, then online), then the first probe.
  assert.deepStrictEqual(p.order, ["button:click", "window:online"]);
  assert.strictEqual(p.fetches.length, 1);
  const first = p.fetches[0];
  assert.strictEqual(first.url, appUrl + "manifest.webmanifest");
  assert.strictEqual(first.options.method, "GET");
  assert.strictEqual(first.options.cache, "no-store");
  assert.strictEqual(first.options.mode, "no-cors");
  assert.strictEqual(p.estado.textContent, conectando);
  assert.strictEqual(p.boton.hidden, true);
  assert.deepStrictEqual([...p.timers.values()].map((t) => t.ms), [8000]);

  // While a probe is in flight, more triggers are dropped.
  p.windowListeners.online();
  p.boton.listeners.click();
  assert.strictEqual(p.fetches.length, 1);

  // A failed request shows the offline state at once and clears the timer; what
  // is left is the pause before probing again by itself.
  first.reject(new TypeError("Load failed"));
  await settle();
  assert.strictEqual(p.estado.textContent, sinRed);
  assert.strictEqual(p.boton.hidden, false);
  assert.deepStrictEqual([...p.timers.values()].map((t) => t.ms), [5000]);

  // A click starts a new probe at once, the pause dropped; a service that never
  // answers is given up at 8 s.
  p.boton.listeners.click();
  assert.strictEqual(p.fetches.length, 2);
  assert.strictEqual(p.boton.hidden, true);
  assert.strictEqual(p.estado.textContent, conectando);
  assert.deepStrictEqual([...p.timers.values()].map((t) => t.ms), [8000]);
  const [timer] = p.timers.values();
  timer.f();
  await settle();
  assert.strictEqual(p.estado.textContent, sinRed);
  assert.strictEqual(p.boton.hidden, false);

  // Back online: any response, an error status too, hands over to the app.
  p.windowListeners.online();
  assert.strictEqual(p.fetches.length, 3);
  p.fetches[2].resolve({ status: 503, type: "opaque" });
  await settle();
  assert.deepStrictEqual(p.replaced, [appUrl]);
  assert.strictEqual(p.timers.size, 0);
  assert.strictEqual(p.fetches.length, 3);
  assert.deepStrictEqual(p.addresses, [], "a plain start keeps its address");
}

// Runs the one pending timer, which must be a pause of `ms`.
function pauseOf(p, ms) {
  const pending = [...p.timers.entries()];
  assert.deepStrictEqual(pending.map(([, t]) => t.ms), [ms]);
  p.timers.delete(pending[0][0]);
  pending[0][1].f();
}

async function backoff(appUrl) {
  const sinRed = "Sin conexión. VARNO se abre en cuanto tu equipo vuelva a tener internet.";

  // Offline, it probes again by itself: 5 s, doubling, held at a minute.
  let p = page("es-ES");
  const pauses = [5000, 10000, 20000, 40000, 60000, 60000];
  for (const [i, ms] of pauses.entries()) {
    p.fetches[i].reject(new TypeError("Load failed"));
    await settle();
    assert.strictEqual(p.estado.textContent, sinRed);
    pauseOf(p, ms);
    assert.strictEqual(p.fetches.length, i + 2);
  }
  // The network coming back probes at once, and a failure then goes on doubling
  // from where it was.
  p.fetches[6].reject(new TypeError("Load failed"));
  await settle();
  p.windowListeners.online();
  assert.strictEqual(p.fetches.length, 8);
  assert.deepStrictEqual([...p.timers.values()].map((t) => t.ms), [8000]);
  p.fetches[7].resolve({ status: 200, type: "opaque" });
  await settle();
  assert.deepStrictEqual(p.replaced, [appUrl]);
  assert.strictEqual(p.timers.size, 0);

  // Back after failed hand-overs: the offline state, no probe until the pause
  // (2 s doubling per failure, at most a minute) is over, and the count taken
  // off the address so that a reload probes at once.
  const cases = [["?fallos=1", 2000], ["?fallos=2", 4000], ["?fallos=5", 32000], ["?fallos=6", 60000],
                 ["?fallos=30", 60000], ["?fallos=99999", 60000]];
  for (const [search, ms] of cases) {
    p = page("es-ES", search);
    assert.strictEqual(p.fetches.length, 0, search);
    assert.strictEqual(p.estado.textContent, sinRed, search);
    assert.strictEqual(p.boton.hidden, false, search);
    assert.deepStrictEqual(p.addresses, ["/index.html"], search);
    pauseOf(p, ms);
    assert.strictEqual(p.fetches.length, 1, search);
    p.fetches[0].resolve({ status: 200, type: "opaque" });
    await settle();
    assert.deepStrictEqual(p.replaced, [appUrl], search);
  }
  // The retry button does not wait for the pause.
  p = page("es-ES", "?fallos=3");
  p.boton.listeners.click();
  assert.strictEqual(p.fetches.length, 1);
  assert.deepStrictEqual([...p.timers.values()].map((t) => t.ms), [8000]);
  // Anything else in the address is a plain start.
  for (const search of ["?fallos=0", "?fallos=-2", "?fallos=x", "?otro=3"]) {
    p = page("es-ES", search);
    assert.strictEqual(p.fetches.length, 1, search);
  }
}

async function main() {
  if (mode === "language") {
    const tags = JSON.parse(fs.readFileSync(arg, "utf8"));
    const out = tags.map((tag) => {
      const p = page(tag);
      return { lang: p.root.lang, retry: p.boton.textContent, status: p.estado.textContent };
    });
    process.stdout.write(JSON.stringify(out));
  } else if (mode === "probe") {
    await probe(arg);
    process.stdout.write("ok");
  } else if (mode === "backoff") {
    await backoff(arg);
    process.stdout.write("ok");
  } else {
    throw new Error("unknown mode " + mode);
  }
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
