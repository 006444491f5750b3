#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodeBmp(Bytes, const Limits&) {
    fail("bmp", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
