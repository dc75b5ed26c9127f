// window.print as in a browser: beforeprint, the print dialog, afterprint, and
// the call returns once the dialog is closed. The engine's own print request
// makes the call wait for the dialog; the engine itself tells the page only
// around the drawing of the pages, after the dialog and not at all when the
// user cancels, so its own events are held back and the page hears each once.
(function () {
  "use strict";
  const enginePrint = window.print;
  // The engine puts a frame's print off while any load of it is in flight (an
  // answer still streaming in, an image) and returns at once, printing later
  // or never; a blank frame of the page's, with nothing to load, asks instead.
  // What is printed is the whole page either way.
  const askEngine = () => {
    const root = document.body || document.documentElement;
    if (!root) return enginePrint.call(window);
    const frame = document.createElement("iframe");
    frame.hidden = true;
    frame.style.display = "none";
    root.appendChild(frame);
    try {
      return enginePrint.call(frame.contentWindow || window);
    } finally {
      frame.remove();
    }
  };
  let printing = false;
  let engineAfterDue = false;  // the engine's afterprint comes once the call is over
  const hold = (e) => {
    if (!e.isTrusted) return;
    if (printing) {
      if (e.type === "beforeprint") engineAfterDue = true;
      else engineAfterDue = false;
    } else if (e.type === "afterprint" && engineAfterDue) {
      engineAfterDue = false;
    } else {
      return;
    }
    e.stopImmediatePropagation();
  };
  window.addEventListener("beforeprint", hold, true);
  window.addEventListener("afterprint", hold, true);
  window.print = function print() {
    // A print asked for from the page's own beforeprint or afterprint is the
    // same print.
    if (printing) return;
    printing = true;
    try {
      window.dispatchEvent(new Event("beforeprint"));
      askEngine();
    } finally {
      window.dispatchEvent(new Event("afterprint"));
      printing = false;
    }
  };
})();
