/*
 * Turns raw bytes into a JSON array payload, then sends it through emit.
 */
#include "commands/call.hpp"
#include "pty/output_payload.hpp"

namespace marnel::app {

void PageLink::emit_bytes(std::string_view event, std::string_view bytes) {
    std::string payload;
    pty::bytes_to_json_array(bytes, payload);
    emit(event, payload);
}

}  // namespace marnel::app
