// Runs in a script world of its own, in the top frame only: the one place
// that can reach the host's message handler. The page's transport hands it
// each posted call on the page's document; it adds the invoke key, which page
// scripts never see, and hands the answer back the same way. A frame inside
// the page has neither this world nor the handler, so it cannot post at all.
(function () {
  "use strict";
  const handler = window.webkit.messageHandlers[@@HANDLER@@];
  const keyed = Object.create(null);
  Object.defineProperty(keyed, @@KEY_FIELD@@, { value: @@KEY@@, enumerable: true });
  const keyMember = JSON.stringify(keyed).slice(0, -1);

  // The page's world and this one start in either order: each says it is
  // there (an empty text), and the transport holds its calls until it hears.
  const announce = () => document.dispatchEvent(new CustomEvent(@@ANSWER_EVENT@@, { detail: "" }));
  document.addEventListener(@@REQUEST_EVENT@@, (event) => {
    const text = event.detail;
    if (text === "") return announce();
    if (typeof text !== "string" || text[0] !== "{") return;
    handler.postMessage(keyMember + "," + text.slice(1)).then(
      (json) => document.dispatchEvent(new CustomEvent(@@ANSWER_EVENT@@, { detail: json })),
      (e) => console.error(e && e.message !== undefined ? e.message : e),
    );
  });
  announce();
})();
