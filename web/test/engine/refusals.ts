// What a call refused with, for tests that table refusal codes.

import { info } from "../../src/engine/refusal";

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

export { refusalCode, refusalWithField };
