// The pattern description: calls go straight from the page to the host.
Object.defineProperty(window[@@GLOBAL@@], @@PATTERN_PROPERTY@@, {
  value: Object.freeze({ pattern: @@PATTERN@@ }),
  enumerable: true,
  writable: false,
  configurable: false,
});
