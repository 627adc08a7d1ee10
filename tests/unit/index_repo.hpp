// A repository for the tests of the index reader, with git run in it and the index's entries
// written as git lists them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/git/index_file.hpp"
#include "platform/process.hpp"
#include "test_home.hpp"

namespace marnel::testkit {

namespace fs = std::filesystem;

// git run in `dir` as a user runs it, with `input` as its standard input when there is one.
inline std::string git_in(const fs::path& dir, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"});
    std::string cmd;
    for (const auto& a : args) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " " + q + "'";
    }
    if (!input.empty()) {
        fs::path in = dir / ".git" / "input";
        std::FILE* f = std::fopen(in.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
        cmd += " <'" + in.string() + "'";
    }
    auto r = platform::run("sh", {"-c", "git" + cmd});
    EXPECT_TRUE(r && r->exit_code == 0) << cmd << ": " << (r ? r->err : r.error());
    return r ? r->out : std::string();
}

// The entries as `git ls-files -z --stage` lists them.
inline std::string listed(const std::vector<git::IndexEntry>& entries) {
    std::string s;
    char mode[16];
    for (const auto& e : entries) {
        std::snprintf(mode, sizeof mode, "%06o", e.mode);
        s += std::string(mode) + " " + e.object + " " + std::to_string(e.stage) + "\t" + e.path + '\0';
    }
    return s;
}

struct Repo {
    testkit::TempHome home;
    fs::path dir;
    size_t hash = 20;

    explicit Repo(const std::vector<std::string>& init = {}) : dir(home.path() / "repo") {
        std::vector<std::string> args = {"init", "-q", "-b", "main"};
        args.insert(args.end(), init.begin(), init.end());
        args.push_back(dir.string());
        git_in(home.path(), args);
        for (const auto& a : init)
            if (a == "--object-format=sha256") hash = 32;
    }
    void write(const std::string& rel, const std::string& text) const { home.write("repo/" + rel, text); }
    std::string run(std::vector<std::string> args, const std::string& input = "") const {
        return git_in(dir, std::move(args), input);
    }
    std::string blob(const std::string& text) const {
        std::string id = run({"hash-object", "-w", "--stdin"}, text);
        return id.substr(0, id.size() - 1);
    }
    // A tree of ordinary files, an executable, a link and a gitlink, committed.
    void usual() const {
        write("a.txt", "a\n");
        write("dir/b.txt", "b\n");
        write("dir/deeper/c.sh", "#!/bin/sh\n");
        fs::permissions(dir / "dir/deeper/c.sh", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_symlink("a.txt", dir / "link");
        run({"add", "-A"});
        run({"commit", "-q", "-m", "base"});
        std::string head = run({"rev-parse", "HEAD"});
        run({"update-index", "--add", "--cacheinfo", "160000," + head.substr(0, head.size() - 1) + ",sub"});
    }
    std::optional<std::vector<git::IndexEntry>> read() const {
        auto r = git::read_index((dir / ".git/index").string(), (dir / ".git").string(), hash);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::nullopt;
    }
    std::string expected(bool sparse = false) const {
        std::vector<std::string> args = {"ls-files", "-z", "--stage"};
        if (sparse) args.push_back("--sparse");
        return run(args);
    }
};

}  // namespace marnel::testkit
