// A temporary HOME for the hook bridge's tests, removed afterwards, with small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace marnel::testing {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/marnel-hookbridge-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home = root_ / "home";
        std::filesystem::create_directories(home);
        // Copied before setenv replaces the variable, because the pointer getenv returns may not
        // stay valid after that.
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", old_home_.c_str(), 1);
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Answers an empty string for a file that cannot be opened, so a missing file and an empty one
    // look the same.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Makes the parent folders first and replaces any old content; append does neither, so its
    // folder must already exist.
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }
    static void append(const std::filesystem::path& p, const std::string& text) {
        std::ofstream f(p, std::ios::binary | std::ios::app);
        f << text;
    }

    // These only build paths: SetUp creates nothing below home.
    std::filesystem::path data() const { return home / ".marnel"; }
    std::filesystem::path settings() const { return home / ".claude" / "settings.json"; }
    std::filesystem::path events() const { return data() / "session-event.json"; }

    std::filesystem::path root_;
    std::filesystem::path home;

private:
    std::string old_home_;
};

}  // namespace marnel::testing
