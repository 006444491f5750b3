#include "decoder.h"
#include "formats.h"

namespace decoder {

Format formatFromPath(std::string_view) { return Format::Unknown; }

Format sniff(std::span<const uint8_t>) { return Format::Unknown; }

Picture decodeBytes(std::span<const uint8_t>, const Limits&) {
    fail("decoder", "not implemented yet", kErrorUnsupported);
}

Picture decodeFile(const std::string&, const Limits&) {
    fail("decoder", "not implemented yet", kErrorUnsupported);
}

} // namespace decoder
