// The peer of the window benchmark: a bare WebKitGTK window of the same size that loads the
// same embedded page from a scheme of its own, with no menu, bridge, policy or set-up hook.
#include <webkit2/webkit2.h>

#include "app/page_assets.hpp"

namespace {

void serve(WebKitURISchemeRequest* req, gpointer) {
    auto asset = marnel::app::find_page_asset(webkit_uri_scheme_request_get_path(req));
    if (!asset) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(req, e);
        g_error_free(e);
        return;
    }
    GInputStream* in =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(in, static_cast<gint64>(asset->bytes.size()));
    std::string type(marnel::app::content_type_for(asset->path));
    webkit_uri_scheme_response_set_content_type(r, type.substr(0, type.find(';')).c_str());
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(in);
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "plain", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "plain");
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
    GtkWidget* view = webkit_web_view_new_with_context(ctx);
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "plain://localhost/index.html");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
