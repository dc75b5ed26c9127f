// The transport: carries call messages to the host, over the "ipc" scheme while
// the page can reach it and through the web view's message handler once it
// could not. The invoke key lives only in this closure, and no object a page
// script can reach ever holds it: page scripts share this world, and a getter
// or setter they put on a prototype runs whenever one of ours is consulted.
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
  const setHeader = Function.prototype.call.bind(NativeHeaders.prototype.set);
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const create = Object.create;
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const parse = JSON.parse;
  const NativePromise = Promise;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers[@@HANDLER@@] : undefined;
  // Bound now: a page that replaces the handler's method later sees no text.
  const nativePost = handler ? handler.postMessage.bind(handler) : null;
  // Where the handler lives in a world of its own, posted calls go to its
  // relay through the document, without the key, and come back the same way.
  const relayed = nativePost === null && typeof window.EventTarget === "function";
  const toRelay = relayed ? window.EventTarget.prototype.dispatchEvent.bind(document) : null;
  const NativeCustomEvent = window.CustomEvent;
  const listen = relayed ? window.EventTarget.prototype.addEventListener.bind(document) : null;

  // The posted message starts with the key's member, made here before any
  // page script has run, on an object that has no prototype to consult.
  const keyed = create(null);
  Object.defineProperty(keyed, @@KEY_FIELD@@, { value: key, enumerable: true });
  const keyMember = slice(stringify(keyed), 0, -1);

  // The relay's world may start after this one: calls wait until it says
  // it is there (an empty answer), which it does at its start and when asked.
  let relayReady = false;
  const waiting = [];
  function relay(text) {
    if (!relayReady) {
      waiting[waiting.length] = text;
      return;
    }
    toRelay(new NativeCustomEvent(@@REQUEST_EVENT@@, { detail: text }));
  }
  if (relayed) {
    listen(@@ANSWER_EVENT@@, (event) => {
      const text = event.detail;
      if (typeof text !== "string") return;
      if (text !== "") return answered(text);
      if (relayReady) return;
      relayReady = true;
      for (let i = 0; i < waiting.length; i++) relay(waiting[i]);
      waiting.length = 0;
    });
    toRelay(new NativeCustomEvent(@@REQUEST_EVENT@@, { detail: "" }));
  }

  function answered(json) {
    const answer = parse(json);
    global.runCallback(answer[0], answer.length > 2 ? new Uint8Array(answer[1]).buffer : answer[1]);
  }

  if (!Object.prototype.hasOwnProperty.call(window, "ipc")) {
    const post = function (text) {
      return nativePost ? nativePost(text) : relayed ? relay(String(text)) : undefined;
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
    // The page's own values go through its hooks here; the key is joined to
    // the finished text, which no page code sees.
    const text = stringify(posted, replacer);
    if (typeof text !== "string" || text[0] !== "{") return;
    if (!nativePost) {
      if (relayed) relay(text);
      return;
    }
    const pending = nativePost(keyMember + "," + slice(text, 1));
    // Where the engine's post returns nothing, the host answers with a script.
    if (!(pending instanceof NativePromise)) return;
    then(pending, answered, (e) => console.error(e && e.message !== undefined ? e.message : e));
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
    setHeader(headers, "Content-Type", type);
    setHeader(headers, @@CALLBACK_HEADER@@, String(message.callback));
    setHeader(headers, @@ERROR_HEADER@@, String(message.error));
    setHeader(headers, @@KEY_HEADER@@, key);
    // Without a prototype: fetch reads members this object lacks (signal,
    // mode, ...) through it, and a page's getter there would see the headers.
    const init = create(null);
    init.method = "POST";
    init.body = body;
    init.headers = headers;

    nativeFetch(endpoint + encodeURIComponent(message.cmd), init).then(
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
