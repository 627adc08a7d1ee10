// A temporary HOME for one test: created fresh, set as $HOME, removed afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace marnel::testkit {

// HOME belongs to the whole process, so two of these must be nested, not interleaved, for the
// earlier value to come back.
class TempHome {
public:
    TempHome() {
        // A writable array, because mkdtemp puts the chosen name over the X's in place.
        char tmpl[] = "/tmp/marnel-home-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        const char* old = std::getenv("HOME");
        // Copied before setenv runs, which may invalidate the pointer from getenv.
        if (old) old_ = old;
        ::setenv("HOME", root_.c_str(), 1);
    }
    ~TempHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        // With an error code, a folder that cannot be removed does not throw out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& path() const { return root_; }

    // Writes a file below HOME, creating folders.
    std::filesystem::path write(const std::string& rel, const std::string& bytes) const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::filesystem::path root_;
    std::optional<std::string> old_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace marnel::testkit
