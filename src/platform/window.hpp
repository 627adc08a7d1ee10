// The program's windows as the platform makes them: a window's fixed description (the product
// gives it), and its size, position and state as the window reports and takes them.
#pragma once
#include <string_view>

namespace marnel::platform {

struct WindowDescription {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width, height;
    int min_width, min_height;
    bool resizable, visible_at_start, decorations, dark_frame;
};

struct WindowState {
    int width = 0, height = 0;  // logical pixels
    int x = 0, y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

}  // namespace marnel::platform
