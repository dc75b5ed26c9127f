// The functions pages call: addresses of custom schemes, callbacks and invoke.
(function () {
  "use strict";
  const global = window[@@GLOBAL@@];
  const os = @@OS@@;
  const define = (name, value) =>
    Object.defineProperty(global, name, { value, enumerable: true, writable: false, configurable: false });

  Object.defineProperty(global.plugins, "path", {
    value: Object.freeze({ sep: os === "windows" ? "\\" : "/", delimiter: os === "windows" ? ";" : ":" }),
    enumerable: true,
    writable: false,
    configurable: false,
  });

  const callbacks = new Map();

  function newId() {
    const word = new Uint32Array(1);
    do window.crypto.getRandomValues(word);
    while (callbacks.has(word[0]));
    return word[0];
  }

  function transformCallback(fn, once) {
    const id = newId();
    const run = typeof fn === "function" ? fn : () => {};
    callbacks.set(
      id,
      once
        ? (value) => {
            callbacks.delete(id);
            return run(value);
          }
        : run,
    );
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const fn = callbacks.get(id);
    if (fn) fn(value);
    else console.warn(@@UNKNOWN_CALLBACK@@ + id + @@UNKNOWN_CALLBACK_END@@);
  }

  function convertFileSrc(path, scheme = "asset") {
    return scheme + "://localhost/" + encodeURIComponent(path);
  }

  // Calls made before `ipc` exists wait here, in order, and go out together
  // once it does.
  const queue = [];
  let poll = null;

  function flush() {
    if (typeof global.ipc !== "function") return;
    clearInterval(poll);
    poll = null;
    while (queue.length > 0) queue.shift()();
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((failure) => {
        reject(failure);
        unregisterCallback(callback);
      }, true);
      const send = () => global.ipc({ cmd, callback, error, payload, options });
      if (typeof global.ipc === "function" && queue.length === 0) {
        send();
      } else {
        queue.push(send);
        if (poll === null) poll = setInterval(flush, 50);
      }
    });
  }

  define("convertFileSrc", convertFileSrc);
  define("transformCallback", transformCallback);
  define("unregisterCallback", unregisterCallback);
  define("runCallback", runCallback);
  define("callbacks", callbacks);
  define("invoke", invoke);
})();
