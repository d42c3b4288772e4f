// The engine fuzz targets by name, in the order they are run and reported
// (web/test/fuzz/targets.ts defines them).
export const TARGETS = ["container", "inflate", "cbor", "strict_json", "schemas", "admission", "claim_frame"];
