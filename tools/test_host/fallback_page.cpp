// A small stand-in for the interface: the loading screen and a bridge that speaks the page's
// protocol (hello with the token, invoke / platform calls, channels, events), exposed to the
// browser tests as window.__marnelBridge.
#include "assets.hpp"

namespace marnel::testhost {

namespace {

// The root element keeps the loading screen until bridge.js replaces its content, which happens
// only once the first call is answered successfully; a rejected call leaves it in place. A module
// script runs after the document is parsed, so the root exists by then. The script's src must
// equal a path that find_asset knows.
constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>Marnel</title>
    <script type="module" src="/assets/bridge.js"></script>
  </head>
  <body>
    <div id="root"><div data-testid="loading-screen"><div>Marnel</div><div>Loading...</div></div></div>
  </body>
</html>
)";

// Calls made before the socket opens wait in queue and are flushed after the hello, because the
// host closes a connection whose first frame is anything else. Call and channel ids count
// separately from 1: the first Channel passed as an argument travels as "__CHANNEL__:1". Only
// channels that are direct values of args are registered, so items for one nested deeper find no
// receiver.
constexpr std::string_view kBridge = R"(const q = new URLSearchParams(location.search);
const socket = new WebSocket(q.get('bridge'));
const queue = [];
let open = false;
let nextCall = 1, nextChannel = 1;
const pending = new Map(), channels = new Map(), listeners = new Map();
const send = (m) => { const t = JSON.stringify(m); if (open) socket.send(t); else queue.push(t); };
socket.onopen = () => {
  socket.send(JSON.stringify({ kind: 'hello', token: q.get('token') ?? '' }));
  open = true;
  for (const t of queue.splice(0)) socket.send(t);
};
socket.onmessage = (e) => {
  const m = JSON.parse(e.data);
  if (m.kind === 'answer') {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    m.ok ? p.resolve(m.value) : p.reject(m.error);
  } else if (m.kind === 'channel') {
    channels.get(m.channel)?.onmessage(m.item);
  } else if (m.kind === 'event') {
    for (const h of listeners.get(m.event) ?? []) h({ event: m.event, payload: m.payload });
  }
};
class Channel {
  constructor(onmessage) { this.id = nextChannel++; this.onmessage = onmessage ?? (() => {}); }
  toJSON() { return '__CHANNEL__:' + this.id; }
}
function call(m) {
  const id = nextCall++;
  const owned = Object.values(m.args).filter((v) => v instanceof Channel);
  for (const c of owned) channels.set(c.id, c);
  return new Promise((resolve, reject) => {
    // A channel outlives its call's answer: a watch reports long after it answered its id.
    pending.set(id, { resolve, reject });
    send({ ...m, id });
  });
}
const bridge = {
  invoke: (cmd, args = {}) => call({ kind: 'invoke', cmd, args }),
  platform: (service, args = {}) => call({ kind: 'platform', service, args }),
  channel: (onmessage) => new Channel(onmessage),
  listen: (event, h) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(h);
    return () => listeners.get(event)?.delete(h);
  },
};
window.__marnelBridge = bridge;
bridge.invoke('get_shell_config').then(() => {
  document.getElementById('root').innerHTML = '<p>Back end: <span data-testid="doctor-status">ok</span></p>';
});
)";

}  // namespace

// Matches the exact path, so "/" or a path with a query yields nullopt. The views point at string
// literals and stay valid for the whole run.
std::optional<Asset> find_asset(std::string_view path) {
    if (path == "/index.html") return Asset{kIndex, "text/html; charset=utf-8"};
    if (path == "/assets/bridge.js") return Asset{kBridge, "text/javascript; charset=utf-8"};
    return std::nullopt;
}

// Empty because kIndex has no inline style element; adding one means listing its digest here.
std::span<const std::string_view> inline_style_hashes() { return {}; }

}  // namespace marnel::testhost
