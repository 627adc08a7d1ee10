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

// What a window shows over its page until the page is on view: a title with a note below it,
// centred on the background; colours as "#rrggbb".
struct LoadingScreen {
    std::string_view title, note;
    std::string_view background, title_colour, note_colour;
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
