#include "formats.h"
#include "text_exception.h"

namespace decoder {

Picture decodeGif(Bytes, const Limits&) {
    fail("gif", "format not supported yet", kErrorUnsupported);
}

} // namespace decoder
