// What the platform's services for the page take and report: the options of the dialogs and
// the notices of a file watch. The GTK desktop offers the services themselves
// (platform/gtk/desktop_services.hpp); the app routes the page's calls to whichever host offers
// them (app/page_services.hpp).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace marnel::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;  // folder to start in
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    std::optional<std::string> ok_label;      // ask: the first button ("Yes"), message: its one button ("Ok")
    std::optional<std::string> cancel_label;  // ask: the second button ("No")
};

enum class WatchKind { Create, Modify, Remove, Other };

// "create", "modify", "remove", "other"
inline const char* watch_kind_name(WatchKind k) {
    switch (k) {
        case WatchKind::Create: return "create";
        case WatchKind::Modify: return "modify";
        case WatchKind::Remove: return "remove";
        case WatchKind::Other: break;
    }
    return "other";
}

struct WatchNotice {
    WatchKind kind = WatchKind::Other;
    std::vector<std::string> paths;
};

}  // namespace marnel::platform
