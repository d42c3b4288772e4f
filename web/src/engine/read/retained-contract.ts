// Identities of the retained-section read layer: the browser contract handed
// to callers of request admission and preparation, the descriptive module of
// retained reads whose canonical digest names the contract stamped into every
// read envelope, and the version tuples a read request may carry.

import { digestCanonical } from "../codec/digest";
import { freezeVerified } from "../base/strict";
import { TUPLE_05, TUPLE_06 } from "../schemas/representation-catalogue";

/** The contract returned with request admission and preparation records. */
const RETAINED_BROWSER_CONTRACT = Object.freeze({
  id: "velm.retained-sections-browser",
  version: "0.1.0-candidate",
  definition_digest: "sha256:a6f932f9c7dcc4e1a826ba71205703bceb84572f7218b292faf1bb4ec75a9b96",
});

/**
 * The descriptive module of retained reads. It is prose and tables only; its
 * canonical digest is the contract's definition digest, so any change to the
 * rules written here shows up as a different contract identity.
 */
const RETAINED_SECTIONS_MODULE = freezeVerified<{ readonly id: string; readonly version: string }>({
  id: "velm.retained-sections",
  version: "0.1.0-candidate",
  scope_matrix: [
    { mode: "catalog", projects: "none", describes: "catalog and asset index", issues_handles: false },
    { mode: "whole_asset", projects: "asset closure", describes: "catalog and asset index", issues_handles: true },
    { mode: "exact_selection", projects: "mandatory closures of the selected judgments", describes: "selected context", issues_handles: true },
    { mode: "expand", projects: "scope of one issued handle", describes: "selected context", issues_handles: false },
  ],
  exports: [
    "admitRetainedSectionRequestJson",
    "createRetainedSectionReadAuthorityJson",
    "prepareRetainedSectionRead",
    "createTrustedHostReadProviderJson",
    "readRetainedSection",
  ],
  budget_rules:
    "Sizes are UTF-8 bytes of the canonical text of the whole envelope. A body that does not fit is replaced by a rejection; a rejection that does not fit is replaced by the no-body control. A body is never cut.",
  error_rules:
    "Every refusal is a value: a rejected envelope with one diagnostic, a no-body control or a transport failure. Handles are registered only after a confirmed delivery.",
});

/** The contract stamped into read envelopes and verification records. */
const RETAINED_CONTRACT = freezeVerified({
  id: RETAINED_SECTIONS_MODULE.id,
  version: RETAINED_SECTIONS_MODULE.version,
  definition_digest: digestCanonical(RETAINED_SECTIONS_MODULE),
});

/** The tuple of this reader's reads. */
const CURRENT_TUPLE = TUPLE_06;
/** Tuples the read layer knows and does not serve. */
const KNOWN_OTHER_TUPLES: readonly Readonly<Record<string, string>>[] = Object.freeze([TUPLE_05]);

export { RETAINED_BROWSER_CONTRACT, RETAINED_SECTIONS_MODULE, RETAINED_CONTRACT, CURRENT_TUPLE, KNOWN_OTHER_TUPLES };
