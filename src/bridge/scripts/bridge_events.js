// Event delivery: the host calls the delivery function with an event and the
// ids of this page's listeners for it.
(function () {
  "use strict";
  const global = window[@@GLOBAL@@];
  const listeners = {};
  const fixed = (value) => ({ value, enumerable: false, writable: false, configurable: false });

  function deliver(event, ids) {
    const byId = listeners[event && event.event] || {};
    for (const id of ids || []) {
      const listener = byId[id];
      if (listener) global.runCallback(listener.handlerId, Object.assign({}, event, { id }));
    }
  }

  function unregisterListener(event, id) {
    const byId = listeners[event];
    if (!byId || !byId[id]) return;
    global.unregisterCallback(byId[id].handlerId);
    delete byId[id];
  }

  Object.defineProperty(window, @@LISTENERS_OBJECT@@, fixed(listeners));
  Object.defineProperty(window, @@LISTENERS_FUNCTION@@, fixed(deliver));
  Object.defineProperty(window, @@EVENTS@@, fixed(Object.freeze({ unregisterListener })));
})();
