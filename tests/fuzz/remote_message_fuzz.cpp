// A frame from the remote page's client, before and after it authenticated: whatever the bytes,
// reading it answers within the room of a JSON tree, and a message that reads is written back by
// the server's writers as text that is valid UTF-8. A frame that does not read is looked at once
// more for an Invoke to answer, within the same room, and only one that a bound refused is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "fuzz_room.hpp"
#include "remote/messages.hpp"
#include "support/utf.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marnel::fuzz::watch_allocations();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace marnel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    marnel::fuzz::within_room(text, [&] {
        auto m = remote::parse_client_message(text);
        if (!m) {
            auto refused = remote::refused_invoke(text);
            if (refused && !utf::is_valid_utf8(remote::invoke_result(refused->request_id, err(refused->error))))
                std::abort();
            return;
        }
        if (remote::refused_invoke(text)) std::abort();
        std::string id;
        if (auto* w = std::get_if<remote::PtyWrite>(&*m)) id = w->id + w->data;
        if (auto* i = std::get_if<remote::Invoke>(&*m)) id = i->request_id + i->command;
        if (!utf::is_valid_utf8(remote::pty_exit(id))) std::abort();
    });
    return 0;
}
