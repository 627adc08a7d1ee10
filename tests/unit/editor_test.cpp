/*
 * Checks the commands built for opening a file in an editor, without starting one. The first test
 * feeds editor_recipe an editor name, a path and a line and compares the kind, the programs and
 * the arguments it answers; the second does the same for custom_command, which works from a
 * template string. Both walk a table of cases and compare whole vectors, so the order and the
 * split of the arguments count, not just their text.
 */
#include <gtest/gtest.h>

#include "commands/system/editor.hpp"

using marnel::system::editor::custom_command;
using marnel::system::editor::editor_recipe;
using marnel::system::editor::RecipeKind;
using V = std::vector<std::string>;

TEST(EditorRecipe, ProgramsAndArgumentsPerEditor) {
    struct Case {
        const char* editor;
        const char* path;
        uint32_t line;
        RecipeKind kind;
        V programs, args;
    } cases[] = {
        {"code", "/p/a.rs", 42, RecipeKind::Spawn, {"code", "code.cmd"}, {"-g", "/p/a.rs:42"}},
        {"Code", "/p/a.rs", 1, RecipeKind::Spawn, {"code", "code.cmd"}, {"-g", "/p/a.rs:1"}},
        {"", "a", 0, RecipeKind::Spawn, {"code", "code.cmd"}, {"-g", "a:0"}},
        {"vim", "a", 3, RecipeKind::Spawn, {"code", "code.cmd"}, {"-g", "a:3"}},
        {"cursor", "a b", 7, RecipeKind::Spawn, {"cursor", "cursor.cmd"}, {"-g", "a b:7"}},
        {"windsurf", "a", 7, RecipeKind::Spawn, {"windsurf", "windsurf.cmd"}, {"-g", "a:7"}},
        {"antigravity", "a", 7, RecipeKind::Spawn, {"antigravity", "antigravity.cmd"}, {"-g", "a:7"}},
        {"zed", "a", 9, RecipeKind::Spawn, {"zed"}, {"a:9"}},
        {"sublime", "a", 9, RecipeKind::Spawn, {"subl", "subl.exe"}, {"a:9"}},
        {"finder", "/p/a b.rs", 9, RecipeKind::Reveal, {"explorer"}, {"/select,", "/p/a b.rs"}},
        // A path that looks like an option is handed on as a relative path.
        {"code", "--new-window", 2, RecipeKind::Spawn, {"code", "code.cmd"}, {"-g", "./--new-window:2"}},
        {"zed", "-x", 2, RecipeKind::Spawn, {"zed"}, {"./-x:2"}},
        {"finder", "-x/y", 2, RecipeKind::Reveal, {"explorer"}, {"/select,", "./-x/y"}},
    };
    for (const auto& c : cases) {
        auto r = editor_recipe(c.editor, c.path, c.line);
        EXPECT_EQ(r.kind, c.kind) << c.editor;
        EXPECT_EQ(r.programs, c.programs) << c.editor;
        EXPECT_EQ(r.args, c.args) << c.editor << " " << c.path;
    }
    EXPECT_EQ(editor_recipe("custom", "a", 1).kind, RecipeKind::Custom);
}

// The template is split at blanks before placeholders are filled in. Done the other way round,
// "/p/my file {line}.rs" would break into two arguments and its own {line} would become 7. Quotes
// do not group words, so "\"my ed\"" yields the program "\"my" and a first argument "ed\"".
TEST(EditorCustomCommand, WordsFirstThenPlaceholders) {
    struct Case {
        const char* tmpl;
        const char* path;
        uint32_t line;
        const char* program;
        V args;
    } cases[] = {
        {"vim +{line} {file}", "/p/a.rs", 7, "vim", {"+7", "/p/a.rs"}},
        // A file name with blanks or placeholder text in it stays one argument, as it is.
        {"vim +{line} {file}", "/p/my file {line}.rs", 7, "vim", {"+7", "/p/my file {line}.rs"}},
        {"ed --goto={file}:{line}:{line}", "x", 3, "ed", {"--goto=x:3:3"}},
        {"  ed\t\u3000{file}\n", "x", 1, "ed", {"x"}},
        {"ed", "x", 1, "ed", {}},
        {"\"my ed\" {file}", "x", 1, "\"my", {"ed\"", "x"}},
        {"ed {file}", "-rf", 1, "ed", {"./-rf"}},
    };
    for (const auto& c : cases) {
        auto r = custom_command(c.tmpl, c.path, c.line);
        // Stops the test here on an error, because the next lines dereference r.
        ASSERT_TRUE(r) << c.tmpl;
        EXPECT_EQ(r->program, c.program) << c.tmpl;
        EXPECT_EQ(r->args, c.args) << c.tmpl;
    }
    // The no-break space and U+2028 count as blanks too, so the second template holds no word that
    // could be the program.
    for (const char* empty : {"", " \t\u00a0\u2028 "}) {
        auto r = custom_command(empty, "x", 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Empty command");
    }
}
