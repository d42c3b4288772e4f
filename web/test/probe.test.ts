import { it } from "vitest";
import { writePayloadDocument } from "../../tools/velm-writer/payload-document";
import { samplePayload } from "../../tools/velm-writer/sample-payload";
import { createPublicReadSource } from "../src/engine/serve/public-read-source";
it("probe", async () => {
  const source = createPublicReadSource();
  const o: any = await source.open({ name: "w.velm", bytes: writePayloadDocument(samplePayload()).bytes }, { permission: "explicit-file-selection" });
  const sid = o.data.sessionId;
  const asset: any = await source.readAsset(sid);
  const ex = asset.data.expansions;
  console.log("EXP", JSON.stringify(ex).slice(0, 1500));
  const j = (Array.isArray(ex) ? ex : Object.values(ex)).find((e: any) => JSON.stringify(e).includes('"judgment"'));
  const id = j?.expansionId ?? j?.id ?? j?.handle_id;
  const e: any = await source.expand(sid, id);
  const body = e.data?.body ?? {};
  console.log("BODY keys", e.status, Object.keys(e.data ?? {}), Object.keys(body));
  console.log("AEKEYS", Object.keys(body.assetEntry)); console.log("DATA", Object.keys(body.data ?? {}), JSON.stringify(body.data).slice(0, 1500));
});
