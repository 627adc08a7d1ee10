// The application handle with its shared service objects, made once before any page exists.
#pragma once
#include <memory>

#include "commands/base/call.hpp"

namespace marnel::app {

// Registers the terminal registry (told the agent's settings) next to the page link and the
// window controls of whichever program hosts the page.
std::shared_ptr<commands::App> make_app(std::shared_ptr<commands::PageLink> page,
                                        std::shared_ptr<commands::WindowControl> window);

}  // namespace marnel::app
