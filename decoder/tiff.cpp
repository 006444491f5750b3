#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodeTiff(Bytes, const Limits&) {
    fail("tiff", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
