#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodePng(Bytes, const Limits&) {
    fail("png", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
