// The desktop application's native commands, present only inside its window.

// The bridge object, or null in an ordinary browser.
export function nativeBridge() {
  const bridge = window.kivoraBridge;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}
