// Reads the pixels of a WebDriver screenshot (8-bit RGB or RGBA PNG, not
// interlaced), so a test can look at one region of the window.
import { inflateSync } from "node:zlib";

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/** Decodes `png` into {width, height, channels, pixels}. */
function decodePng(png) {
  if (png.subarray(0, 8).toString("hex") !== "89504e470d0a1a0a") throw new Error("not a PNG");
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString("latin1");
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) throw new Error("unsupported PNG layout");
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][filter];
      pixels[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

/** How many distinct colours the rectangle {x, y, width, height} holds (capped at `cap`). */
function distinctColours(image, rect, cap = 4096) {
  const seen = new Set();
  const x0 = Math.max(0, Math.floor(rect.x));
  const y0 = Math.max(0, Math.floor(rect.y));
  const x1 = Math.min(image.width, Math.ceil(rect.x + rect.width));
  const y1 = Math.min(image.height, Math.ceil(rect.y + rect.height));
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const at = (y * image.width + x) * image.channels;
      seen.add((image.pixels[at] << 16) | (image.pixels[at + 1] << 8) | image.pixels[at + 2]);
      if (seen.size >= cap) return seen.size;
    }
  }
  return seen.size;
}

/**
 * The solid dark cells of the rectangle: the `cell`×`cell` squares (aligned to
 * the rectangle) of which at least 90% of the pixels have a luma below
 * `luma`. Text and thin lines never fill a cell; a dark block does.
 */
function darkCells(image, rect, { cell = 24, luma = 48 } = {}) {
  const x0 = Math.max(0, Math.floor(rect.x));
  const y0 = Math.max(0, Math.floor(rect.y));
  const x1 = Math.min(image.width, Math.floor(rect.x + rect.width));
  const y1 = Math.min(image.height, Math.floor(rect.y + rect.height));
  const cells = [];
  for (let cy = y0; cy + cell <= y1; cy += cell) {
    for (let cx = x0; cx + cell <= x1; cx += cell) {
      let dark = 0;
      for (let y = cy; y < cy + cell; y++) {
        for (let x = cx; x < cx + cell; x++) {
          const at = (y * image.width + x) * image.channels;
          const value = 0.2126 * image.pixels[at] + 0.7152 * image.pixels[at + 1] + 0.0722 * image.pixels[at + 2];
          if (value < luma) dark++;
        }
      }
      if (dark >= 0.9 * cell * cell) cells.push({ x: cx, y: cy });
    }
  }
  return cells;
}

/**
 * The runs of columns of the rectangle that hold ink: columns with at least
 * one pixel whose luma differs from the rectangle's most common luma by more
 * than `contrast`. Each run is {x, width}, x relative to the rectangle.
 */
function inkColumns(image, rect, { contrast = 64 } = {}) {
  const x0 = Math.max(0, Math.floor(rect.x));
  const y0 = Math.max(0, Math.floor(rect.y));
  const x1 = Math.min(image.width, Math.floor(rect.x + rect.width));
  const y1 = Math.min(image.height, Math.floor(rect.y + rect.height));
  const luma = (x, y) => {
    const at = (y * image.width + x) * image.channels;
    return (image.pixels[at] * 299 + image.pixels[at + 1] * 587 + image.pixels[at + 2] * 114) / 1000;
  };
  const counts = new Map();
  for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) {
    const l = Math.round(luma(x, y));
    counts.set(l, (counts.get(l) ?? 0) + 1);
  }
  const background = [...counts].sort((a, b) => b[1] - a[1])[0]?.[0] ?? 0;
  const runs = [];
  let start = -1;
  for (let x = x0; x <= x1; x++) {
    let ink = false;
    for (let y = y0; x < x1 && y < y1 && !ink; y++) ink = Math.abs(luma(x, y) - background) > contrast;
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) {
      runs.push({ x: start - x0, width: x - start });
      start = -1;
    }
  }
  return runs;
}

export { darkCells, decodePng, distinctColours, inkColumns };
