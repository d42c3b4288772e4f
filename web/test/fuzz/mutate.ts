// Mutations for the engine's fuzz targets: byte-level edits for any input,
// value-level edits for JSON text, and edits of a document's members that keep
// the ZIP consistent (sizes, offsets and CRCs written afresh), so mutated
// content reaches the stages behind the container checks.
import { writeZip, type ZipMember } from "../../../tools/velm-writer/zip";

interface Random {
  next(): number;
  int(n: number): number;
  pick<T>(items: readonly T[]): T;
}

function createRandom(seed: number): Random {
  let state = seed >>> 0;
  const next = (): number => {
    state = (state + 0x6d2b79f5) | 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number): number => Math.floor(next() * n);
  return { next, int, pick: <T>(items: readonly T[]): T => items[int(items.length)] as T };
}

// Values that sit on the edges of lengths, counts and code points.
const INTERESTING = [0x00, 0x01, 0x7f, 0x80, 0xff, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1f, 0x20, 0x5b, 0x7b, 0x22, 0x5c];

function mutateBytes(random: Random, input: Uint8Array, donors: readonly Uint8Array[] = []): Uint8Array {
  let bytes: Uint8Array = input.slice();
  const rounds = 1 + random.int(4);
  for (let round = 0; round < rounds; round++) {
    const at = bytes.length === 0 ? 0 : random.int(bytes.length);
    switch (random.int(9)) {
      case 0:
        if (bytes.length) bytes[at] = (bytes[at] ?? 0) ^ (1 << random.int(8));
        break;
      case 1:
        if (bytes.length) bytes[at] = random.pick(INTERESTING);
        break;
      case 2: {
        const insert = Uint8Array.from({ length: 1 + random.int(8) }, () => random.pick(INTERESTING));
        bytes = concat(bytes.subarray(0, at), insert, bytes.subarray(at));
        break;
      }
      case 3:
        bytes = concat(bytes.subarray(0, at), bytes.subarray(Math.min(bytes.length, at + 1 + random.int(16))));
        break;
      case 4: {
        const end = Math.min(bytes.length, at + 1 + random.int(64));
        bytes = concat(bytes.subarray(0, end), bytes.subarray(at, end), bytes.subarray(end));
        break;
      }
      case 5:
        bytes = bytes.subarray(0, at);
        break;
      case 6: {
        const donor = donors.length ? random.pick(donors) : bytes;
        const from = donor.length ? random.int(donor.length) : 0;
        bytes = concat(bytes.subarray(0, at), donor.subarray(from, from + 1 + random.int(128)), bytes.subarray(at));
        break;
      }
      case 7:
        if (bytes.length >= 4) {
          const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
          const where = random.int(bytes.length - 3);
          view.setUint32(where, random.pick([0, 1, 0x7fffffff, 0xffffffff, view.getUint32(where, true) + 1]), true);
        }
        break;
      default:
        if (bytes.length) bytes[at] = random.int(256);
    }
  }
  return bytes;
}

type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

function randomValue(random: Random, depth = 0): JsonValue {
  switch (random.int(depth > 2 ? 5 : 7)) {
    case 0:
      return null;
    case 1:
      return random.next() < 0.5;
    case 2:
      return random.pick([0, -1, 1.5, 2 ** 53, -(2 ** 63), 1e308, 5e-324, 4294967296]);
    case 3:
      return random.pick(["", "a", "\u0000", "\ud800", "../x", "é", "\u2028", "x".repeat(600), "2026-12-01T00:00:00Z"]);
    case 4:
      return random.pick(["sha256:" + "0".repeat(64), "A".repeat(64), "n-1", "velm", "sections/pack-0.velmb"]);
    case 5:
      return Array.from({ length: random.int(4) }, () => randomValue(random, depth + 1));
    default: {
      const out: { [key: string]: JsonValue } = {};
      for (let i = random.int(4); i > 0; i--) out[random.pick(["a", "id", "kind", "__proto__", ""])] = randomValue(random, depth + 1);
      return out;
    }
  }
}

