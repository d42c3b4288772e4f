/** Writes each shipped sample document into `folder`; returns their file names. */
export function writeSamples(folder: string): Promise<string[]>;
