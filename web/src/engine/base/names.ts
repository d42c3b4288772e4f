// Rules for strings, names and small scalars that the engine accepts from
// documents, and the UTF-8 byte order used to sort names everywhere.
import { MAX_ENTRY_NAME_BYTES, MAX_IDENTIFIER_BYTES, MAX_STRING_BYTES, MAX_UINT } from "./limits";
import { reject } from "./refusal";

const encoder = new TextEncoder();

/**
 * UTF-8 length of `s`, or -1 when it holds an unpaired surrogate. Counting
 * stops as soon as the length passes `limit`, so the result is then only
 * known to be above it.
 */
function utf8Length(s: string, limit: number = Infinity): number {
  let bytes = 0;
  const n = s.length;
  for (let i = 0; i < n; i++) {
    const u = s.charCodeAt(i);
    if (u < 0x80) bytes += 1;
    else if (u < 0x800) bytes += 2;
    else if (u < 0xd800 || u > 0xdfff) bytes += 3;
    else if (u <= 0xdbff && i + 1 < n) {
      const next = s.charCodeAt(i + 1);
      if (next < 0xdc00 || next > 0xdfff) return -1;
      bytes += 4;
      i++;
    } else return -1;
    if (bytes > limit) return bytes;
  }
  return bytes;
}

/** True for a well-formed string of at most `maxBytes` UTF-8 bytes. */
function scalarString(s: unknown, maxBytes: number = MAX_STRING_BYTES): s is string {
  if (typeof s !== "string") return false;
  const length = utf8Length(s, maxBytes);
  return length >= 0 && length <= maxBytes;
}

/** The UTF-8 bytes of a well-formed string; refuses anything else. */
function utf8(s: string): Uint8Array {
  if (typeof s !== "string" || utf8Length(s) < 0) reject();
  return encoder.encode(s);
}

/** Code units at or above 0xD800 remapped so that unit order is code point order. */
function rank(u: number): number {
  if (u < 0xd800) return u;
  return u < 0xe000 ? u + 0x2000 : u - 0x800;
}

/**
 * Orders two strings by their UTF-8 bytes, unsigned, a proper prefix first.
 * For well-formed strings this equals code point order, which differs from
 * UTF-16 unit order only where a surrogate meets a unit above U+DFFF.
 */
function compareUtf8(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    if (x < 0xd800 && y < 0xd800) return x - y;
    return rank(x) - rank(y);
  }
  return a.length - b.length;
}

/** True when no character is a C0 or C1 control or DEL. */
function noControls(s: string): boolean {
  for (let i = 0; i < s.length; i++) {
    const u = s.charCodeAt(i);
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) return false;
  }
  return true;
}

function nameWithin(s: unknown, maxBytes: number): s is string {
  if (typeof s !== "string" || s.length === 0) return false;
  const length = utf8Length(s, maxBytes);
  return length >= 0 && length <= maxBytes && noControls(s);
}

/** A non-empty well-formed name of at most 256 UTF-8 bytes without control characters. */
function identifier(s: unknown): s is string {
  return nameWithin(s, MAX_IDENTIFIER_BYTES);
}

const DRIVE = /^[A-Za-z]:/;

/** A relative container path: identifier characters, "/"-separated, no empty, "." or ".." segment. */
function entryName(s: unknown): s is string {
  if (!nameWithin(s, MAX_ENTRY_NAME_BYTES)) return false;
  if (s.includes("\\") || s.startsWith("/") || DRIVE.test(s)) return false;
  for (const segment of s.split("/")) {
    if (segment === "" || segment === "." || segment === "..") return false;
  }
  return true;
}

/** An integer in 0 to 2^53 - 1. */
function uint(n: unknown): n is number {
  return typeof n === "number" && Number.isInteger(n) && n >= 0 && n <= MAX_UINT;
}

const TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?Z$/;
const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function leapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** A UTC date-time YYYY-MM-DDTHH:MM:SS[.fraction]Z naming a real Gregorian day. */
function validTimestamp(s: unknown): s is string {
  if (typeof s !== "string") return false;
  const m = TIMESTAMP.exec(s);
  if (m === null) return false;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [
    number, number, number, number, number, number,
  ];
  if (month < 1 || month > 12 || day < 1) return false;
  const days = month === 2 && leapYear(year) ? 29 : (DAYS[month - 1] as number);
  return day <= days && hour <= 23 && minute <= 59 && second <= 59;
}

export { utf8Length, scalarString, utf8, compareUtf8, identifier, entryName, uint, validTimestamp };
