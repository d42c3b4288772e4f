interface ManifestRecord {
  readonly path: string;
  readonly bytes: number;
  readonly sha256: string;
}

interface EngineManifest {
  readonly format: string;
  readonly algorithm: string;
  readonly inputs: readonly ManifestRecord[];
  readonly files: readonly ManifestRecord[];
  readonly excludes: readonly string[];
}

export declare const FORMAT: string;
export declare const ALGORITHM: string;
export declare function engineManifest(
  inputs: readonly { readonly path: string; readonly bytes: Uint8Array }[],
  files: readonly { readonly path: string; readonly bytes: Uint8Array }[],
): EngineManifest;
export declare function writeEngineManifest(root: string, out: string): Promise<void>;
