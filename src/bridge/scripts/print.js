// window.print asks the host, which prints through the web view's own dialog.
(function () {
  "use strict";
  const invoke = window[@@GLOBAL@@].invoke;
  window.print = function print() {
    invoke("plugin:webview|print", {}).catch((e) => console.warn(@@PRINT_WARNING@@, e));
  };
})();
