// Decoding through gdk-pixbuf's loaders (no display needed). The loader is picked by the file's
// extension among the formats gdk-pixbuf knows, never by sniffing the contents. A picture's size
// is taken from its header before it is decoded, so one beyond the limit is refused before the
// decoder allocates anything; formats whose loader decodes first and tells the size after are
// not offered.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "platform/image.hpp"
#include "support/file_read.hpp"
#include "support/utf.hpp"

namespace marnel::platform {

std::optional<std::string> path_extension(std::string_view path) {
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    std::string_view name;
    size_t end = path.size();
    while (end > 0) {
        while (end > 0 && is_sep(path[end - 1])) --end;
        size_t begin = end;
        while (begin > 0 && !is_sep(path[begin - 1])) --begin;
        std::string_view comp = path.substr(begin, end - begin);
        end = begin;
        if (comp.empty() || comp == ".") continue;
        name = comp;
        break;
    }
    if (name.empty() || name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

// Formats whose loader tells the picture's size from the header and then stops when asked to:
// the others (ICNS and QuickTime nest a picture that is decoded whole first, XPM and XBM decode
// the whole text first, animated cursors hold many icons) could make the decoder take
// gigabytes before the size is known.
bool tells_size_first(std::string_view format) {
    for (std::string_view f : {"png", "jpeg", "gif", "bmp", "webp", "tiff", "tga", "pnm", "svg", "ico"})
        if (format == f) return true;
    return false;
}

// The name of the loader whose format lists the extension (case ignored).
std::optional<std::string> format_for_extension(const std::string& ext_lower) {
    std::optional<std::string> found;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f && !found; f = f->next) {
        auto* fmt = static_cast<GdkPixbufFormat*>(f->data);
        if (gdk_pixbuf_format_is_disabled(fmt)) continue;
        gchar** exts = gdk_pixbuf_format_get_extensions(fmt);
        for (gchar** e = exts; e && *e; ++e) {
            if (utf::to_lower(*e) == ext_lower) {
                gchar* name = gdk_pixbuf_format_get_name(fmt);
                found = std::string(name);
                g_free(name);
                break;
            }
        }
        g_strfreev(exts);
    }
    g_slist_free(formats);
    return found;
}

struct SizeCheck {
    uint64_t limit;
    bool too_big = false;
};

// Comes when the loader has read the header, before it allocates the picture. A size of 0 x 0
// makes the loader give up at once instead.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    if (width > 0 && height > 0 && uint64_t(width) * uint64_t(height) * 4 > check->limit) {
        check->too_big = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

Result<RgbaImage> decode_image_file(const std::filesystem::path& path, uint64_t limit) {
    // An image file larger than the decoder's default limit would not decode under it either.
    auto bytes = read_file(path, kDecodeLimit);
    if (!bytes) return std::move(bytes).take_error();
    auto ext = path_extension(path.native());
    auto format = ext ? format_for_extension(utf::to_lower(utf::lossy_utf8(*ext))) : std::nullopt;
    if (!format) return err("The image format could not be determined");
    if (!tells_size_first(*format)) return err("The image format " + *format + " is not supported");

    GError* raw = nullptr;
    std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new_with_type(format->c_str(), &raw));
    if (!loader) {
        std::unique_ptr<GError, GErrorFree> e(raw);
        return err(e ? e->message : "The image format could not be determined");
    }
    SizeCheck check{limit};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    // Fed in slices so that a picture whose header already exceeds the limit stops early.
    constexpr size_t kSlice = 64 * 1024;
    bool ok = true;
    for (size_t off = 0; ok && off < bytes->size() && !check.too_big; off += kSlice) {
        size_t n = std::min(kSlice, bytes->size() - off);
        ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data() + off), n, &raw);
    }
    // Some loaders (SVG) read everything first and tell the size only when closed.
    if (ok && !check.too_big) ok = gdk_pixbuf_loader_close(loader.get(), &raw);
    else gdk_pixbuf_loader_close(loader.get(), nullptr);
    std::unique_ptr<GError, GErrorFree> e(raw);
    if (check.too_big) return err("Memory limit exceeded");
    if (!ok) return err(e ? e->message : "The image could not be decoded");
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!pb) return err("The image could not be decoded");

    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB ||
        channels != (alpha ? 4 : 3))
        return err("The image could not be converted to RGBA");
    const guint8* src = gdk_pixbuf_read_pixels(pb);
    RgbaImage img;
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.pixels.resize(size_t(w) * size_t(h) * 4);
    uint8_t* dst = img.pixels.data();
    for (int y = 0; y < h; ++y) {
        const guint8* row = src + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x, dst += 4) {
            const guint8* px = row + size_t(x) * size_t(channels);
            dst[0] = px[0];
            dst[1] = px[1];
            dst[2] = px[2];
            dst[3] = alpha ? px[3] : 255;
        }
    }
    return img;
}

}  // namespace marnel::platform
