// What a call refused with or threw, for tests that table refusals.

import { info, refusalCode as codeOf } from "../../src/engine/base/refusal";
import type { Json } from "./view-fixtures";

/** The refusal code, null on success; any other error becomes a "not a refusal: …" text. */
function refusalCode(body: () => unknown): string | null {
  try {
    body();
  } catch (error) {
    return info(error)?.code ?? `not a refusal: ${String(error)}`;
  }
  return null;
}

/** The refusal code and the field its diagnostic names, null on success; rethrows anything that is not a refusal. */
function refusalWithField(body: () => unknown): { code: string; field: string | null } | null {
  try {
    body();
    return null;
  } catch (error) {
    const found = info(error);
    if (found === null) throw error;
    return { code: found.code, field: found.diagnostic?.field ?? null };
  }
}

/** The refusal code, null on success; rethrows anything that is not a refusal. */
function refusalCodeOrRethrow(body: () => unknown): string | null {
  try {
    body();
    return null;
  } catch (error) {
    const code = codeOf(error);
    if (code === null) throw error;
    return code;
  }
}

/** What a call throws; fails when the call returns. */
function thrown(run: () => unknown): Json {
  try {
    run();
  } catch (error) {
    return error as Json;
  }
  throw new Error("expected a failure");
}

/** What a call throws, null when it returns. */
function catchOf(body: () => unknown): unknown {
  try {
    body();
  } catch (error) {
    return error;
  }
  return null;
}

export { catchOf, refusalCode, refusalCodeOrRethrow, refusalWithField, thrown };
