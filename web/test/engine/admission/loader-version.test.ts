import { describe, expect, it } from "vitest";
import {
  SUPPORTED_LOADER_VERSION,
  VELM_LOADER_VERSION,
  assertLoaderCompatible,
  assessLoaderCompatibility,
  compareLoaderVersions,
  loaderVersionUnsupportedMessage,
} from "../../../src/engine/admission/loader-version";
import { info } from "../../../src/engine/base/refusal";

function manifestRequiring(minimum: unknown): unknown {
  return {
    format_version: "0.6.0",
    payload: { encoding: "strict-cbor-frames" },
    compatibility: { min_loader_version: minimum, profile: "velm.payload.judgment", profile_version: "0.5.1" },
  };
}

describe("loader gate", () => {
  it("is 0.37.17 on both counts", () => {
    expect(VELM_LOADER_VERSION).toBe("0.37.17");
    expect(SUPPORTED_LOADER_VERSION).toBe("0.37.17");
  });

  it.each([
    ["0.37.17", true],
    ["0.37.9", true],
    ["0.37.11", true],
    ["0.0.0", true],
    ["0.37.18", false],
    ["1.0.0", false],
    ["0.100.0", false],
    ["0.38.0", false],
    ["10000000000000000000.0.0", false],
  ])("minimum %s gives compatible %s", (minimum, compatible) => {
    const assessment = assessLoaderCompatibility(manifestRequiring(minimum));
    expect(assessment).toEqual({ loader_version: "0.37.17", min_loader_version: minimum, loader_compatible: compatible });
    if (compatible) expect(() => assertLoaderCompatible(manifestRequiring(minimum))).not.toThrow();
  });

  it.each([
    ["0.37.18", "/manifest/compatibility/min_loader_version (requires 0.37.18; current loader 0.37.17)"],
    ["1.0.0", "/manifest/compatibility/min_loader_version (requires 1.0.0; current loader 0.37.17)"],
    ["0.100.0", "/manifest/compatibility/min_loader_version (requires 0.100.0; current loader 0.37.17)"],
  ])("refuses %s with LOADER_VERSION_UNSUPPORTED and the requires text", (minimum, field) => {
    let caught: unknown;
    try {
      assertLoaderCompatible(manifestRequiring(minimum));
    } catch (error) {
      caught = error;
    }
    expect(info(caught)).toMatchObject({ code: "LOADER_VERSION_UNSUPPORTED", diagnostic: { field } });
  });

  it.each([["0.37.017"], ["0.37"], ["0.37.17-beta"], ["v0.37.17"], [37]])(
    "states no strict minimum for %j, which passes",
    (minimum) => {
      const assessment = assessLoaderCompatibility(manifestRequiring(minimum));
      expect(assessment.loader_compatible).toBeNull();
      expect(assessment.min_loader_version).toBe(typeof minimum === "string" ? minimum : null);
      expect(() => assertLoaderCompatible(manifestRequiring(minimum))).not.toThrow();
    },
  );

  it("passes a manifest without compatibility", () => {
    expect(assessLoaderCompatibility({}).loader_compatible).toBeNull();
    expect(assessLoaderCompatibility(null).min_loader_version).toBeNull();
  });
});

describe("compareLoaderVersions", () => {
  it.each([
    ["0.37.9", "0.37.17", -1],
    ["0.37.17", "0.37.17", 0],
    ["1.0.0", "0.999.999", 1],
    ["0.37.17-rc.1", "0.37.17", 0],
    ["0.37.18+build.5", "0.37.17", 1],
  ])("%s vs %s is %d", (a, b, order) => {
    expect(compareLoaderVersions(a, b)).toBe(order);
  });

  it("raises the version rule for a non-version", () => {
    expect(() => compareLoaderVersions("0.37", "0.37.17")).toThrow(
      "loader versions must use strict x.y.z SemVer without leading zeros; only the loader package coordinate may carry a prerelease or build suffix",
    );
  });

  it("words the refusal message", () => {
    expect(loaderVersionUnsupportedMessage("0.37.18")).toBe(
      "VELM_LOADER_VERSION_UNSUPPORTED: asset requires loader 0.37.18, current loader is 0.37.17",
    );
  });
});
