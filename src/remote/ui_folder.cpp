#include "remote/ui_folder.hpp"

#include "platform/process.hpp"
#include "remote/remote_server.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/utf.hpp"

namespace marnel::remote {

namespace fs = std::filesystem;

namespace {

// Present when its metadata can be read (links followed).
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string shown(const fs::path& p) { return escape_for_log(p.string()); }

std::optional<fs::path> resource_dir() {
    if (seams().resource_dir) return seams().resource_dir;
    fs::path exe = platform::program_path();
    if (exe.empty()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

fs::path locate_remote_ui_dir() {
    if (auto res = resource_dir()) {
        for (const fs::path& c : {*res / "dist-remote", *res / "_up_" / "dist-remote"}) {
            bool ok = present(c);
            log_line("[RemoteServer] Checking resource_dir: " + shown(c) + " (exists: " + (ok ? "true" : "false") +
                     ")");
            if (ok) return c;
        }
    }
#ifdef MARNEL_SOURCE_ROOT
    if (!seams().resource_dir) {
        fs::path dev = fs::path(MARNEL_SOURCE_ROOT) / "dist-remote";
        if (present(dev)) {
            log_line("[RemoteServer] Using dev dist-remote at: " + shown(dev));
            return dev;
        }
    }
#endif
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && cwd.has_parent_path() && cwd != cwd.root_path()) {
        fs::path up = cwd.parent_path() / "dist-remote";
        if (present(up)) return up;
    }
    return fs::path("dist-remote");
}

std::optional<std::string> read_index_page(const fs::path& folder) {
    fs::path index = folder / "remote.html";
    if (!present(index)) return std::nullopt;
    auto text = read_text_file(index, 16 * kMiB);
    if (!text) return std::string(kErrorPage);
    return std::move(text).value();
}

}  // namespace marnel::remote
