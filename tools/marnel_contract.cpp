// marnel-contract FILE: writes the contract the back end offers the page (app/contract.hpp) to
// FILE, from which the build makes the page's command and record types (ui/contract-types.js).
#include <fstream>
#include <iostream>

#include "app/contract.hpp"
#include "app/dispatcher.hpp"
#include "remote/remote_commands.hpp"

using namespace marnel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: marnel-contract FILE\n";
        return 2;
    }
    app::add_commands(remote::commands());
    auto contract = app::describe_contract(app::command_table());
    if (!contract) {
        std::cerr << "marnel-contract: " << contract.error() << "\n";
        return 1;
    }
    // One line for each command and each record, so a change reads as a change of that line.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "{";
    const char* part_sep = "\n";
    for (const auto& [part, entries] : contract.value().items()) {
        out << part_sep << json::Ordered(part).dump() << ": {";
        const char* sep = "\n  ";
        for (const auto& [name, value] : entries.items()) {
            out << sep << json::Ordered(name).dump() << ": " << value.dump();
            sep = ",\n  ";
        }
        out << "\n}";
        part_sep = ",\n";
    }
    out << "\n}\n";
    out.close();
    if (!out) {
        std::cerr << "marnel-contract: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
