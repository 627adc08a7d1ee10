/*
 * Picks the folder that holds the remote page and loads that page's text. The search in
 * locate_remote_ui_dir tests only that a candidate exists, taking the resource folder's before the
 * source tree's; whether the folder may be served is decided afterwards in open_ui_folder, through
 * platform::trusted_path. A resource folder set in seams() replaces the program's own and also
 * rules out the source tree.
 */
#include "remote/ui_folder.hpp"

#include "platform/own_files.hpp"
#include "platform/process.hpp"
#include "remote/remote_server.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/path_normal.hpp"
#include "support/utf.hpp"

namespace marnel::remote {

namespace fs = std::filesystem;

namespace {

// Present when its metadata can be read (links followed).
bool present(const fs::path& p) {
    // With the error_code overload a failed lookup counts as absent instead of throwing.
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

bool runs_from_build_tree(const fs::path& program, const fs::path& build_root) {
    if (program.empty() || build_root.empty() || !program.is_absolute() || !build_root.is_absolute()) return false;
    // With build root /b, /b/bin/app gives "bin/app" and passes; /usr/bin/app gives
    // "../usr/bin/app" and the root itself gives ".", so both are refused.
    const fs::path rel = marnel::lexically_normal(program).lexically_relative(marnel::lexically_normal(build_root));
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

std::optional<fs::path> locate_remote_ui_dir() {
    if (auto res = resource_dir()) {
        for (const fs::path& c : {*res / "dist-remote", *res / "_up_" / "dist-remote"}) {
            bool ok = present(c);
            log_line("[RemoteServer] Checking resource_dir: " + shown(c) + " (exists: " + (ok ? "true" : "false") +
                     ")");
            if (ok) return c;
        }
    }
#if defined(MARNEL_SOURCE_ROOT) && defined(MARNEL_BUILD_ROOT)
    std::error_code ec;
    const fs::path build_root = marnel::weakly_canonical(MARNEL_BUILD_ROOT, ec);
    if (!seams().resource_dir && !ec && runs_from_build_tree(platform::program_path(), build_root)) {
        fs::path dev = fs::path(MARNEL_SOURCE_ROOT) / "dist-remote";
        if (present(dev)) {
            log_line("[RemoteServer] Using dev dist-remote at: " + shown(dev));
            return dev;
        }
    }
#endif
    return std::nullopt;
}

Result<UiFolder> open_ui_folder(const fs::path& folder) {
    auto refused = [&](const std::string& why) {
        return err("Not serving the remote page from " + shown(folder) + ": " + why);
    };
    auto root = platform::trusted_path(folder);
    if (!root) return refused(root.error());
    UiFolder ui{*root, std::nullopt};
    fs::path index = ui.root / "remote.html";
    if (!present(index)) return ui;
    // Checked apart from its folder, since the page may be a link leading elsewhere; the read
    // below uses the checked path, not the link.
    auto page = platform::trusted_path(index);
    if (!page) return refused(page.error());
    auto text = read_text_file(*page, 16 * kMiB);
    ui.index_html = text ? std::move(text).value() : std::string(kErrorPage);
    return ui;
}

}  // namespace marnel::remote
