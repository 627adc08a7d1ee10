// The road of one platform-service call of the page: permission check (paths normalised
// first), argument decoding, the service of the host, and exactly one answer.
#pragma once
#include <functional>
#include <string>

#include "app/page_services.hpp"
#include "commands/base/call.hpp"
#include "support/json.hpp"

namespace marnel::app {

struct PlatformCall {
    std::string window = "main";  // label of the calling window
    std::string service;          // "<service>.<operation>", e.g. "dialog.open", "fs.watch"
    json::Value args = json::Value::object();
    // The answer: the value's compact JSON text, or the error text. Called exactly once, on
    // any thread.
    std::function<void(Result<std::string>)> answer;
};

// Services routed (arguments; answer):
//   dialog.open {directory?, multiple?, title?, defaultPath?, filters?: [{name, extensions}]};
//               null, a path, or a list of paths when multiple
//   dialog.ask / dialog.confirm {message, title?, kind?: "info"|"warning"|"error", okLabel?,
//               cancelLabel?}; true or false
//   dialog.message {message, title?, kind?, okLabel?}; null
//   fs.watch {path, recursive?, delayMs? (2000), onEvent: channel}; the watch id. Each notice
//               goes to the channel as {"kind":"create"|"modify"|"remove"|"other","paths":[..]}
//   fs.unwatch {id}; null (allowed wherever fs.watch is)
//   fs.read {path}; the file's bytes as a list of numbers   fs.write {path, data: text | bytes};
//               null   fs.remove {path, recursive?}; null (a link is removed, never followed).
//               Each acts on the place the path check resolved.
//   notification.is_permission_granted {}; bool   notification.request_permission {}; text
//   notification.notify {title, body?}; null
//   path.resolve_directory {directory: "home"}; path   path.join {paths: [..]}; path
//   path.normalize {path}; path
//   pty.spawn {file, args?, cols?, rows?, cwd?, env?: {NAME: text}}; the child's process id,
//               which names the terminal in the calls below (see app/page_terminals.hpp)
//   pty.write {pid, data: text | bytes}; null   pty.read {pid}; output as a list of numbers, or
//               null once it has ended   pty.resize {pid, cols, rows}; null   pty.kill {pid};
//               null   pty.exitstatus {pid}; the exit code once the child has ended
//   process.restart {}; no answer (the process ends), or the error when it could not restart
//   process.exit {code?}; no answer
//   updater.check {}; null, or the offer {rid, currentVersion, version, date, body, rawJson}
//   updater.download_and_install {rid, onEvent: channel}; null once installed. The channel gets
//               {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress",
//               "data":{"chunkLength":N}} per piece, {"event":"Finished"}
//   resources.close {rid}; null (forgets the offer)
//   shell.open {path}; null (only targets the opener's rule accepts)
//   window.set_theme {theme: "dark"|"light"|null}; null
// Any other granted operation answers "<service>.<operation> is not available".
void route_platform_call(PageServices& services, commands::PageLink& page, PlatformCall call);

}  // namespace marnel::app
