// Page script that stands for a hostile page: run after the bridge script and before a call of
// the bridge, it replaces what a bridge script could reach for late (hooks that JSON.stringify and
// assignments consult, functions of JSON, Object, Function, String, Array, Map, Set and Promise,
// the transport's channel) and records what each replacement is handed. Run it in the page as `(${installBridgeTraps})(token, channels)`: it is
// self-contained.
//
//   const traps = installBridgeTraps(token, ['kivoraNativeMessage'], ['callBinding']);
//     `channels`: globals of the transport, wrapped as well (a path of names:
//     'chrome.webview.postMessage'); `transportFrames`: see below.
//   … calls of the bridge …
//   traps.restore();       puts every original back
//   traps.leaks()          the traps that saw the token (in a string, or a plain object or array
//                          they were handed), each once; [] when none did
export function installBridgeTraps(token, channels, transportFrames) {
  'use strict'; // `this` stays a string in the String.prototype traps
  const global = globalThis;
  const { apply, defineProperty, getOwnPropertyDescriptor, getPrototypeOf, ownKeys } = Reflect;
  const seen = [];
  // What runs inside the transport's channel is the native side's part, not the page's: in the
  // Chromium tests the channel is a binding whose own script (frames named in `transportFrames`,
  // on the stack) uses these functions; in the shells it is the web view's own.
  let inChannel = 0;
  const StackError = Error;
  const { includes } = String.prototype;
  const stackLimit = Error.stackTraceLimit;
  Error.stackTraceLimit = 100;
  const inTransport = () => {
    const stack = new StackError().stack;
    for (let i = 0; i < (transportFrames?.length ?? 0); i += 1) {
      if (apply(includes, stack, [transportFrames[i]])) return true;
    }
    return false;
  };
  const record = (trap, ...values) => {
    if (inChannel === 0 && !inTransport()) seen[seen.length] = [trap, values];
  };
  const restores = [];
  const swap = (holder, key, descriptor) => {
    const before = getOwnPropertyDescriptor(holder, key);
    restores[restores.length] = () => {
      if (before) defineProperty(holder, key, before);
      else delete holder[key];
    };
    defineProperty(holder, key, { configurable: true, ...descriptor });
  };
  const wrap = (holder, key, name) => {
    const original = holder[key];
    if (typeof original !== 'function') return;
    swap(holder, key, {
      writable: true,
      value: function (...args) {
        record(name, this, args);
        return apply(original, this, args);
      },
    });
  };

  // Hooks that JSON.stringify and property assignment consult on their own.
  for (const [holder, name] of [[Object.prototype, 'Object'], [Array.prototype, 'Array']]) {
    swap(holder, 'toJSON', {
      writable: true,
      value: function (key) {
        record(`${name}.prototype.toJSON`, this, key);
        return this;
      },
    });
  }
  for (const key of ['token', 'command', 'arguments', 'listen', 'id', 'message']) {
    swap(Object.prototype, key, {
      get() {
        record(`get Object.prototype.${key}`, this);
        return undefined;
      },
      set(value) {
        record(`set Object.prototype.${key}`, this, value);
        defineProperty(this, key, { value, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  // Functions a script could look up when it runs rather than keep.
  const functions = {
    JSON: ['stringify', 'parse'],
    Object: ['assign', 'create', 'defineProperty', 'entries', 'freeze', 'keys', 'values'],
    'Object.prototype': ['hasOwnProperty', 'toString', 'valueOf'],
    'Function.prototype': ['apply', 'bind', 'call', 'toString'],
    'String.prototype': ['at', 'charAt', 'concat', 'includes', 'indexOf', 'padStart', 'replace',
      'slice', 'split', 'substring', 'toLowerCase', 'toString', 'trim', 'valueOf', Symbol.iterator],
    'Array.prototype': ['concat', 'join', 'map', 'push', 'slice', Symbol.iterator],
    'Map.prototype': ['get', 'set', 'has', 'delete'],
    'Set.prototype': ['add', 'delete', Symbol.iterator],
    'Promise.prototype': ['then', 'catch', 'finally'],
    Promise: ['resolve'],
  };
  const at = (path) => path.split('.').reduce((holder, name) => holder?.[name], global);
  for (const [path, keys] of Object.entries(functions)) {
    for (const key of keys) wrap(at(path), key, `${path}.${String(key)}`);
  }
  for (const path of channels ?? []) {
    const names = path.split('.');
    const last = names.pop();
    const holder = names.length ? at(names.join('.')) : global;
    const original = holder[last];
    swap(holder, last, {
      writable: true,
      value: function (...args) {
        record(path, this, args);
        inChannel += 1;
        try {
          return apply(original, this, args);
        } finally {
          inChannel -= 1;
        }
      },
    });
  }

  // Plain objects and arrays, as messages are, and strings; a depth of four is plenty for them.
  const holdsToken = (value, depth, visited) => {
    if (typeof value === 'string') return value.includes(token);
    if (value === null || typeof value !== 'object' || depth === 0 || visited.has(value)) return false;
    const prototype = getPrototypeOf(value);
    if (![null, Object.prototype, Array.prototype].includes(prototype)) return false;
    visited.add(value);
    return ownKeys(value).some((key) => holdsToken(getOwnPropertyDescriptor(value, key).value, depth - 1, visited));
  };
  return {
    restore() {
      while (restores.length) restores.pop()();
      Error.stackTraceLimit = stackLimit;
    },
    leaks() {
      const found = seen.filter(([, values]) => holdsToken(values, 4, new Set())).map(([trap]) => trap);
      return [...new Set(found)];
    },
  };
}
