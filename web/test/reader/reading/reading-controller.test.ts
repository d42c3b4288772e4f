// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { Reply } from "../../../src/reader/session/read-session";
import { DOCS, deferred, mount } from "../controller-fixture";

const READING = "正在读取作品材料…";
const OPENED = "文件已打开。";
const flush = async (): Promise<void> => {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

/** A mounted reader whose whole-asset reads wait until the test answers them, in order. */
async function heldReads(docs: Record<string, Reply> = {}) {
  const reader = await mount({}, { ...DOCS, ...docs });
  const waiting: ((reply: Reply) => void)[] = [];
  reader.source.readAsset.mockImplementation(() => {
    const answer = deferred<Reply>();
    waiting.push(answer.resolve);
    return answer.promise;
  });
  const content = () => reader.container.querySelector("[data-reader-content]")?.getAttribute("data-reader-content") ?? null;
  const model = (data: Record<string, unknown>): Reply => ({ status: "available", data });
  return { ...reader, waiting, content, model };
}

describe("the notice of a page waiting for the work's materials", () => {
  it("leaves with the view page when the reader moves on before the model arrives, and the late model draws nothing", async () => {
    for (const leave of ["another page", "closing the tab"] as const) {
      const { controller, container, status, waiting, content, model } = await heldReads();
      void controller.open({ name: "a.velm", selectionId: "1" });
      await flush();
      expect(waiting).toHaveLength(1);
      expect(status()).toBe(READING);
      if (leave === "another page") {
        await controller.navigate("overview");
        expect(content()).toBe("overview");
      } else {
        await controller.close();
        expect(container.querySelector("#app .reader-welcome")).not.toBeNull();
      }
      // Closing the tab says so; moving to another page gives the line back to
      // the open's own notice that the waiting one covered.
      const left = status();
      expect(left, leave).toBe(leave === "closing the tab" ? "已关闭阅读会话，原文件保留。" : OPENED);
      const before = container.querySelector("#app")?.innerHTML;
      waiting[0]!(model({ materialEntries: [] }));
      await flush();
      expect(status(), leave).toBe(left);
      // Nothing was drawn again for the page that was left.
      expect(container.querySelector("#app")?.innerHTML, leave).toBe(before);
      if (leave === "another page") expect(content()).toBe("overview");
    }
  });

  it("a late model of a page left for another page that waits too keeps that page's notice, which its own model ends", async () => {
    const { controller, status, waiting, content, model } = await heldReads();
    void controller.open({ name: "a.velm", selectionId: "1" });
    await flush();
    const toKernel = controller.navigate("kernel");
    await flush();
    expect(waiting).toHaveLength(2);
    expect(status()).toBe(READING);
    waiting[0]!(model({ materialEntries: [] }));
    await flush();
    expect(status()).toBe(READING);
    waiting[1]!(model({ materialEntries: [] }));
    await toKernel;
    expect(status()).toBe(OPENED);
    expect(content()).toBe("kernel");
  });

  it("a failure shown after the page was left is not cleared by the late model", async () => {
    const { controller, status, waiting, model, source } = await heldReads();
    void controller.open({ name: "a.velm", selectionId: "1" });
    await flush();
    source.select.mockResolvedValueOnce({ status: "failed", error: { code: "reader.x", message: "判断读取失败" } });
    await controller.navigate("overview");
    await controller.select("q2", { focus: false });
    expect(status()).toBe("判断读取失败");
    waiting[0]!(model({ materialEntries: [] }));
    await flush();
    expect(status()).toBe("判断读取失败");
  });
});

describe("a notice told while a page waits for the work's materials", () => {
  // The open's outcome is told, then the active tab's page is drawn again and
  // waits for its materials: once the wait ends the outcome is on the line.
  it.each([
    ["a refused document", "bad.velm", "无法读取（诊断代码：READ_DIGEST_MISMATCH）", ["Alpha"]],
    ["a document that opens", "b.velm", OPENED, ["Alpha", "Beta"]],
  ])("%s: its notice comes back when the wait ends", async (_label, name, told, titles) => {
    const refused: Reply = {
      status: "failed",
      error: { code: "reader.no-supported-line", message: "无法读取", attempts: [{ code: "READ_DIGEST_MISMATCH" }] },
    };
    const { controller, status, waiting, model, tabTitles } = await heldReads({ "bad.velm": refused });
    void controller.open({ name: "a.velm", selectionId: "1" });
    await flush();
    waiting[0]!(model({ materialEntries: [] }));
    await flush();
    expect(status()).toBe(OPENED);
    void controller.open({ name, selectionId: "2" });
    await flush();
    expect(tabTitles()).toEqual(titles);
    expect(waiting).toHaveLength(2);
    expect(status()).toBe(READING);
    waiting[1]!(model({ materialEntries: [] }));
    await flush();
    expect(status()).toBe(told);
  });
});

describe("the judgment page's fonts resolved ahead", () => {
  it("styles a copy of the judgment page inside the page while another page is shown, and leaves nothing behind", async () => {
    const { controller, container } = await mount();
    const app = () => container.querySelector("#app")!;
    const styled: { element: Element; inPage: boolean }[] = [];
    const real = window.getComputedStyle.bind(window);
    const spy = vi.spyOn(window, "getComputedStyle").mockImplementation((element, pseudo) => {
      styled.push({ element, inPage: app().contains(element) });
      return real(element, pseudo);
    });
    try {
      await controller.open({ name: "a.velm", selectionId: "1" });
      expect(container.querySelector('[data-reader-content="view"]')).not.toBeNull();
      const before = app().innerHTML;
      // Past the frame and the pause before the copy is made, and its tasks
      // (a loaded machine can stretch those tasks well past a second).
      for (let i = 0; i < 200 && !styled.some(({ element }) => element.closest("#issueReadingContent") !== null); i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await flush();
      const copy = styled.filter(({ element }) => !element.isConnected);
      expect(copy.some(({ element }) => element.closest("#issueReadingContent") !== null)).toBe(true);
      // Each was styled while in the page, under the reader's own region.
      expect(copy.every(({ inPage }) => inPage)).toBe(true);
      // Nothing of the copy stays: the view page is as it was drawn, one of each id.
      expect(app().innerHTML).toBe(before);
      expect(container.querySelectorAll("#mode-asset, #issueReadingContent")).toHaveLength(1);
      await controller.navigate("overview");
      expect(container.querySelectorAll("#issueReadingContent")).toHaveLength(1);
      expect(container.querySelector("#issueReadingContent [style*='display']")).toBeNull();
    } finally {
      spy.mockRestore();
    }
  });
});
