// The read policy of the public read source and its hosts: the largest
// document, the budget of one read and of control replies, and how long a
// file grant lasts.

interface PublicReadPolicy {
  readonly fileBytes: number;
  readonly readBudgetBytes: number;
  readonly controlBudgetBytes: number;
  readonly permissionMs: number;
}

const PUBLIC_READ_POLICY: PublicReadPolicy = Object.freeze({
  fileBytes: 16_777_216,
  readBudgetBytes: 4_194_304,
  controlBudgetBytes: 4_096,
  permissionMs: 86_400_000,
});

const MAX_PERMISSION_MS = 604_800_000;

/** The defaults overlaid with `policy`; raises "invalid-reader-policy" or "invalid-permission-duration". */
function resolvePolicy(policy: unknown = {}): PublicReadPolicy {
  if (typeof policy !== "object" || policy === null) throw new Error("invalid-reader-policy");
  const merged: Record<string, unknown> = { ...PUBLIC_READ_POLICY };
  for (const key of Object.keys(PUBLIC_READ_POLICY)) {
    const value = (policy as Record<string, unknown>)[key];
    if (value !== undefined) merged[key] = value;
  }
  for (const value of Object.values(merged)) {
    if (!Number.isSafeInteger(value) || (value as number) < 0) throw new Error("invalid-reader-policy");
  }
  const permission = merged.permissionMs as number;
  if (permission === 0 || permission > MAX_PERMISSION_MS) throw new Error("invalid-permission-duration");
  return Object.freeze(merged as unknown as PublicReadPolicy);
}

export { PUBLIC_READ_POLICY, resolvePolicy };
export type { PublicReadPolicy };