// Walks to a random node and changes it; the document is a fresh copy.
function mutateJsonValue(random: Random, root: JsonValue): JsonValue {
  const copy = structuredClone(root) as JsonValue;
  let parent: JsonValue[] | { [key: string]: JsonValue } | null = null;
  let key: string | number = "";
  let node: JsonValue = copy;
  for (let steps = random.int(8); steps > 0 && node !== null && typeof node === "object"; steps--) {
    const keys: (string | number)[] = Array.isArray(node) ? node.map((_, i) => i) : Object.keys(node);
    if (keys.length === 0) break;
    parent = node;
    key = random.pick(keys);
    node = (node as Record<string | number, JsonValue>)[key] as JsonValue;
  }
  const set = (value: JsonValue | undefined): void => {
    if (parent === null) return;
    if (value === undefined) {
      if (Array.isArray(parent)) parent.splice(key as number, 1);
      else delete parent[key as string];
    } else {
      (parent as Record<string | number, JsonValue>)[key] = value;
    }
  };
  switch (random.int(5)) {
    case 0:
      set(randomValue(random));
      break;
    case 1:
      set(undefined);
      break;
    case 2:
      set([node]);
      break;
    case 3:
      if (node !== null && typeof node === "object" && !Array.isArray(node)) node[random.pick(["extra", "id", ""])] = randomValue(random);
      else if (Array.isArray(node)) node.push(node.length ? (node[0] as JsonValue) : randomValue(random));
      break;
    default:
      if (typeof node === "number") set(random.pick([node + 1, -node, node / 3, Number.MAX_SAFE_INTEGER + 2]));
      else if (typeof node === "string") set(node + random.pick(["x", "\u0000", "é", node]));
      else set(randomValue(random));
  }
  return parent === null ? randomValue(random) : copy;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: true });

function mutateJsonText(random: Random, input: Uint8Array, donors: readonly Uint8Array[]): Uint8Array {
  if (random.next() < 0.5) {
    try {
      const value = JSON.parse(decoder.decode(input)) as JsonValue;
      let text = JSON.stringify(mutateJsonValue(random, value));
      // Texts that JSON.stringify never writes: a repeated key, deep nesting.
      if (random.next() < 0.1) text = text.replace(/^\{"([^"]*)":/, '{"$1":null,"$1":');
      if (random.next() < 0.02) text = "[".repeat(5000) + text + "]".repeat(5000);
      return encoder.encode(text);
    } catch {
      // Not JSON (any more): fall through to bytes.
    }
  }
  return mutateBytes(random, input, donors);
}

interface MemberSet {
  readonly members: readonly ZipMember[];
}

// One edit of a document's members, then a consistent ZIP.
function mutateMembers(random: Random, document: MemberSet, donors: readonly Uint8Array[]): Uint8Array {
  const members = document.members.map((member) => ({ ...member }));
  const index = random.int(members.length);
  const member = members[index] as ZipMember;
  switch (random.int(8)) {
    case 0:
    case 1:
    case 2: {
      const isJson = typeof member.name === "string" && member.name.endsWith(".json");
      member.data = isJson ? mutateJsonText(random, member.data, donors) : mutateBytes(random, member.data, donors);
      break;
    }
    case 3:
      members.splice(index, 1);
      break;
    case 4:
      members.splice(random.int(members.length + 1), 0, { ...member });
      break;
    case 5:
      member.name = random.pick(["mimetype", "velm.json", "sections/pack-0.velmb", "META-INF/checksums.json", "x/../y", "", "é.json"]);
      break;
    case 6:
      members.splice(index, 1);
      members.splice(random.int(members.length + 1), 0, member);
      break;
    default:
      member.method = member.method === 8 ? 0 : 8;
  }
  return writeZip(members);
}

function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

export { createRandom, mutateBytes, mutateJsonText, mutateJsonValue, mutateMembers };
export type { JsonValue };
export type { Random, MemberSet };
