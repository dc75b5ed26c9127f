// Tells the page which window and web view it is in.
(function () {
  "use strict";
  const metadata = {
    currentWindow: Object.freeze({ label: @@WINDOW@@ }),
    currentWebview: Object.freeze({ label: @@WEBVIEW@@ }),
  };
  Object.defineProperty(window[@@GLOBAL@@], "metadata", {
    value: Object.freeze(metadata),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
