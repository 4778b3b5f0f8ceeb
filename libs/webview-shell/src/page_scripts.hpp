/*
 * Two scripts carry a page's call to native code and bring the answer back. In the main world,
 * invoke numbers the call, keeps its promise in a map and sends JSON text in a DOM event; the
 * forwarder in the isolated world adds the page's address and posts it to the native handler. The
 * answer returns in a second event with the same id, which settles the promise and removes it from
 * the map. A successful value is itself JSON text and is parsed a second time. The forwarder must
 * be listening before the first call, since an event nobody hears is lost and its promise stays
 * pending.
 */
#pragma once
// Scripts injected into the top frame of every page.
namespace webview_shell::detail {

// kForwarder spells this name out as messageHandlers.webviewShell, so both must change together.
// When no such handler exists, the forwarder returns before it starts listening and calls get no
// reply.
inline constexpr const char* kBridgeHandler = "webviewShell";
// WebKit exposes a message handler only in the script world it was registered for, so the handler
// and kForwarder belong in this same world.
inline constexpr const char* kBridgeWorld = "webview-shell";

// Main world: the page interface, window.__webviewShell. Calls travel as DOM events to the
// isolated world, which alone can reach the native handler.
inline constexpr const char* kPageInterface = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__webviewShell')) return;
  const CALL = '__webview_shell_call', REPLY = '__webview_shell_reply';
  const doc = document, pending = new Map(), callbacks = new Map();
  let nextCall = 1, nextCallback = 1;
  doc.addEventListener(REPLY, (e) => {
    let r;
    try { r = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if (!r.ok) { p.reject(r.error); return; }
    let v = null;
    try { v = JSON.parse(r.value); } catch (_) {}
    p.resolve(v);
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    let detail;
    try { detail = JSON.stringify({id, cmd: String(cmd), args: args === undefined ? {} : args}); }
    catch (err) { reject(String(err)); return; }
    pending.set(id, {resolve, reject});
    doc.dispatchEvent(new CustomEvent(CALL, {detail}));
  });
  const listen = async (event, callback) => {
    const handler = nextCallback++;
    callbacks.set(handler, callback);
    let eventId;
    try { eventId = await invoke('plugin:event|listen', {event, handler}); }
    catch (err) { callbacks.delete(handler); throw err; }
    return () => { callbacks.delete(handler); return invoke('plugin:event|unlisten', {event, eventId}); };
  };
  const emit = (event, payload) => invoke('plugin:event|emit', {event, payload});
  const emitTo = (target, event, payload) => invoke('plugin:event|emit_to', {target, event, payload});
  const dispatch = (handlers, event, payload) => {
    for (const [handler, id] of handlers) {
      const cb = callbacks.get(handler);
      if (cb) { try { cb({event, id, payload}); } catch (err) { console.error(err); } }
    }
  };
  Object.defineProperty(window, '__webviewShell', {
    value: Object.freeze({invoke, listen, emit, emitTo, __dispatch: dispatch}),
    writable: false, configurable: false, enumerable: false});
})();)JS";

// Isolated world: forwards calls to the native handler with the page's real address.
inline constexpr const char* kForwarder = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.webviewShell;
  if (!handler) return;
  document.addEventListener('__webview_shell_call', (e) => {
    let call;
    try { call = JSON.parse(String(e.detail)); } catch (_) { return; }
    const reply = (r) => document.dispatchEvent(
        new CustomEvent('__webview_shell_reply', {detail: JSON.stringify(r)}));
    const message = JSON.stringify({cmd: call.cmd, args: call.args, href: location.href});
    handler.postMessage(message).then(
        (value) => reply({id: call.id, ok: true, value}),
        (err) => reply({id: call.id, ok: false,
                        error: String(err && err.message !== undefined ? err.message : err)}));
  });
})();)JS";

}  // namespace webview_shell::detail
