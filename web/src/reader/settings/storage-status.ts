// What the interface says about local storage: the message of a storage
// code, the storage notice button and the settings dialog's legacy-data
// section, both driven by one inspection.

import type { InspectResult, ReaderStorage } from "./storage";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

const MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  "storage-ready": "旧设置和译文迁移已完成。重新打开作品，旧译文通过完整性核验后才能使用。",
  "storage-conflict": "旧数据与现有数据不同，均已保留。请先保留所需数据，再清除不需要的密钥或译文。",
  "storage-retired": "本地清除尚有残留，旧副本不会恢复。请关闭其他页面，重试清除密钥或相应译文。",
  "storage-delete-pending": "本地清除尚有残留，旧副本不会恢复。请关闭其他页面，重试清除密钥或相应译文。",
  "storage-migration-pending": "旧设置和译文仍在原位置，尚未用于当前页面。请关闭其他 Reader 页面和窗口，再迁移。",
  "storage-close-readers": "请先确认已关闭其他 Reader 页面和窗口。",
});
const OTHER_MESSAGE = "未能完成本地存储操作，未确认成功。请检查浏览器存储权限或空间后重试。";

// The Chinese source of a code's message; callers pass it through `t`.
function storageMessage(code: string): string {
  return Object.hasOwn(MESSAGES, code) ? (MESSAGES[code] as string) : OTHER_MESSAGE;
}

function storageNoticeText(code: string): string {
  return code === "storage-migration-pending" ? "旧设置和译文尚待迁移 · 打开设置" : "本地存储需要处理 · 打开设置";
}

// Sets an element's text from a Chinese source and keeps the source in
// `data-i18n`, so that a language switch can state it again.
function setSourceText(element: HTMLElement, source: string, t: Translate): void {
  element.textContent = source === "" ? "" : t(source);
  if (source === "") element.removeAttribute("data-i18n");
  else element.setAttribute("data-i18n", source);
}

// Inspects the storage and updates the notice `#storageNotice` and the
// dialog's section `#settingsStorageSection` under the root, when present.
function syncStorageStatus(root: ParentNode, storage: ReaderStorage, t: Translate): InspectResult {
  const result = storage.inspect();
  const notice = root.querySelector<HTMLElement>("#storageNotice");
  if (notice) {
    notice.hidden = result.ok;
    setSourceText(notice, result.ok ? "" : storageNoticeText(result.code), t);
  }
  const section = root.querySelector<HTMLElement>("#settingsStorageSection");
  if (section) {
    section.hidden = result.ok;
    const status = section.querySelector<HTMLElement>("#settingsStorageStatus");
    if (status) {
      setSourceText(status, result.ok ? "" : storageMessage(result.code), t);
    }
    const finish = section.querySelector<HTMLElement>("[data-storage-finish]");
    if (finish) finish.hidden = !(result.retired > 0 || result.deletions > 0);
  }
  return result;
}

export { storageMessage, storageNoticeText, syncStorageStatus, setSourceText, type Translate };
