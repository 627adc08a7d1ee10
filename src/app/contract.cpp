#include "app/contract.hpp"

#include <map>

namespace marnel::app {

Result<json::Ordered> describe_contract(std::span<const commands::CommandEntry> table,
                                        std::span<const AnswerDecl> answers) {
    rec::Schema schema;
    std::map<std::string_view, const AnswerDecl*> answer_of;
    for (const auto& a : answers)
        if (!answer_of.emplace(a.command, &a).second)
            return err("The answer of " + std::string(a.command) + " is given twice");
    std::map<std::string_view, json::Ordered> commands;
    for (const auto& e : table) {
        json::Ordered args = json::Ordered::object();
        for (const auto& d : e.args) {
            // A kind guessed from the shape would say less than the page's check needs.
            if (!d.kind)
                return err("The argument " + std::string(d.key) + " of " + std::string(e.name) + " names no kind");
            args[std::string(d.key) + (d.required ? "" : "?")] = d.kind(schema);
        }
        auto a = answer_of.find(e.name);
        if (a == answer_of.end()) return err("The command " + std::string(e.name) + " has no answer given");
        json::Ordered c = json::Ordered::object();
        c["args"] = std::move(args);
        c["answer"] = a->second->type(schema);
        if (!e.remote.empty()) c["remote"] = std::string(e.remote);
        commands[e.name] = std::move(c);
        answer_of.erase(a);
    }
    if (!answer_of.empty())
        return err("The answer of " + std::string(answer_of.begin()->first) + " is given for no command");
    if (!schema.clashes().empty()) return err("Two records are named " + schema.clashes().front());
    json::Ordered out = json::Ordered::object();
    out["commands"] = json::Ordered::object();
    for (auto& [name, c] : commands) out["commands"][std::string(name)] = std::move(c);
    out["records"] = schema.records();
    return out;
}

}  // namespace marnel::app
