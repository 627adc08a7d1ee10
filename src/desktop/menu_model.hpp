// The native menu bar of the desktop program: five submenus of custom items (an id the page acts
// on, a label, an accelerator) and the desktop's standard items.
#pragma once
#include <span>

#include "platform/menu.hpp"

namespace marnel::desktop {

using platform::MenuItem;
using platform::Standard;
using platform::Submenu;

std::span<const Submenu> menu_bar();

}  // namespace marnel::desktop
