// SPDX-License-Identifier: GPL-2.0-or-later
// Build-time tool: desktop_entry TEMPLATE OUTPUT writes TEMPLATE to OUTPUT with
// @PICTURE_MIME_TYPES@ replaced by the MIME types of every format the decoder reads, so
// that a desktop entry's MimeType line comes from the decoder's format table.

#include <decoder/decoder.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: desktop_entry TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "desktop_entry: cannot read %s\n", argv[1]);
        return 1;
    }
    static const std::string kPlaceholder = "@PICTURE_MIME_TYPES@";
    std::string out = text;
    for (size_t at = out.find(kPlaceholder); at != std::string::npos; at = out.find(kPlaceholder, at)) {
        const std::string types = decoder::pictureMimeTypes();
        out.replace(at, kPlaceholder.size(), types);
        at += types.size();
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "desktop_entry: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
