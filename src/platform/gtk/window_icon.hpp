// The window icon: 32 x 32 pixels of 8-bit RGBA, rows top to bottom, made from the
// application's icon set when the program is built.
#pragma once

namespace marnel::gtk {

inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace marnel::gtk
