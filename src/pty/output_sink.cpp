/*
 * Turns raw terminal bytes into JSON text for receivers that implement only emit().
 */
#include "pty/output_sink.hpp"

#include "pty/output_payload.hpp"

namespace marnel::pty {

void OutputSink::emit_bytes(std::string_view event, std::string_view bytes) {
    std::string payload;
    bytes_to_json_array(bytes, payload);
    emit(event, payload);
}

}  // namespace marnel::pty
