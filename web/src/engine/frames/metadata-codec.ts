// The representation-metadata codec "node-order-index/1". Stored, every node
// reference is a position in `node_order`; decoded, it is the node id.

import { need, recode } from "../base/refusal";
import { validate } from "../schemas/section-validate";
import { freezeVerified, keysOf } from "../base/strict";

type Json = Record<string, unknown>;

const CODEC = "node-order-index/1";
const STORED_SHAPE = "METADATA_StoredRepresentationMetadata06_SHAPE";
const DECODED_SHAPE = "METADATA_RepresentationMetadata06_SHAPE";
const INDEX_RANGE = "METADATA_NODE_INDEX_RANGE";
const ID_MISSING = "METADATA_NODE_ID_MISSING";

/** Sets a data member, so that a key "__proto__" stays an ordinary member. */
function setMember(target: Json, key: string, value: unknown): void {
  if (key === "__proto__") Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
  else target[key] = value;
}

/** Copies `record`, renaming `from` to `to` in place and mapping its value. */
function renamed(record: Json, from: string, to: string, map: (value: unknown) => unknown): Json {
  const out: Json = {};
  for (const key of keysOf(record)) {
    if (key === from) out[to] = map(record[key]);
    else setMember(out, key, record[key]);
  }
  return out;
}

/**
 * Rewrites the node references of metadata. `toDecoded` chooses the
 * direction: positions to ids, or ids to positions.
 */
function mapNodes(metadata: Json, node: (value: unknown) => unknown, toDecoded: boolean): Json {
  const [source, target, index, indices] = toDecoded
    ? [["source_node_index", "source_node"], ["target_node_index", "target_node"], ["node_index", "node_ref"], ["node_indices", "node_ids"]]
    : [["source_node", "source_node_index"], ["target_node", "target_node_index"], ["node_ref", "node_index"], ["node_ids", "node_indices"]];
  const nodes = (values: unknown): unknown[] => (values as unknown[]).map(node);
  const out: Json = {};
  for (const [key, value] of Object.entries(metadata)) {
    let mapped: unknown = value;
    if (key === "references") {
      mapped = (value as Json[]).map((r) => renamed(renamed(r, source![0]!, source![1]!, node), target![0]!, target![1]!, node));
    } else if (key === "asset_index") {
      mapped = (value as Json[]).map((r) => renamed(r, index![0]!, index![1]!, node));
    } else if (key === "mandatory_closures") {
      mapped = (value as Json[]).map((r) => renamed(r, indices![0]!, indices![1]!, nodes));
    } else if (key === "asset_closure") {
      mapped = nodes(value);
    } else if (key === "codec") {
      continue;
    }
    setMember(out, key, mapped);
  }
  return out;
}

/**
 * Stored metadata (positions) to decoded metadata (node ids). A caller that
 * has just checked the stored form as part of its manifest says so with
 * `storedChecked`, and the check is not run twice.
 */
function decodeMetadata(stored: unknown, options: { storedChecked?: boolean } = {}): Json {
  const metadata =
    options.storedChecked === true
      ? (stored as Json)
      : recode(() => validate<Json>("StoredRepresentationMetadata06", stored), STORED_SHAPE);
  const order = metadata.node_order as string[];
  const decoded = mapNodes(
    metadata,
    (position) => {
      need(typeof position === "number" && Number.isInteger(position) && position >= 0 && position < order.length, INDEX_RANGE);
      return order[position];
    },
    true,
  );
  // Frozen first, so the graph that reuses these arrays is not checked twice.
  return recode(() => validate<Json>("RepresentationMetadata06", freezeVerified(decoded)), DECODED_SHAPE);
}

/** Decoded metadata (node ids) to the stored form (positions) with its codec. */
function encodeMetadata(decoded: unknown): Json {
  const metadata = recode(() => validate<Json>("RepresentationMetadata06", decoded), DECODED_SHAPE);
  const positions = new Map((metadata.node_order as string[]).map((id, i) => [id, i] as const));
  const stored = mapNodes(
    metadata,
    (id) => {
      const position = typeof id === "string" ? positions.get(id) : undefined;
      need(position !== undefined, ID_MISSING);
      return position;
    },
    false,
  );
  stored.codec = CODEC;
  return recode(() => validate<Json>("StoredRepresentationMetadata06", stored), STORED_SHAPE);
}

export { decodeMetadata, encodeMetadata, CODEC as METADATA_CODEC };
