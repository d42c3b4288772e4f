/*
 * Builds the JavaScript texts that the shell gives to the page. bridge_script is a constant that
 * defines window.__VELM__; event_script produces calls to its __emit, while build_script and
 * test_mount_script define globals of their own. Values from outside enter the generated scripts
 * as serialized JSON. An event script that runs before the bridge exists does nothing, so that
 * event is lost.
 */
#include "platform/shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace velm::shell {

// A handed-over body waits in `bodies` until invoke sees its token in the response header, takes
// it out and returns it. It must be there before the response is handled, or invoke throws; a
// token still waiting is refused a second time. The first close handler tells the shell to start
// watching for close requests, and removing the last one tells it to stop. On a close event the
// window is destroyed unless a handler called preventDefault before returning, because the flag is
// read right after the loop.
std::string_view bridge_script()
{
    // Kept in step with the names above; the page reaches it as window.__VELM__.
    static constexpr std::string_view script = R"JS((() => {
  "use strict";
  if (window.__VELM__) return;
  const CLOSE_EVENT = "velm://close-requested";
  const listeners = new Map();
  const closeHandlers = new Set();
  // Large bodies the shell handed over through the web process extension,
  // by token, until their response arrives (it always comes after).
  const bodies = new Map();

  function takeBody(token, buffer) {
    if (typeof token !== "string" || !(buffer instanceof ArrayBuffer) || bodies.has(token)) return false;
    bodies.set(token, buffer);
    return true;
  }

  async function invoke(command, args) {
    const response = await fetch("ipc://localhost/" + encodeURIComponent(String(command)), {
      method: "POST",
      body: JSON.stringify(args === undefined ? {} : args),
    });
    if (!response.ok) throw new Error(await response.text());
    const type = response.headers.get("content-type") || "";
    if (type.startsWith("application/octet-stream")) {
      const token = response.headers.get("x-velm-body");
      if (token === null) return response.arrayBuffer();
      const body = bodies.get(token);
      bodies.delete(token);
      if (body === undefined) throw new Error("Command " + String(command) + " lost its reply");
      return body;
    }
    return JSON.parse(await response.text());
  }

  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (message) => handler(message);
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function destroyWindow() {
    return invoke("__shell_destroy_window", {});
  }

  function onCloseRequested(handler) {
    const entry = (message) => handler(message);
    closeHandlers.add(entry);
    if (closeHandlers.size === 1) invoke("__shell_watch_close", { active: true }).catch(() => {});
    return () => {
      if (closeHandlers.delete(entry) && closeHandlers.size === 0)
        invoke("__shell_watch_close", { active: false }).catch(() => {});
    };
  }

  function emit(message) {
    if (message === null || typeof message !== "object") return;
    const { event, payload } = message;
    if (event === CLOSE_EVENT) {
      let prevented = false;
      const closing = { event, payload, preventDefault() { prevented = true; } };
      for (const handler of [...closeHandlers]) {
        try { handler(closing); } catch (error) { console.error(error); }
      }
      if (!prevented) destroyWindow().catch(() => {});
      return;
    }
    for (const handler of [...(listeners.get(event) || [])]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  Object.defineProperty(window, "__VELM__", {
    value: Object.freeze({ invoke, listen, onCloseRequested, destroyWindow, __emit: emit, __takeBody: takeBody }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
    // The view points at static storage and stays valid. In the script, __emit copies the handlers
    // into an array before calling them, so a handler may remove itself, and one that throws is
    // logged without stopping the rest.
    return script;
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded())
        return std::nullopt;
    nlohmann::json message = {{"event", name}, {"payload", std::move(payload)}};
    // The guard keeps the script harmless in a document without the bridge. The `replace` handler
    // puts U+FFFD in place of invalid UTF-8, for instance in the name, where dump would otherwise
    // throw.
    return "window.__VELM__ && window.__VELM__.__emit("
        + message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

std::string build_script(std::string_view account_origin_overseas, std::string_view account_origin_domestic)
{
    nlohmann::json origins = {{"overseas", account_origin_overseas}, {"domestic", account_origin_domestic}};
    // The property can be neither changed nor redefined, so running this twice in one document
    // throws in the second run.
    return "Object.defineProperty(window, \"__VELM_BUILD__\", { value: Object.freeze({ accountOrigins: Object.freeze("
        + origins.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        + ") }), enumerable: false, configurable: false, writable: false });";
}

std::optional<std::string> test_mount_script(std::string_view translation_mode)
{
    if (translation_mode.empty() || translation_mode.size() > 32)
        return std::nullopt;
    // "side-by-side" passes, while "Full" fails at its capital. What remains is plain ASCII, so
    // the dump below needs no handler for invalid UTF-8.
    for (char c : translation_mode)
        if (!((c >= 'a' && c <= 'z') || c == '-'))
            return std::nullopt;
    nlohmann::json seams = {{"translationMode", translation_mode}};
    return "window.__VELM_TEST__ = Object.freeze(" + seams.dump() + ");";
}

} // namespace velm::shell
