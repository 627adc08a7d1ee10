/*
 * Converts window states to and from a JSON file that holds one object per window label. Loading
 * checks each entry by itself and leaves out those that fail, so one bad entry does not cost the
 * others. Saving takes the path's lock, loads what is there, replaces one label and rewrites the
 * whole file.
 */
#include "app/window_state.hpp"

#include <cstdlib>

#include "app/manifest.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/home_folders.hpp"
#include "support/json.hpp"

namespace marnel::app {

namespace fs = std::filesystem;
using json::Value;

namespace {

std::optional<WindowState> from_value(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    WindowState s;
    // The range is tested on the 64-bit value before it is narrowed to int. A width of 0 or 800.5
    // fails, while an x of -1920 passes, since positions may be negative.
    auto num = [&](const char* k, int& out, int lo, int hi) {
        auto it = v.find(k);
        if (it == v.end() || !it->is_number_integer()) return false;
        auto n = it->get<int64_t>();
        if (n < lo || n > hi) return false;
        out = static_cast<int>(n);
        return true;
    };
    // A missing flag keeps the struct's default, but one of another type rejects the whole entry.
    auto flag = [&](const char* k, bool& out) {
        auto it = v.find(k);
        if (it == v.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    constexpr int kMax = 1 << 20;
    if (!num("width", s.width, 1, kMax) || !num("height", s.height, 1, kMax) || !num("x", s.x, -kMax, kMax) ||
        !num("y", s.y, -kMax, kMax))
        return std::nullopt;
    if (!flag("maximized", s.maximized) || !flag("visible", s.visible) || !flag("decorated", s.decorated) ||
        !flag("fullscreen", s.fullscreen))
        return std::nullopt;
    return s;
}

json::Ordered to_value(const WindowState& s) {
    json::Ordered o = json::Ordered::object();
    o["width"] = s.width;
    o["height"] = s.height;
    o["x"] = s.x;
    o["y"] = s.y;
    o["maximized"] = s.maximized;
    o["visible"] = s.visible;
    o["decorated"] = s.decorated;
    o["fullscreen"] = s.fullscreen;
    return o;
}

}  // namespace

std::optional<fs::path> window_state_file() {
    fs::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to the home folder; only an absolute path is
    // used.
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        auto home = user_home_dir();
        if (!home) return std::nullopt;
        base = *home / ".config";
    }
    return base / std::string(manifest::kIdentifier) / ".window-state.json";
}

std::map<std::string, WindowState> load_window_states(const fs::path& file) {
    std::map<std::string, WindowState> out;
    auto text = read_file(file, kMiB);
    if (!text) return out;
    Value v = json::parse_outside(text.value());
    if (v.is_discarded() || !v.is_object()) return out;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (auto s = from_value(it.value())) out[it.key()] = *s;
    return out;
}

Status save_window_state(const fs::path& file, const std::string& label, const WindowState& state) {
    // Held from the load to the write; otherwise two savers could load the same content and the
    // later write would drop the other's entry.
    auto guard = lock_path(file);
    auto all = load_window_states(file);
    all[label] = state;
    json::Ordered doc = json::Ordered::object();
    for (const auto& [k, s] : all) doc[k] = to_value(s);
    if (auto s = create_dirs(file.parent_path()); !s) return s;
    return write_file_atomic(file, json::indented(doc));
}

}  // namespace marnel::app
