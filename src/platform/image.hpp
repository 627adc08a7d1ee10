// Image decoding for the clipboard: a file decoded whole (format chosen by its extension) into
// 8-bit RGBA, whatever its bit depth or pixel layout.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace marnel::platform {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4, rows top to bottom, R G B A
};

// The decoded image may take at most this many bytes.
inline constexpr uint64_t kDecodeLimit = 512ull << 20;

// The extension of the path's last component (trailing separators and "." components
// ignored; none for ".png", ".." or a name without a dot; empty for "name.").
std::optional<std::string> path_extension(std::string_view path);

// Errors are the system's or the decoder's text ("The image format could not be determined"
// when the extension names no format the decoder has, "Memory limit exceeded" when the header
// claims a picture beyond `limit`, found before anything of the picture is decoded).
Result<RgbaImage> decode_image_file(const std::filesystem::path& path, uint64_t limit = kDecodeLimit);

}  // namespace marnel::platform
