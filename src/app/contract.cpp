/*
 * Walks a command table and writes its contract as ordered JSON. Every kind and answer function
 * gets the same schema, so clashes and records are read only after the whole table is walked. The
 * first gap or clash returns an error and no partial contract.
 */
#include "app/contract.hpp"

#include <map>

namespace marnel::app {

Result<json::Ordered> describe_contract(std::span<const commands::CommandEntry> table) {
    rec::Schema schema;
    // Sorted by name, so the output does not depend on the table's order.
    std::map<std::string_view, json::Ordered> commands;
    for (const auto& e : table) {
        json::Ordered args = json::Ordered::object();
        for (const auto& d : e.args) {
            // A kind guessed from the shape would say less than the page's types need.
            if (!d.kind)
                return err("The argument " + std::string(d.key) + " of " + std::string(e.name) + " names no kind");
            // An optional argument "cwd" is written under the key "cwd?".
            args[std::string(d.key) + (d.required ? "" : "?")] = d.kind(schema);
        }
        if (!e.answer) return err("The command " + std::string(e.name) + " names no answer's type");
        json::Ordered c = json::Ordered::object();
        c["args"] = std::move(args);
        c["answer"] = e.answer(schema);
        if (!e.remote_name.empty()) c["remote"] = std::string(e.remote_name);
        commands[e.name] = std::move(c);
    }
    if (!schema.clashes().empty()) return err("Two records are named " + schema.clashes().front());
    json::Ordered out = json::Ordered::object();
    out["commands"] = json::Ordered::object();
    for (auto& [name, c] : commands) out["commands"][std::string(name)] = std::move(c);
    out["records"] = schema.records();
    return out;
}

}  // namespace marnel::app
