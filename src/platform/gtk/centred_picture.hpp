// A picture that the X server itself keeps in the middle of a window's area, whatever size the
// window is given and whether or not the toolkit has drawn yet: a child X window of the toplevel
// with the picture as its background, placed with centre gravity, so that a window manager that
// maps the window at another size than it asked for moves it to the new middle before the
// window shows. Where the display is not X there is none.
#pragma once
#include <gtk/gtk.h>

#include <functional>

namespace marnel::gtk {

class CentredPicture {
public:
    // In the realized toplevel `top`, a picture of width x height logical pixels drawn by `draw`
    // (from its top left), in the middle of the window's area below its top `above` pixels.
    CentredPicture(GtkWidget* top, int width, int height, int above, const std::function<void(cairo_t*)>& draw);
    // Takes the picture away. Its pixels stay on the screen until the toolkit draws there: the
    // window is never shown empty where it was.
    ~CentredPicture();
    CentredPicture(const CentredPicture&) = delete;
    CentredPicture& operator=(const CentredPicture&) = delete;

private:
    GdkWindow* window_ = nullptr;  // held, so the toplevel's X window is known to be alive
    unsigned long child_ = 0;      // the X window of the picture
};

}  // namespace marnel::gtk
