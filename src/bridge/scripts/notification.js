// The page's Notification: routed through the bridge to the desktop's own
// notifications. The host never asks the user, so permission settles to
// "granted" shortly after load.
(function () {
  "use strict";
  const invoke = window[@@GLOBAL@@].invoke;
  let permission = "default";

  // The objects the desktop may still report on, by the id the host knows
  // them by; a closing or an error is the last report.
  const live = new Map();
  const kinds = ["click", "close", "show", "error"];

  function newId() {
    const word = new Uint32Array(1);
    do window.crypto.getRandomValues(word);
    while ((word[0] >>> 1) === 0 || live.has(word[0] >>> 1));
    return word[0] >>> 1;
  }

  const isInt32 = (v) => Number.isInteger(v) && v >= -2147483648 && v <= 2147483647;

  class Notification extends EventTarget {
    #id;
    #title;
    #options;
    #handlers = { click: null, close: null, show: null, error: null };

    constructor(title, options) {
      super();
      // The title travels inside the options, which the call then owns: the
      // caller's object is changed and frozen.
      const own = options !== null && typeof options === "object" && Object.isExtensible(options);
      const opts = own ? options : Object.assign({}, options);
      opts.title = title;
      Object.freeze(opts);
      this.#title = String(title);
      this.#options = opts;
      this.#id = isInt32(opts.id) ? opts.id : newId();
      for (const kind of kinds) {
        this.addEventListener(kind, (event) => {
          const handler = this.#handlers[kind];
          if (typeof handler === "function") handler.call(this, event);
        });
      }
      live.set(this.#id, this);
      invoke("plugin:notification|notify", { options: opts, id: this.#id }).catch(() => report(this.#id, "error"));
    }

    get [Symbol.toStringTag]() { return "Notification"; }
    get title() { return this.#title; }
    get body() { return typeof this.#options.body === "string" ? this.#options.body : ""; }
    get tag() { return typeof this.#options.tag === "string" ? this.#options.tag : ""; }
    get icon() { return typeof this.#options.icon === "string" ? this.#options.icon : ""; }
    get data() { return this.#options.data === undefined ? null : this.#options.data; }

    get onclick() { return this.#handlers.click; }
    set onclick(f) { this.#handlers.click = typeof f === "function" ? f : null; }
    get onclose() { return this.#handlers.close; }
    set onclose(f) { this.#handlers.close = typeof f === "function" ? f : null; }
    get onshow() { return this.#handlers.show; }
    set onshow(f) { this.#handlers.show = typeof f === "function" ? f : null; }
    get onerror() { return this.#handlers.error; }
    set onerror(f) { this.#handlers.error = typeof f === "function" ? f : null; }

    close() {
      if (!live.has(this.#id)) return;
      invoke("plugin:notification|remove_active", { notifications: [{ id: this.#id }] }).catch(() => {});
    }
  }

  // The host's report of what became of notification `id`.
  function report(id, kind) {
    const n = live.get(id);
    if (!n || !kinds.includes(kind)) return;
    if (kind === "close" || kind === "error") live.delete(id);
    n.dispatchEvent(new Event(kind));
  }
  Object.defineProperty(window, @@EVENTS@@, { value: report, enumerable: false, writable: false, configurable: false });

  Object.defineProperty(Notification, "requestPermission", {
    value: function requestPermission() {
      return invoke("plugin:notification|request_permission").then((answer) => {
        permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
        return answer;
      });
    },
    enumerable: true,
    writable: false,
    configurable: false,
  });

  Object.defineProperty(Notification, "permission", {
    get: () => permission,
    set: () => {
      throw new Error("Readonly property");
    },
    enumerable: true,
    configurable: false,
  });

  Object.defineProperty(window, "Notification", { value: Notification, enumerable: false, writable: true, configurable: true });

  if (permission === "default") {
    invoke("plugin:notification|is_permission_granted").then(
      (granted) => {
        permission = granted === true ? "granted" : granted === false ? "denied" : "default";
      },
      () => {},
    );
  }
})();
