// Where a terminal's output and its end go: events, emitted from the terminal's own threads in
// order, and for each event a flow window that holds the terminal back while the receiver is
// behind on its bulk output. The app's page link is one (commands/base/call.hpp).
#pragma once
#include <string>
#include <string_view>

#include "support/output_flow.hpp"

namespace marnel::pty {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // An event whose payload is raw bytes (terminal output). A receiver that can carry bytes as
    // they are overrides this; the rest get them as a JSON array of numbers, [104,105] for "hi".
    virtual void emit_bytes(std::string_view event, std::string_view bytes);
    // How far the receiver is behind on each event's bulk output (terminal output).
    OutputFlow& flow() { return flow_; }

private:
    OutputFlow flow_;
};

}  // namespace marnel::pty
