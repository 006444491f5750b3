#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodePict(Bytes, const Limits&) {
    fail("pict", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
