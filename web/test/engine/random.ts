// A small seeded generator (mulberry32) so property tests repeat exactly.

function createRandom(seed: number) {
  let state = seed >>> 0;
  function next(): number {
    state = (state + 0x6d2b79f5) | 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  const int = (n: number): number => Math.floor(next() * n);
  const pick = <T>(items: readonly T[]): T => items[int(items.length)] as T;
  function bytes(n: number): Uint8Array {
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i++) out[i] = int(256);
    return out;
  }
  const alphabet = ["a", "b", "z", "A", "0", " ", '"', "\\", "/", "\n", "\t", "\u0000", "\u001f", "\u007f", "\u0085", "é", "\u2028", "\u4e00", "\ud7ff", "\ue000", "\uffff", "\u{1F600}", "\u{10FFFF}"];
  function string(max: number): string {
    let s = "";
    const n = int(max + 1);
    for (let i = 0; i < n; i++) s += pick(alphabet);
    return s;
  }
  function number(): number {
    switch (int(6)) {
      case 0:
        return int(1000) - 500;
      case 1:
        return (next() - 0.5) * 10 ** (int(40) - 20);
      case 2:
        return pick([0, -0, 1e21, 1e-7, 123456789012345680000, 5e-324, Number.MAX_VALUE, -Number.MIN_VALUE, 2 ** 53, 0.1]);
      case 3:
        return Math.fround(next() * 1000);
      case 4:
        return int(2 ** 31) * int(2 ** 22);
      default:
        return next();
    }
  }
  /** A random strict JSON value; `depth` bounds the nesting. */
  function json(depth: number): unknown {
    const kind = depth <= 0 ? int(4) : int(6);
    switch (kind) {
      case 0:
        return pick([null, true, false]);
      case 1:
        return number();
      case 2:
      case 3:
        return string(8);
      case 4:
        return Array.from({ length: int(6) }, () => json(depth - 1));
      default: {
        const out: Record<string, unknown> = {};
        const n = int(6);
        for (let i = 0; i < n; i++) {
          const key = pick([string(4), String(int(20)), "__proto__", "constructor"]);
          Object.defineProperty(out, key, { value: json(depth - 1), enumerable: true, writable: true, configurable: true });
        }
        return out;
      }
    }
  }
  return { next, int, pick, bytes, string, json };
}

export { createRandom };
