#include "app/services.hpp"

#include "pty/pty_manager.hpp"
#include "ws_server/remote_server.hpp"

namespace marnel::app {

std::shared_ptr<App> make_app(std::shared_ptr<PageLink> page, std::shared_ptr<WindowControl> window) {
    auto a = std::make_shared<App>();
    a->page = std::move(page);
    a->pty = std::make_shared<pty::PtyManager>();
    a->remote = std::make_shared<remote::RemoteServerSlot>();
    a->window = std::move(window);
    return a;
}

}  // namespace marnel::app
