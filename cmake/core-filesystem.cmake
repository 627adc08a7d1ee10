# Image decoding for copy_image_to_clipboard: gdk-pixbuf needs no display and no GTK.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_link_libraries(marnel_core PUBLIC PkgConfig::GDK_PIXBUF)
