#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodeTga(Bytes, const Limits&) {
    fail("tga", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
