// The system clipboard for images under GTK: the desktop window's answer to
// WindowControl::set_clipboard_image. Callable from any thread; the work runs on the GTK main
// loop, which must be running (or the caller is that loop's thread).
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "support/result.hpp"

namespace marnel::gtk {

// Offers the image (8-bit RGBA rows, top to bottom) on the CLIPBOARD selection in every image
// format GTK can write (PNG first). The clipboard keeps its own copy of the pixels.
Status set_clipboard_image(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                           std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace marnel::gtk
