// The page's Notification: routed through the bridge to the desktop's own
// notifications. The host never asks the user, so permission settles to
// "granted" shortly after load.
(function () {
  "use strict";
  const invoke = window[@@GLOBAL@@].invoke;
  let permission = "default";

  function Notification(title, options) {
    // The title travels inside the options, which the call then owns: the
    // caller's object is changed and frozen, as pages of the web interface
    // expect nothing back from it.
    const own = options !== null && typeof options === "object" && Object.isExtensible(options);
    const opts = own ? options : Object.assign({}, options);
    opts.title = title;
    Object.freeze(opts);
    invoke("plugin:notification|notify", { options: opts }).catch(() => {});
  }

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
