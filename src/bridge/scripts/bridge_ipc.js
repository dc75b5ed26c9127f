// `ipc`: hands a call message to the transport.
(function () {
  "use strict";
  const global = window[@@GLOBAL@@];
  Object.defineProperty(global, "ipc", {
    value: Object.freeze(function ipc(message) {
      global.postMessage(message);
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
