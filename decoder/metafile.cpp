#include "formats.h"
#include "text_exception.h"

namespace decoder {

// Metafile playback is not available yet: such paths fail cleanly.
Picture decodeWmf(Bytes, const Limits&) {
    fail("wmf", "metafiles are not supported", kErrorUnsupported);
}

Picture decodeEmf(Bytes, const Limits&) {
    fail("emf", "metafiles are not supported", kErrorUnsupported);
}

} // namespace decoder
