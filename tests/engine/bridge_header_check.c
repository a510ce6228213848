/* Compiled as C: the flat interface's header must stay valid C. */
#include "engine/bridge/engine_bridge.h"

int ombrix_bridge_header_compiles_as_c(void) {
    ox_source* src = ox_open(0);
    char buffer[4];
    return src == 0 && ox_get_line(src, 0, buffer, sizeof buffer) == -1 &&
           ox_source_index_progress(src) == 1.0f;
}
