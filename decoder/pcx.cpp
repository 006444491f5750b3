#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodePcx(Bytes, const Limits&) {
    fail("pcx", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
