#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodeJpeg(Bytes, const Limits&) {
    fail("jpeg", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
