/*
 * Turns a format, reason and code into one thrown exception.
 */
#include "text_exception.h"

namespace decoder {

void fail(std::string_view format, std::string_view reason, int code) {
    std::string message;
    // The 2 covers the separator, so the appends need no reallocation.
    message.reserve(format.size() + 2 + reason.size());
    message.append(format).append(": ").append(reason);
    throw CTextException(code, std::move(message));
}

} // namespace decoder
