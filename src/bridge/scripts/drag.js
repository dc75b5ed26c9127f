// A press on an element marked as a drag region moves the window; a double
// press maximises or restores it.
(function () {
  "use strict";
  const invoke = window[@@GLOBAL@@].invoke;
  const attribute = @@DRAG_ATTRIBUTE@@;
  document.addEventListener("mousedown", (e) => {
    const target = e.target;
    if (e.button !== 0 || !target || typeof target.hasAttribute !== "function" || !target.hasAttribute(attribute)) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd, {}).catch(() => {});
  });
})();
