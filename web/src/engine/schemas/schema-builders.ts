// Small constructors for the JSON Schema fragments the catalogues are made
// of, so that a catalogue reads as a table of types.

type Schema = Readonly<Record<string, unknown>> | boolean;
type Catalogue = Readonly<Record<string, Schema>>;

const ref = (name: string): Schema => ({ $ref: `#/$defs/${name}` });
const constant = (value: unknown): Schema => ({ const: value });
const oneOfValues = (...values: string[]): Schema => ({ enum: values });
const arrayOf = (items: Schema, extra: Record<string, unknown> = {}): Schema => ({ type: "array", items, ...extra });
const distinct = (items: Schema, extra: Record<string, unknown> = {}): Schema => arrayOf(items, { uniqueItems: true, ...extra });
const nullable = (schema: Schema): Schema => ({ anyOf: [{ type: "null" }, schema] });

/** A closed record; members marked with a trailing "?" are optional. */
function record(members: Record<string, Schema>): Schema {
  const properties: Record<string, Schema> = {};
  const required: string[] = [];
  for (const [key, schema] of Object.entries(members)) {
    if (key.endsWith("?")) properties[key.slice(0, -1)] = schema;
    else {
      properties[key] = schema;
      required.push(key);
    }
  }
  return { type: "object", properties, required, additionalProperties: false };
}

/** Variants of a record told apart by a constant `kind` (or another tag). */
function tagged(tag: string, variants: Record<string, Record<string, Schema>>): Schema {
  return { oneOf: Object.entries(variants).map(([value, members]) => record({ [tag]: constant(value), ...members })) };
}

export { ref, constant, oneOfValues, arrayOf, distinct, nullable, record, tagged };
export type { Schema, Catalogue };
