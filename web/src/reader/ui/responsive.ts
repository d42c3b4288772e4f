// Two reading regions switch between a wide and a stacked layout by their own
// width. Widths come only from the observer's delivered content box, never
// from a layout read, and an attribute is written only when its value changes.

interface Region {
  selector: string;
  attribute: string;
  stackedAtMost: number;
}

const REGIONS: readonly Region[] = Object.freeze([
  { selector: ".issue-reading", attribute: "data-reader-issue-layout", stackedAtMost: 740 },
  { selector: ".mechanism-components", attribute: "data-reader-mechanism-layout", stackedAtMost: 520 },
]);

type ObserverConstructor = new (callback: ResizeObserverCallback) => Pick<ResizeObserver, "observe" | "disconnect">;

interface ResponsiveContainers {
  observe(root: ParentNode): void;
  disconnect(): void;
  destroy(): void;
}

function deliveredWidth(entry: ResizeObserverEntry): number {
  const box = entry.contentBoxSize as ReadonlyArray<ResizeObserverSize> | ResizeObserverSize | undefined;
  const first = Array.isArray(box) ? box[0] : (box as ResizeObserverSize | undefined);
  return first && typeof first.inlineSize === "number" ? first.inlineSize : entry.contentRect.width;
}

function createResponsiveContainers(
  Observer: ObserverConstructor | undefined = (globalThis as { ResizeObserver?: ObserverConstructor }).ResizeObserver,
): ResponsiveContainers {
  let observer: Pick<ResizeObserver, "observe" | "disconnect"> | null = null;
  let known = new Map<Element, Region>();
  let written = new Map<Element, string>();
  let destroyed = false;

  function deliver(entries: ResizeObserverEntry[]): void {
    for (const entry of entries) {
      const element = entry.target;
      const region = known.get(element);
      if (!region || !element.isConnected) continue;
      const width = deliveredWidth(entry);
      if (!Number.isFinite(width) || width < 0) continue;
      const value = width <= region.stackedAtMost ? "stacked" : "wide";
      if (written.get(element) === value) continue;
      element.setAttribute(region.attribute, value);
      written.set(element, value);
    }
  }

  function disconnect(): void {
    observer?.disconnect();
    known = new Map();
    written = new Map();
  }

  function observe(root: ParentNode): void {
    if (destroyed) return;
    disconnect();
    if (!Observer) return;
    observer ??= new Observer(deliver);
    for (const region of REGIONS) {
      const element = root.querySelector(region.selector);
      if (!element) continue;
      known.set(element, region);
      observer.observe(element, { box: "content-box" });
    }
  }

  function destroy(): void {
    if (destroyed) return;
    disconnect();
    observer = null;
    destroyed = true;
  }

  return Object.freeze({ observe, disconnect, destroy });
}

export { createResponsiveContainers, REGIONS, type ResponsiveContainers, type ObserverConstructor };
