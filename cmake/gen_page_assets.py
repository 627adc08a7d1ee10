#!/usr/bin/env python3
"""Writes the C++ asset table of the built page: every file under the build folder becomes one
entry (URL path -> bytes)."""
import os
import re
import sys


def main(dist: str, out: str) -> None:
    files = []
    for root, _dirs, names in os.walk(dist):
        for n in sorted(names):
            full = os.path.join(root, n)
            rel = "/" + os.path.relpath(full, dist).replace(os.sep, "/")
            files.append((rel, full))
    files.sort()
    if not any(rel == "/index.html" for rel, _ in files):
        sys.exit(f"gen_page_assets: no index.html in {dist}")

    with open(os.path.join(dist, "index.html"), encoding="utf-8") as f:
        html = f.read()
    if re.search(r"<script(?![^>]*\bsrc=)[^>]*>", html):
        sys.exit("gen_page_assets: index.html has an inline script; the content policy forbids it")

    lines = [
        "// Generated from the page build by cmake/gen_page_assets.py; do not edit.",
        '#include "app/page_assets.hpp"',
        "",
        "#include <algorithm>",
        "#include <array>",
        "",
        "namespace marnel::app {",
        "namespace {",
    ]
    for i, (_rel, full) in enumerate(files):
        with open(full, "rb") as f:
            data = f.read()
        lines.append(f"alignas(16) const unsigned char a{i}[] = {{")
        for off in range(0, len(data), 40):
            lines.append(",".join(str(b) for b in data[off:off + 40]) + ",")
        lines.append("0};")
        lines.append(f"constexpr std::size_t n{i} = {len(data)};")
    lines.append(f"const std::array<PageAsset, {len(files)}> kAssets = {{{{")
    for i, (rel, _full) in enumerate(files):
        lines.append(f'    {{"{rel}", {{a{i}, n{i}}}}},')
    lines.append("}};")
    lines += [
        "}  // namespace",
        "",
        "std::span<const PageAsset> page_assets() { return kAssets; }",
        "",
        "std::optional<PageAsset> find_page_asset(std::string_view url_path) {",
        '    if (url_path == "/" || url_path.empty()) url_path = "/index.html";',
        "    auto it = std::lower_bound(kAssets.begin(), kAssets.end(), url_path,",
        "                               [](const PageAsset& a, std::string_view p) { return a.path < p; });",
        "    if (it == kAssets.end() || it->path != url_path) return std::nullopt;",
        "    return *it;",
        "}",
        "",
        "}  // namespace marnel::app",
        "",
    ]
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.replace(tmp, out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: gen_page_assets.py DIST OUT.cpp")
    main(sys.argv[1], sys.argv[2])
