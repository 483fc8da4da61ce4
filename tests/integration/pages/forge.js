// Runs in a frame of the host's own origin, where the host global is not injected, and
// tries the message channel directly with a guessed token.
const handler = window.webkit?.messageHandlers?.tessaryn;
let reply = null;
if (handler) {
  try {
    reply = await handler.postMessage({
      token: "0".repeat(64),
      name: "secure_set",
      args: { key: "tessaryn.device_token", value: "forged" },
    });
  } catch (error) {
    reply = { ok: false, thrown: String(error) };
  }
}
window.__forge = { desktop_host: typeof window.desktopHost, handler: Boolean(handler), reply };
