# Image decoding for copy_image_to_clipboard (src/platform/image_pixbuf.cpp): gdk-pixbuf needs
# no display and no GTK.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_link_libraries(marnel_platform PUBLIC PkgConfig::GDK_PIXBUF)
