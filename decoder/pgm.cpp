#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodePgm(Bytes, const Limits&) {
    fail("pgm", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
