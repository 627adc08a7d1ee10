/*
 * Runs the path checks, the image-name check, image decoding and the clipboard copy against real
 * files, mostly comparing exact error texts. FileChecks gives a test its own temporary folder,
 * which is both the working directory and the parent of HOME, so relative and "~/" paths land
 * inside it. The decoding tests read prepared pictures under kImages instead. Clipboard calls pass
 * either a null window, which lets a good picture fail only at the last step, or a stub that
 * records what it is handed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/system/filesystem.hpp"
#include "platform/image.hpp"
#include "resource_use.hpp"

namespace fs = std::filesystem;
using namespace marnel;

namespace {

// Has to be an absolute path, since FileChecks changes the working directory before its tests copy
// from here.
const fs::path kImages = fs::path(MARNEL_SOURCE_DIR) / "tests/fixtures/images";

// HOME and the working directory belong to the whole process, so tests on this fixture cannot run
// side by side in threads.
class FileChecks : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name over the X's in place.
        char tmpl[] = "/tmp/marnel-fs-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // Copied into a string, as the pointer getenv returns may not survive the setenv below.
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        fs::create_directories(root_ / "home");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        // Leave the folder before it is deleted; a process standing in a removed directory would
        // make current_path() fail in the next SetUp.
        fs::current_path(old_cwd_);
        ::setenv("HOME", old_home_.c_str(), 1);
        fs::remove_all(root_);
    }
    // The parent folder must exist already: ofstream creates no folders, and a failed open goes
    // unnoticed here.
    void touch(const fs::path& p) { std::ofstream(root_ / p) << "x"; }
    fs::path root_, old_cwd_;
    std::string old_home_;
};

}  // namespace

TEST_F(FileChecks, DirectoriesFilesAndLinks) {
    fs::create_directories(root_ / "dir");
    touch("file");
    fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
    // Links are followed, so a link to a folder counts as a folder and a dangling one as neither
    // kind. An empty path is neither as well.
    struct Case {
        std::string path;
        bool dir, file;
    } cases[] = {
        {(root_ / "dir").string(), true, false},
        {"dir", true, false},
        {"dirlink", true, false},
        {"file", false, true},
        {"missing", false, false},
        {"dangling", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system::filesystem::is_directory(c.path), c.dir) << c.path;
        EXPECT_EQ(system::filesystem::check_file_exists(c.path), c.file) << c.path;
    }
}

TEST_F(FileChecks, OnlyTildeSlashIsExpanded) {
    touch("home/notes.txt");
    fs::create_directories(root_ / "~");
    EXPECT_TRUE(system::filesystem::check_file_exists("~/notes.txt"));
    EXPECT_FALSE(system::filesystem::check_file_exists("~notes.txt"));
    EXPECT_FALSE(system::filesystem::check_file_exists("~"));
    // Now both readings of "~/notes.txt" exist: the one under HOME and the literal one in the
    // working directory.
    touch("~/notes.txt");  // a folder literally named "~" in the current folder
    EXPECT_TRUE(system::filesystem::check_file_exists("./~/notes.txt"));
    fs::remove(root_ / "home/notes.txt");
    // The literal "~/notes.txt" is still there, so false shows that the expanded path is the sole
    // one tried.
    EXPECT_FALSE(system::filesystem::check_file_exists("~/notes.txt"));
}

// The answer comes from the name alone, so a file that does not exist still counts. Case is
// ignored and the last extension decides: "x.tar.gif" passes, "a.png.txt" does not. A leading dot
// starts a name, not an extension, so ".png" fails, while "..png" is the name "." with the
// extension ".png".
TEST(ImageFile, ExtensionTable) {
    struct Case {
        const char* path;
        bool image;
    } cases[] = {
        {"a.png", true},
        {"a.JPG", true},
        {"a.Png", true},
        {"x.tar.gif", true},
        {"/no/such/file.webp", true},
        {"b.bmp", true},
        {"c.jpeg", true},
        {"shot.png/", true},
        {"shot.png/.", true},
        {"..png", true},
        {"a.tiff", false},
        {"a.svg", false},
        {".png", false},
        {"png", false},
        {"a.", false},
        {"dir.png/..", false},
        {"", false},
        {"a.png.txt", false},
        {"a.pn", false},
    };
    for (const auto& c : cases) EXPECT_EQ(system::filesystem::is_image_file(c.path), c.image) << c.path;
}

TEST(ImageDecode, SixteenBitBecomesEightBitRgba) {
    auto rgb = platform::decode_image_file(kImages / "rgb16.png");
    ASSERT_TRUE(rgb) << rgb.error();
    EXPECT_EQ(rgb->width, 2u);
    EXPECT_EQ(rgb->height, 2u);
    // Rows top to bottom; no alpha in the file gives opaque alpha.
    std::vector<uint8_t> want = {0x12, 0x34, 0x56, 0xff, 0xab, 0xcd, 0xef, 0xff,
                                 0x00, 0xff, 0x00, 0xff, 0x80, 0x40, 0x20, 0xff};
    EXPECT_EQ(rgb->pixels, want);

    auto rgba = platform::decode_image_file(kImages / "rgba16.png");
    ASSERT_TRUE(rgba) << rgba.error();
    // Two pixels in one row, four bytes each. The second keeps its colour at alpha 0, so colours
    // are not multiplied by alpha.
    std::vector<uint8_t> want_a = {0x10, 0x20, 0x30, 0x80, 0xf0, 0xe0, 0xd0, 0x00};
    EXPECT_EQ(rgba->pixels, want_a);
}

using marnel::fixtures::AddressSpaceLimit;

// This process's largest resident size so far, in MiB.
uint64_t peak_mib() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB, hence one division for MiB. The value is a high-water mark and
    // never falls, so memory taken and already freed still shows.
    return static_cast<uint64_t>(ru.ru_maxrss) / 1024;
}

// Small files (a few dozen to a few hundred bytes, each a valid picture with the size in its
// header raised to 12000 x 12000 or more, beyond the 512 MiB limit) are refused from the header:
// the decoder never takes the picture's memory. A format whose loader decodes a nested picture
// whole before it tells the size is not offered at all. (The address-space limit only keeps a
// decoder that allocates first from taking the machine's memory.)
TEST(ImageDecode, AHeaderBeyondTheLimitIsRefusedBeforeTheDecoderAllocates) {
    // At four bytes a pixel, 12000 x 12000 comes to 576,000,000 bytes, about 549 MiB: over the 512
    // MiB limit, yet below this 1 GiB cap.
    AddressSpaceLimit limit(1ull << 30);
    const uint64_t before = peak_mib();
    for (const char* ext : {"png", "jpg", "gif", "bmp", "webp", "tif", "tga", "ppm", "svg"}) {
        auto r = platform::decode_image_file(kImages / (std::string("header-too-big.") + ext));
        ASSERT_FALSE(r) << ext;
        EXPECT_EQ(r.error(), "Memory limit exceeded") << ext;
        EXPECT_LT(peak_mib(), before + 64) << ext << ": the decoder took the picture's memory";
    }
    auto nested = platform::decode_image_file(kImages / "nested-too-big.icns");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), "The image format icns is not supported");
    // The null window plays no part: decoding fails first, as the "Failed to open image" prefix
    // shows.
    Status s = system::filesystem::copy_image_to_clipboard((kImages / "header-too-big.png").string(), nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Failed to open image: Memory limit exceeded");
    EXPECT_LT(peak_mib(), before + 64);
}

TEST_F(FileChecks, ClipboardCopyErrors) {
    fs::copy_file(kImages / "rgb16.png", root_ / ".png");
    fs::copy_file(kImages / "rgb16.png", root_ / "noext");
    fs::copy_file(kImages / "rgb16.png", root_ / "pic.jpg");
    fs::copy_file(kImages / "rgb16.png", root_ / "pic.PNG");
    // Paths are relative to the fixture's folder. The "pic.jpg" row checks just the prefix,
    // leaving the decoder's own wording open. "pic.PNG" decodes and fails afterwards, for want of
    // a window.
    struct Case {
        const char* path;
        const char* error_start;
    } cases[] = {
        {".png", "Failed to open image: The image format could not be determined"},
        {"noext", "Failed to open image: The image format could not be determined"},
        {"pic.jpg", "Failed to open image: "},  // the format comes from the name, not the bytes
        {"missing.png", "Failed to open image: No such file or directory"},
        {"pic.PNG", "Failed to copy image to clipboard: The selected clipboard is not supported"},
    };
    for (const auto& c : cases) {
        Status s = system::filesystem::copy_image_to_clipboard(c.path, nullptr);
        ASSERT_FALSE(s) << c.path;
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(s.error().rfind(c.error_start, 0), 0u) << c.path << ": " << s.error();
    }
    // The decoded picture takes 2 x 2 x 4 = 16 bytes, so a limit of 15 is one too few.
    auto big = platform::decode_image_file(kImages / "rgb16.png", 15);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "Memory limit exceeded");
}

TEST_F(FileChecks, ClipboardCopyTakesOnlyRegularFiles) {
    // Reading /dev/zero never reaches an end, and a plain open of a FIFO for reading waits for a
    // writer, so a copy that skipped the file-type check could hang here.
    fs::create_symlink("/dev/zero", root_ / "zero.png");
    ASSERT_EQ(::mkfifo((root_ / "fifo.png").c_str(), 0600), 0);
    fs::create_directories(root_ / "dir.png");
    for (const char* p : {"zero.png", "fifo.png", "dir.png"}) {
        Status s = system::filesystem::copy_image_to_clipboard(p, nullptr);
        ASSERT_FALSE(s) << p;
        EXPECT_TRUE(s.error().starts_with("Failed to open image: ")) << p << ": " << s.error();
    }
    EXPECT_EQ(system::filesystem::copy_image_to_clipboard("zero.png", nullptr).error(),
              "Failed to open image: Not a regular file");
}

TEST(ImageClipboard, DecodedImageReachesTheWindow) {
    struct Window : commands::WindowControl {
        void set_vibrancy(bool) override {}
        Status set_clipboard_image(uint32_t w, uint32_t h, const std::vector<uint8_t>& px) override {
            got_w = w, got_h = h, got = px;
            // Failing after recording lets one call show both that the pixels arrived and that the
            // window's error is passed on behind the prefix.
            return err("held by another party");
        }
        uint32_t got_w = 0, got_h = 0;
        std::vector<uint8_t> got;
    } win;
    Status s = system::filesystem::copy_image_to_clipboard((kImages / "rgba16.png").string(), &win);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Failed to copy image to clipboard: held by another party");
    EXPECT_EQ(win.got_w, 2u);
    EXPECT_EQ(win.got_h, 1u);
    EXPECT_EQ(win.got.size(), 8u);
}
