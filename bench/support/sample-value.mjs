// The benchmarks' seeded JSON value: rows of mixed records (texts with CJK,
// accents and astral characters, numbers, booleans, nulls, nested records)
// until about `targetBytes` of JSON text, in groups of 1,000 rows since
// arrays hold at most 10,000 elements.

function sampleValue(targetBytes) {
  let seed = 1;
  const next = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  const words = ["judgment", "reason", "boundary", "条件", "結果", "exception", "é", "\u{1F600}", "source"];
  const rows = [];
  let size = 0;
  while (size < targetBytes) {
    const row = {
      id: `node-${rows.length}`,
      kind: words[Math.floor(next() * words.length)],
      weight: next() * 1000,
      count: Math.floor(next() * 1e6),
      flags: [next() > 0.5, null, next() > 0.2],
      text: Array.from({ length: 12 }, () => words[Math.floor(next() * words.length)]).join(" "),
      refs: { asset: "asset-1", judgment: `j-${Math.floor(next() * 500)}`, order: rows.length },
    };
    rows.push(row);
    size += Buffer.byteLength(JSON.stringify(row)) + 1;
  }
  const groups = [];
  for (let i = 0; i < rows.length; i += 1000) groups.push(rows.slice(i, i + 1000));
  return { version: "0.6.0", groups };
}

export { sampleValue };
