// Opening a file at a line in the user's external editor, revealing it in the file manager, or
// running the user's own editor command line. The program lists are built by pure functions;
// the editor is started and never waited for.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "platform/desktop.hpp"

namespace marnel::system::editor {

enum class RecipeKind { Spawn, Reveal, Custom };

// Program names tried in order, and the arguments each is started with.
struct Recipe {
    RecipeKind kind = RecipeKind::Spawn;
    std::vector<std::string> programs;
    std::vector<std::string> args;
};

// A path that begins with "-" is handed on as "./-…" so no program takes it for an option.
std::string file_argument(std::string_view file_path);
// "<path>:<line>".
std::string location_argument(std::string_view file_path, uint32_t line);
// The recipe for `editor` (exact match; unknown names take "code"). For "custom" only the kind.
Recipe editor_recipe(std::string_view editor, std::string_view file_path, uint32_t line);
// The user's template split into words, then "{file}" and "{line}" replaced inside each word in
// one pass (a file name with blanks or "{line}" in it stays one argument, unchanged).
// Errors: "Empty command".
Result<platform::Launch> custom_command(std::string_view command_template, std::string_view file_path, uint32_t line);

Status spawn_editor_process(const std::vector<std::string>& programs, const std::vector<std::string>& args);
Status run_custom_editor_command(std::string_view file_path, uint32_t line,
                                 const std::optional<std::string>& command_template);
Status reveal_in_explorer(std::string_view file_path);
Status open_in_editor(const std::string& file_path, std::optional<uint32_t> line, const std::string& editor,
                      const std::optional<std::string>& custom_command_template);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::system::editor
