#include "app/contract.hpp"

#include <map>
#include <set>

namespace marnel::app {

namespace {

std::string shape_kind(commands::Shape s) {
    switch (s) {
        case commands::Shape::Text: return "text";
        case commands::Shape::Map: return "map";
        case commands::Shape::U32: return "u32";
        case commands::Shape::Bool: return "bool";
        case commands::Shape::Any: break;
    }
    return "any";
}

}  // namespace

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
        for (const auto& d : e.args)
            args[std::string(d.key) + (d.required ? "" : "?")] = d.kind ? d.kind(schema) : shape_kind(d.shape);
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
