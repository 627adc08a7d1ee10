// Which event names the desktop shell delivers to the page: every character a letter or digit
// of any script, or one of "-", "/", ":" and "_". A terminal whose id holds anything else still
// runs; its events are dropped on delivery.
#pragma once
#include <string_view>

namespace marnel::app {

bool is_deliverable_event_name(std::string_view name);

}  // namespace marnel::app
