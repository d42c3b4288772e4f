// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { mount } from "../controller-fixture";

const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

// A history that keeps its entries in a list; `back` moves to an older entry
// and tells the subscribers, as the browser's popstate does.
function fakeNavigation(initial: { hash: string; state: unknown } = { hash: "", state: null }) {
  const entries: { route: string; state: unknown }[] = [{ route: "/" + initial.hash, state: initial.state }];
  let index = 0;
  const writes: { route: string; state: unknown; replace: boolean }[] = [];
  const listeners = new Set<() => void>();
  const navigation = {
    read: () => {
      const route = entries[index]?.route ?? "/";
      const at = route.indexOf("#");
      return { hash: at < 0 ? "" : route.slice(at), state: structuredClone(entries[index]?.state ?? null) };
    },
    write: vi.fn((route: string, state: unknown, replace = false) => {
      writes.push({ route, state, replace });
      if (replace) entries[index] = { route, state };
      else {
        entries.splice(index + 1);
        entries.push({ route, state });
        index = entries.length - 1;
      }
    }),
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  const back = (steps = 1) => {
    index = Math.max(0, index - steps);
    for (const listener of listeners) listener();
  };
  return { navigation, writes, entries, back, listeners };
}

describe("routes and history", () => {
  it("pushes an entry per navigation and a page switch from history pushes none", async () => {
    const history = fakeNavigation();
    const { controller } = await mount({ shell: { navigation: history.navigation } });
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.navigate("kernel");
    const pushes = history.writes.filter((write) => !write.replace).map((write) => write.route);
    expect(pushes).toEqual(["/#page=view&asset=asset-a&question=q1", "/#page=kernel&asset=asset-a&question=q1"]);
    const count = history.writes.length;
    history.back();
    await flush();
    expect(controller.snapshot()?.state.page).toBe("view");
    expect(history.writes.slice(count).filter((write) => !write.replace)).toEqual([]);
  });

  it("Back to a closed document keeps the position pending; reopening the document restores it", async () => {
    const history = fakeNavigation();
    const { controller, status } = await mount({ shell: { navigation: history.navigation } });
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.navigate("overview", { state: { page: "overview", judgmentId: "q2", assetId: "asset-a" } });
    await controller.navigate("boundary");
    await controller.close();
    expect(history.entries.at(-1)).toEqual({ route: "/", state: null });
    history.back();
    await flush();
    expect(status()).toBe("这个阅读位置没有当前许可，请重新打开原文件。");
    expect(controller.snapshot()).toBeUndefined();
    await controller.open({ name: "a.velm", selectionId: "2" });
    await flush();
    const state = controller.snapshot()?.state;
    expect(state?.page).toBe("overview");
    expect(state?.judgmentId).toBe("q2");
  });

  it("an entry of another document than the open tab's stays pending", async () => {
    const history = fakeNavigation();
    const { controller } = await mount({ shell: { navigation: history.navigation } });
    await controller.open({ name: "a.velm", selectionId: "1" });
    // Back lands on an entry that names the other document.
    history.entries.unshift({ route: "/#page=kernel&asset=asset-b&question=q2", state: null });
    history.back(history.entries.length);
    await flush();
    expect(controller.snapshot()?.state.assetId).toBe("asset-a");
    expect(controller.snapshot()?.state.page).toBe("view");
    await controller.open({ name: "b.velm", selectionId: "2" });
    await flush();
    expect(controller.snapshot()?.state).toMatchObject({ assetId: "asset-b", page: "kernel", judgmentId: "q2" });
  });

  it("mounting with a route but no open tab keeps the position and says so", async () => {
    const history = fakeNavigation({ hash: "#page=file&asset=asset-c", state: null });
    const { controller, status } = await mount({ shell: { navigation: history.navigation } });
    expect(status()).toBe("阅读位置已保留；请重新选择原文件，获取本次读取许可。");
    await controller.open({ name: "c.velm", selectionId: "1" });
    await flush();
    expect(controller.snapshot()?.state.page).toBe("file");
  });

  it("restoreViewState applies a position of the open document and refuses another document's", async () => {
    const history = fakeNavigation();
    const { controller } = await mount({ shell: { navigation: history.navigation } });
    expect((await controller.restoreViewState({ assetId: "asset-a" })).status).toBe("unavailable");
    await controller.open({ name: "a.velm", selectionId: "1" });
    expect((await controller.restoreViewState({ assetId: "asset-b", page: "kernel" })).status).toBe("unavailable");
    expect((await controller.restoreViewState({ assetId: "asset-a", judgmentId: "nope" })).status).toBe("unavailable");
    const applied = await controller.restoreViewState({ assetId: "asset-a", page: "kernel", judgmentId: "q2" });
    expect(applied.status).toBe("available");
    expect(controller.getViewState()).toMatchObject({ page: "kernel", judgmentId: "q2" });
    expect(history.writes.at(-1)).toMatchObject({ replace: true, route: "/#page=kernel&asset=asset-a&question=q2" });
  });
});

describe("page switch with an explicit state", () => {
  it("replaces only the fields the state carries and restores a page's stored offset", async () => {
    const { controller } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.restoreViewState({ assetId: "asset-a", page: "view", judgmentId: "q2", expanded: ["k1"] });
    await controller.navigate("kernel", { state: { issueQuery: "" } });
    const state = controller.snapshot()?.state;
    expect(state).toMatchObject({ page: "kernel", judgmentId: "q2", expanded: ["k1"], scrollY: 0 });
  });
});
