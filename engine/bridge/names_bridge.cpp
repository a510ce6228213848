// The flat interface's calls on how names are shown.
#include "engine/bridge/engine_bridge.h"
#include "engine/file/shown_escapes.h"

extern "C" {

int ox_is_shown_escaped(uint32_t code_point) {
    return ombrix::isShownEscaped(static_cast<char32_t>(code_point)) ? 1 : 0;
}

}  // extern "C"
