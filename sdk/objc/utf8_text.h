// Texts handed on as C strings must arrive whole: well-formed UTF-8 (no overlong
// forms, surrogates or values past U+10FFFF) with no U+0000, which would cut them.
#pragma once

#include <string>

namespace objc_api {

bool IsWholeUtf8(const std::string& text);

}  // namespace objc_api
