// The transport: carries call messages to the host, over the "ipc" scheme while
// the page can reach it and through the web view's message handler once it
// could not. The invoke key lives only in this closure.
(function () {
  "use strict";
  const key = @@KEY@@;
  const global = window[@@GLOBAL@@];
  const endpoint = @@ENDPOINT@@;
  const statusHeader = @@STATUS_HEADER@@;
  const hook = @@HOOK@@;

  // Taken at document start: what a page later puts in their place (a
  // polyfill, a request tracer) neither breaks the calls nor sees them.
  const nativeFetch = typeof window.fetch === "function" ? window.fetch.bind(window) : null;
  const stringify = JSON.stringify;
  const NativeHeaders = window.Headers;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers[@@HANDLER@@] : undefined;

  if (!Object.prototype.hasOwnProperty.call(window, "ipc")) {
    const post = function (text) {
      handler.postMessage(text);
    };
    Object.defineProperty(window, "ipc", {
      value: Object.freeze({ postMessage: Object.freeze(post) }),
      enumerable: false,
      writable: false,
      configurable: false,
    });
  }

  function replacer(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === "object" && typeof value[hook] === "function") return value[hook]();
    return value;
  }

  // Once the scheme has failed, the rest of this page's life goes by the
  // message handler: the failure would only repeat.
  let schemeBlocked = nativeFetch === null;

  function sendPosted(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: schemeBlocked });
    const posted = {
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload,
      options,
    };
    posted[@@KEY_FIELD@@] = key;
    window.ipc.postMessage(stringify(posted, replacer));
  }

  function sendScheme(message) {
    const payload = message.payload;
    let body;
    let type = "application/octet-stream";
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      body = payload;
    } else if (Array.isArray(payload)) {
      // An array given to fetch as it is would go as its text ("1,2,3"): send
      // its elements as the bytes they stand for.
      body = Uint8Array.from(payload);
    } else {
      body = stringify(payload, replacer);
      type = "application/json";
    }
    const headers = new NativeHeaders((message.options && message.options.headers) || {});
    headers.set("Content-Type", type);
    headers.set(@@CALLBACK_HEADER@@, String(message.callback));
    headers.set(@@ERROR_HEADER@@, String(message.error));
    headers.set(@@KEY_HEADER@@, key);

    nativeFetch(endpoint + encodeURIComponent(message.cmd), { method: "POST", body, headers }).then(
      (response) => {
        const id = response.headers.get(statusHeader) === "ok" ? message.callback : message.error;
        const type = (response.headers.get("Content-Type") || "").split(",")[0];
        const read =
          type === "application/json" ? response.json() : type === "text/plain" ? response.text() : response.arrayBuffer();
        // A reply that cannot be read fails this call only; the command has
        // already run, so it is not sent again.
        return read.then(
          (value) => global.runCallback(id, value),
          (e) => global.runCallback(message.error, String(e)),
        );
      },
      (e) => {
        console.warn(@@BLOCKED_WARNING@@, e);
        schemeBlocked = true;
        sendPosted(message);
      },
    );
  }

  function postMessage(message) {
    if (schemeBlocked) sendPosted(message);
    else sendScheme(message);
  }

  Object.defineProperty(global, "postMessage", {
    value: Object.freeze(postMessage),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
