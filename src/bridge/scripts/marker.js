// Runs first in every page: marks the page as shown by the desktop shell and
// makes sure the bridge global exists for the scripts after this one.
(function () {
  "use strict";
  Object.defineProperty(window, @@MARKER@@, { value: true, enumerable: false, writable: false, configurable: false });
  if (!Object.prototype.hasOwnProperty.call(window, @@GLOBAL@@)) {
    const global = {};
    Object.defineProperty(global, "plugins", { value: {}, enumerable: true, writable: false, configurable: false });
    Object.defineProperty(window, @@GLOBAL@@, { value: global, enumerable: false, writable: false, configurable: false });
  }
})();
