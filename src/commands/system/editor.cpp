/*
 * Opens a file at a line in an external editor, in a program of the user's choosing, or in the
 * file manager. The command first passes open_checked, then open_in_editor asks editor_recipe
 * which of the three ways applies. Known editors go to spawn_editor_process with a list of program
 * names, while a custom template is turned into a program and arguments by custom_command.
 * Failures to start come back as error text that names what was tried.
 */
#include "commands/system/editor.hpp"

#include "platform/process.hpp"
#include "support/utf.hpp"

namespace marnel::system::editor {

// Applying this twice is harmless: "-a.txt" becomes "./-a.txt", which no longer begins with "-".
// An empty path stays empty, and the check for it must come first because front() needs at least
// one character.
std::string file_argument(std::string_view file_path) {
    if (!file_path.empty() && file_path.front() == '-') return "./" + std::string(file_path);
    return std::string(file_path);
}

std::string location_argument(std::string_view file_path, uint32_t line) {
    return file_argument(file_path) + ":" + std::to_string(line);
}

Recipe editor_recipe(std::string_view editor, std::string_view file_path, uint32_t line) {
    using V = std::vector<std::string>;
    const std::string loc = location_argument(file_path, line);
    if (editor == "finder") return {RecipeKind::Reveal, V{"explorer"}, V{"/select,", file_argument(file_path)}};
    if (editor == "custom") return {RecipeKind::Custom, {}, {}};
    if (editor == "zed") return {RecipeKind::Spawn, V{"zed"}, V{loc}};
    if (editor == "sublime") return {RecipeKind::Spawn, V{"subl", "subl.exe"}, V{loc}};
    // These three share one form. For "cursor" the programs are "cursor" and then "cursor.cmd",
    // both started with -g and the location.
    for (std::string_view name : {"cursor", "windsurf", "antigravity"})
        if (editor == name) return {RecipeKind::Spawn, V{std::string(name), std::string(name) + ".cmd"}, V{"-g", loc}};
    return {RecipeKind::Spawn, V{"code", "code.cmd"}, V{"-g", loc}};
}

Result<platform::Launch> custom_command(std::string_view command_template, std::string_view file_path, uint32_t line) {
    static constexpr std::string_view kFile = "{file}", kLine = "{line}";
    const std::string file = file_argument(file_path);
    const std::string line_text = std::to_string(line);
    std::vector<std::string> words;
    for (std::string_view w : utf::split_words(command_template)) {
        std::string out;
        for (size_t i = 0; i < w.size();) {
            // substr stops at the end of the word, so a cut-off "{fil" does not match and is
            // copied character by character.
            if (w.substr(i, kFile.size()) == kFile) {
                out += file;
                i += kFile.size();
            } else if (w.substr(i, kLine.size()) == kLine) {
                out += line_text;
                i += kLine.size();
            } else {
                out.push_back(w[i++]);
            }
        }
        words.push_back(std::move(out));
    }
    if (words.empty()) return err("Empty command");
    platform::Launch l;
    l.program = std::move(words.front());
    // The first word has become the program, so the arguments start at the second. A template of
    // one word gives an empty list.
    l.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    return l;
}

// Stops at the first program that starts, so the order of the list is the order of preference. If
// none starts, the error lists every name but gives the reason for the last one only, as in
// "Tried: code, code.cmd. Last error: 'code.cmd': ...".
Status spawn_editor_process(const std::vector<std::string>& programs, const std::vector<std::string>& args) {
    std::string last;
    for (const auto& program : programs) {
        Status s = platform::launch_detached(program, args);
        if (s) return s;
        last = "'" + program + "': " + s.error();
    }
    std::string tried;
    for (const auto& program : programs) tried += (tried.empty() ? "" : ", ") + program;
    return err("Editor not found. Tried: " + tried + ". Last error: " + last);
}

// A missing template and an empty one give different errors: the first is refused here, the second
// comes back from custom_command as "Empty command" with no prefix added.
Status run_custom_editor_command(std::string_view file_path, uint32_t line,
                                 const std::optional<std::string>& command_template) {
    if (!command_template) return err("Custom command not provided");
    auto cmd = custom_command(*command_template, file_path, line);
    if (!cmd) return std::move(cmd).take_error();
    Status s = platform::launch_detached(cmd->program, cmd->args);
    if (!s) return err("Failed to execute custom command '" + cmd->program + "': " + s.error());
    return s;
}

// Takes the path as the user gave it, since the "./" guard is added here.
Status reveal_in_explorer(std::string_view file_path) {
    Status s = platform::reveal_in_file_manager(file_argument(file_path));
    if (!s) return err("Failed to reveal in Explorer: " + s.error());
    return s;
}

Status open_in_editor(const std::string& file_path, std::optional<uint32_t> line, const std::string& editor,
                      const std::optional<std::string>& custom_command_template) {
    const uint32_t n = line.value_or(1);
    Recipe r = editor_recipe(editor, file_path, n);
    switch (r.kind) {
        case RecipeKind::Reveal: return reveal_in_explorer(file_path);
        case RecipeKind::Custom: return run_custom_editor_command(file_path, n, custom_command_template);
        case RecipeKind::Spawn: break;
    }
    return spawn_editor_process(r.programs, r.args);
}

namespace {

namespace arg = commands::arg;

// Program arguments are C strings that end at the first NUL, so a template holding one is refused
// before anything starts.
Status open_checked(commands::CommandCtx& c, const std::string& file_path, const std::optional<uint32_t>& line,
                    const std::string& editor, const std::optional<std::string>& custom) {
    // Only the command that is run is checked: another editor ignores it.
    if (custom && editor == "custom" && !c.refuse_nul("customCommand", *custom, "a command line without NUL bytes"))
        return c.arg_error();
    return open_in_editor(file_path, line, editor, custom);
}

// The entry binds open_checked, not open_in_editor, so that a call by command name cannot skip the
// NUL check.
const commands::CommandEntry kCommands[] = {
    commands::bind<&open_checked>("open_in_editor", arg::path("filePath"), arg::optional<uint32_t>("lineNumber"),
                                  arg::text("editor"), arg::opt_text("customCommand")),
};

}  // namespace

std::span<const commands::CommandEntry> commands() { return kCommands; }

}  // namespace marnel::system::editor
