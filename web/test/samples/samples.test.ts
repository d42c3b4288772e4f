// The shipped samples: the index the native side reads, and each document
// the build writes beside it, admitted and read by the engine.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { SHIPPED_SAMPLES, sampleDocument } from "../../../samples/catalog";
import { writeSamples } from "../../../samples/write-samples.mjs";
import { admitSectionBytesBrowser } from "../../src/engine/admission/admission";
import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority, inspectBrowserSectionSnapshot } from "../../src/engine/admission/admission-tokens";
import { createPublicReadSource } from "../../src/engine/serve/public-read-source";
import { TUPLE_06 } from "../../src/engine/schemas/representation-catalogue";

type Json = Record<string, any>;

const indexPath = join(__dirname, "../../public/samples/index.json");
const index = JSON.parse(readFileSync(indexPath, "utf8")) as Json;
const documents = new Map(SHIPPED_SAMPLES.map((sample) => [sample.slug, sampleDocument(sample)]));

const SLUG = /^[a-z0-9][a-z0-9-]{0,63}$/;

describe("sample index", () => {
  it("lists every shipped document under its slug, file name and language", () => {
    expect(index.samples.map((e: Json) => [e.slug, e.fileName, e.language])).toEqual(
      SHIPPED_SAMPLES.map((s) => [s.slug, s.fileName, s.language]),
    );
  });

  it("keeps each entry within the rules the native index parser applies", () => {
    expect(index.samples.length).toBeLessThanOrEqual(8);
    for (const entry of index.samples as Json[]) {
      expect(entry.slug).toMatch(SLUG);
      for (const title of [entry.title, entry.titleEn]) {
        expect(title.trim()).toBe(title);
        expect(title.length).toBeGreaterThan(0);
        expect([...title].length).toBeLessThanOrEqual(120);
      }
      expect(entry.language).toMatch(/^[A-Za-z-]{2,16}$/);
      expect(entry.fileName).toMatch(/^[^/\\]{1,75}\.velm$/);
      expect(entry.fileName).not.toContain("..");
      expect(entry.featured).toBe(true);
      expect(entry).toMatchObject({ version: "2.2.0", license: "CC-BY-4.0" });
    }
  });
});

describe("shipped sample documents", () => {
  it("are written the same, byte for byte, on every build", async () => {
    const folder = mkdtempSync(join(tmpdir(), "velm-samples-test-"));
    try {
      expect(await writeSamples(folder)).toEqual(SHIPPED_SAMPLES.map((s) => s.fileName));
      for (const sample of SHIPPED_SAMPLES) {
        expect(new Uint8Array(readFileSync(join(folder, sample.fileName)))).toEqual(documents.get(sample.slug));
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it.each(SHIPPED_SAMPLES.map((s) => [s.slug, s] as const))("%s is a ZIP within the native size limits", (slug) => {
    const bytes = documents.get(slug)!;
    expect([...bytes.subarray(0, 4)]).toEqual([0x50, 0x4b, 0x03, 0x04]);
    expect(bytes.length).toBeGreaterThanOrEqual(4);
    expect(bytes.length).toBeLessThanOrEqual(16_777_216);
  });

  it.each(SHIPPED_SAMPLES.map((s) => [s.slug, s] as const))("%s is admitted by the engine with every check", async (slug) => {
    const request = admitBrowserSectionRequestJson(
      JSON.stringify({ request_id: "sample-1", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }),
    );
    const outcome = await admitSectionBytesBrowser(documents.get(slug)!, request, createNativeBrowserSectionReadAuthority(() => true));
    expect(outcome, JSON.stringify(outcome)).toMatchObject({ status: "accepted" });
    const snapshot = inspectBrowserSectionSnapshot((outcome as { snapshot: object }).snapshot) as Json;
    expect(snapshot.verification.semantic_status).toBe("verified_whole_graph");
    expect(snapshot.verification.checksum_integrity.status).toBe("verified_document_2");
    expect(snapshot.asset).toEqual({ asset_id: "asset:velm-whitepaper", asset_version: "2.2.0", judgment_version: "1" });
  });

  it.each(SHIPPED_SAMPLES.map((s) => [s.slug, s] as const))("%s opens and every judgment can be selected", async (slug, sample) => {
    const source = createPublicReadSource();
    const opened = (await source.open({ name: sample.fileName, bytes: documents.get(slug)! }, { permission: "explicit-file-selection" })) as Json;
    expect(opened.status, JSON.stringify(opened.error ?? null)).toBe("available");
    const sessionId = opened.data.sessionId as string;
    const catalog = (await source.catalog(sessionId)) as Json;
    expect(catalog.data.map((e: Json) => e.id)).toEqual(["judgment-write-it-down", "judgment-check-first"]);
    for (const { id } of catalog.data as Json[]) {
      const selected = (await source.select(sessionId, id)) as Json;
      expect(selected.status, `${id}: ${JSON.stringify(selected.error ?? null)}`).toBe("available");
    }
  });

  it("holds the same judgments in both languages, in their own words", async () => {
    const [zh, en] = SHIPPED_SAMPLES.map((s) => s.slug);
    const questions = async (slug: string) => {
      const source = createPublicReadSource();
      const opened = (await source.open({ name: "sample.velm", bytes: documents.get(slug)! }, { permission: "explicit-file-selection" })) as Json;
      return ((await source.catalog(opened.data.sessionId)) as Json).data as Json[];
    };
    const [zhCatalog, enCatalog] = [await questions(zh!), await questions(en!)];
    expect(zhCatalog.map((e) => e.id)).toEqual(enCatalog.map((e) => e.id));
    expect(zhCatalog.every((e) => /[\u4e00-\u9fff]/.test(e.question))).toBe(true);
    expect(enCatalog.every((e) => /^[\x20-\x7e]+$/.test(e.question))).toBe(true);
  });
});
