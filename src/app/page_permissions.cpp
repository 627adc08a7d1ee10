/*
 * Decides whether a page call may go ahead, by operation name and, for file operations, by path. A
 * static table lists the operations of each service; check looks the call up there first and only
 * then tests the path. For that, scoped_path folds the path and follows its links, does the same
 * to each tree the operation may reach, and wants both forms inside. The verdict describes the
 * disk at that moment, which is why scoped_path hands back the resolved place and not a bare yes.
 */
#include "app/page_permissions.hpp"
#include "support/path_normal.hpp"

#include <array>
#include <vector>

namespace marnel::app::perm {

namespace fs = std::filesystem;

namespace {

struct ServiceOps {
    std::string_view service;
    std::vector<std::string_view> ops;
};

// An entry here passes the name test only. A file operation for which trees_for gives no tree,
// such as exists or mkdir, is still refused by its path.
const std::vector<ServiceOps>& table() {
    static const std::vector<ServiceOps> t = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"exists", "mkdir", "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "remove", "scope-app-index", "scope-app-recursive", "watch", "write"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "request_permission", "show"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"pty", {"exitstatus", "kill", "read", "resize", "spawn", "write"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window-state", {"filename", "restore_state", "save_window_state"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "set_theme",
          "theme",
          "title"}}};
    return t;
}

// Trees below $HOME that a file operation may reach (everything strictly inside them).
std::vector<std::string_view> trees_for(std::string_view op) {
    if (op == "watch" || op == "read" || op == "write") return {".marnel", ".claude"};
    // Removal reaches less than writing: a file directly in ~/.claude can be overwritten but not
    // removed.
    if (op == "remove") return {".claude/skills"};
    return {};
}

// Compares whole components, not characters, and never touches the disk, so both paths must be
// folded beforehand. With the base /h/.claude, /h/.claude/a is inside, while /h/.claude itself and
// /h/.claude-old are not.
bool strictly_inside(const fs::path& p, const fs::path& base) {
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (bi->empty()) continue;  // a trailing separator of the base
        if (pi == p.end() || *pi != *bi) return false;
    }
    // Something must be left after the base; an empty component from a trailing separator does not
    // count.
    for (; pi != p.end(); ++pi)
        if (!pi->empty()) return true;
    return false;
}

fs::path fold(const fs::path& p) {
    fs::path n = marnel::lexically_normal(p);
    // The root has no file name either, but it must stay as it is and not be cut to a parent.
    if (n.has_filename() || n == n.root_path()) return n;
    return n.parent_path();  // "a/b/" → "a/b"
}

// True when a folder on the way to `p`, or `p` itself, is a symbolic link: what is left of a
// resolved path that still holds one is a dangling link (or a loop), which a write would follow
// to wherever it points.
bool holds_link(const fs::path& p) {
    fs::path prefix;
    for (const auto& part : p) {
        prefix /= part;
        std::error_code ec;
        // Looks at the link itself. A status that follows links would report a dangling one as not
        // found, and the walk would end without noticing it.
        auto st = fs::symlink_status(prefix, ec);
        if (ec || st.type() == fs::file_type::not_found) return false;  // nothing further exists
        if (st.type() == fs::file_type::symlink) return true;
    }
    return false;
}

}  // namespace

// The tail of the path need not exist, so a file about to be created can be resolved too.
std::optional<fs::path> resolve(const fs::path& p) {
    std::error_code ec;
    fs::path r = marnel::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    r = fold(r);
    if (holds_link(r)) return std::nullopt;
    return r;
}

std::span<const Grant> grants() {
    // Flattened from the table on the first call. The returned span views this static vector, so
    // it stays valid after the call.
    static const std::vector<Grant> all = [] {
        std::vector<Grant> g;
        for (const auto& s : table())
            for (auto op : s.ops) g.push_back({s.service, op});
        return g;
    }();
    return all;
}

bool operation_allowed(std::string_view window, std::string_view service, std::string_view operation) {
    if (window != "main") return false;
    for (const auto& s : table()) {
        if (s.service != service) continue;
        for (auto op : s.ops)
            if (op == operation) return true;
    }
    return false;
}

std::optional<fs::path> scoped_path(std::string_view operation, std::string_view path, const fs::path& home) {
    fs::path p(path);
    // The system would cut a path at a NUL byte, so the checked path would not be the used one.
    if (path.empty() || path.find('\0') != std::string_view::npos || !p.is_absolute() || home.empty())
        return std::nullopt;
    // Folding comes before the comparison, so that /h/.claude/../x is judged as /h/x and falls
    // outside the tree.
    p = fold(p);
    auto real = resolve(p);
    if (!real) return std::nullopt;
    for (auto tree : trees_for(operation)) {
        fs::path base = fold(home / tree);
        // The tree is resolved as well, so one that is itself a link still works: if /h/.claude
        // leads to /d/c, then /h/.claude/a has to resolve to something inside /d/c.
        auto real_base = resolve(base);
        // The path as written and the place it leads to must both lie inside the tree, so a
        // link inside the tree cannot hand out a file outside it.
        if (real_base && strictly_inside(p, base) && strictly_inside(*real, *real_base)) return real;
    }
    return std::nullopt;
}

bool path_allowed(std::string_view operation, std::string_view path, const fs::path& home) {
    return scoped_path(operation, path, home).has_value();
}

Status check(std::string_view window, std::string_view service, std::string_view operation,
             const std::optional<std::string>& path, const fs::path& home) {
    if (!operation_allowed(window, service, operation))
        return err(std::string(service) + "." + std::string(operation) + " not allowed");
    // The two scope names pass on the name test alone. Every other fs operation needs a path, and
    // a missing one is refused like a forbidden one.
    if (service == "fs" && operation != "scope-app-index" && operation != "scope-app-recursive") {
        if (!path || !path_allowed(operation, *path, home))
            return err("forbidden path: " + (path ? *path : std::string()));
    }
    return ok_status();
}

}  // namespace marnel::app::perm
