// MCP records: a server's launch settings as callers give them, the listing item, the public
// registry's answer as it is read (strict field tables: unknown keys skipped, a known key
// twice refused, the array form by position) and the result records the page receives.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/record.hpp"
#include "support/record_schema.hpp"

namespace marnel::mcp {

// An object of strings, name to value (a server's environment).
struct EnvMap {
    // A sorted map: names are unique and are walked in name order, not in the order the file gave
    // them.
    std::map<std::string, std::string> vars;
};

// A list whose null reads as empty (a package's lists; a server's lists refuse null).
template <class T>
struct NullableList {
    // A type of its own, so that its codec can take null while the codec of a plain std::vector<T>
    // stays as it is.
    std::vector<T> items;
};

}  // namespace marnel::mcp

namespace marnel::rec {

// Reads and writes an EnvMap as a plain JSON object. A field table cannot describe it, because the
// keys are data and not fixed names.
template <>
struct Codec<mcp::EnvMap> {
    static Result<mcp::EnvMap> read(const Node& n, const Source& src) {
        if (n.kind != Node::Kind::Object) return type_error(n, "a map", src);
        mcp::EnvMap m;
        for (const auto& member : n.members) {
            // One value the string codec refuses fails the whole map; the variables read so far
            // are dropped with it.
            auto v = Codec<std::string>::read(member.value, src);
            if (!v) return std::move(v).take_error();
            // Assignment rather than insertion: should a name occur twice among the members, the
            // later value stands.
            m.vars[member.key] = std::move(v).value();
        }
        return m;
    }
    static json::Ordered write(const mcp::EnvMap& m) {
        json::Ordered o = json::Ordered::object();
        // Goes in map order, so an object read with B before A is written with A before B.
        for (const auto& [k, v] : m.vars) o[k] = v;
        return o;
    }
};

// Adds the null case to the list codec; other input, errors included, is left to
// Codec<std::vector<T>>.
template <class T>
struct Codec<mcp::NullableList<T>> {
    static Result<mcp::NullableList<T>> read(const Node& n, const Source& src) {
        // Null has to be caught before the list codec is asked. It becomes an empty list, so later
        // code can loop over the items without a check.
        if (n.kind == Node::Kind::Null) return mcp::NullableList<T>{};
        auto r = Codec<std::vector<T>>::read(n, src);
        if (!r) return std::move(r).take_error();
        return mcp::NullableList<T>{std::move(r).value()};
    }
    static json::Ordered write(const mcp::NullableList<T>& l) { return Codec<std::vector<T>>::write(l.items); }
};

// EnvMap has no field table to describe it in a schema, so its type name is spelled out here.
template <>
struct TypeName<mcp::EnvMap> {
    static std::string of(Schema&) { return "map<string>"; }
};
// Written as a list always; null is only taken on reading.
template <class T>
struct TypeName<mcp::NullableList<T>> {
    // Asks the schema for the list type itself, so the wrapper does not show in the schema.
    static std::string of(Schema& s) { return s.type<std::vector<T>>(); }
};

}  // namespace marnel::rec

namespace marnel::mcp {

// One server's launch settings; every member optional, null meaning absent.
struct MCPServerConfig {
    // A record with all five members absent is valid, so code that uses one must test it first. An
    // absent args and an empty args list stay distinct.
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> args;
    std::optional<EnvMap> env;
    std::optional<std::string> url;
    std::optional<std::string> type;
    static constexpr std::string_view record_name = "MCPServerConfig";
    // Equals the number of entries in fields(). In the array form the position selects the field,
    // so a new field needs this count raised, and reordering the tuple changes what an existing
    // array means.
    static constexpr size_t array_len = 5;
    static auto fields() {
        using C = MCPServerConfig;
        return std::make_tuple(rec::opt("command", &C::command), rec::opt("args", &C::args), rec::opt("env", &C::env),
                               rec::opt("url", &C::url), rec::opt("type", &C::type));
    }
};

// One item of the listing. `config` is the entry exactly as the file holds it.
struct MCPServerInfo {
    std::string name;
    // Stands unless whoever builds the item sets another; the record itself checks no connection.
    std::string status = "connected";
    std::string scope;
    // Starts as an empty object, not null, so an item whose config is never set still holds an
    // object. Raw JSON rather than MCPServerConfig keeps keys which that struct does not know.
    json::Value config = json::Value::object();
    static constexpr std::string_view record_name = "MCPServerInfo";
    // Zero, as in the result records further down, while the records that are read carry their
    // field count.
    static constexpr size_t array_len = 0;
    static auto fields() {
        using I = MCPServerInfo;
        return std::make_tuple(rec::req("name", &I::name), rec::req("status", &I::status), rec::req("scope", &I::scope),
                               rec::req("config", &I::config));
    }
};

// ---- The registry's answer, read only (MCPRemote, MCPEnvVar, MCPPackageArgument are also
// written into the result unchanged).

struct MCPPackageArgument {
    // The word default is a C++ keyword, hence the underscore in default_; the JSON key in
    // fields() stays plain. Each of these strings may be absent, which is kept apart from being
    // empty.
    std::optional<std::string> name, value, type, description, format, default_, valueHint;
    bool isRequired = false;
    bool isRepeated = false;
    static constexpr std::string_view record_name = "MCPPackageArgument";
    // Seven optional strings and two flags make 9.
    static constexpr size_t array_len = 9;
    static auto fields() {
        using A = MCPPackageArgument;
        // Gives the value of a flag whose key is absent. The member initialisers hold the same
        // false for arguments made without the reader, so the two must be kept alike.
        auto no = [] { return false; };
        return std::make_tuple(rec::opt("name", &A::name), rec::opt("value", &A::value), rec::opt("type", &A::type),
                               rec::opt("description", &A::description), rec::opt("format", &A::format),
                               rec::opt("default", &A::default_), rec::opt("valueHint", &A::valueHint),
                               rec::def("isRequired", &A::isRequired, no), rec::def("isRepeated", &A::isRepeated, no));
    }
};

// The name is optional so that a nameless variable does not fail the read; convert_registry_server
// drops it later.
struct MCPEnvVar {
    std::optional<std::string> name, description;
    bool isSecret = false;
    static constexpr std::string_view record_name = "MCPEnvVar";
    static constexpr size_t array_len = 3;
    static auto fields() {
        using E = MCPEnvVar;
        return std::make_tuple(rec::opt("name", &E::name), rec::opt("description", &E::description),
                               rec::def("isSecret", &E::isSecret, [] { return false; }));
    }
};

// Both strings are required: a remote lacking one is a read error, not a remote with an empty
// field.
struct MCPRemote {
    std::string type, url;
    static constexpr std::string_view record_name = "MCPRemote";
    static constexpr size_t array_len = 2;
    static auto fields() {
        return std::make_tuple(rec::req("type", &MCPRemote::type), rec::req("url", &MCPRemote::url));
    }
};

// Only the url is taken from the repository object. A repository without a url and no repository
// at all both leave repositoryUrl empty in the result.
struct MCPRepository {
    std::optional<std::string> url;
    static constexpr std::string_view record_name = "MCPRepository";
    static constexpr size_t array_len = 1;
    static auto fields() { return std::make_tuple(rec::opt("url", &MCPRepository::url)); }
};

// A package as it is read. It differs from MCPPackage in holding its own environment variables and
// in taking null for its lists; convert_registry_server moves the variables up to the server and
// unwraps the two argument lists.
struct MCPPackageRaw {
    std::string registryType, identifier;
    std::optional<std::string> version, runtimeHint;
    NullableList<MCPPackageArgument> runtimeArguments, packageArguments;
    NullableList<MCPEnvVar> environmentVariables;
    static constexpr std::string_view record_name = "MCPPackageRaw";
    static constexpr size_t array_len = 7;
    static auto fields() {
        using P = MCPPackageRaw;
        // Serves the absent key; a null under the key goes through the NullableList codec instead.
        // Both end in an empty list.
        auto args = [] { return NullableList<MCPPackageArgument>{}; };
        return std::make_tuple(
            rec::req("registryType", &P::registryType), rec::req("identifier", &P::identifier),
            rec::opt("version", &P::version), rec::opt("runtimeHint", &P::runtimeHint),
            rec::def("runtimeArguments", &P::runtimeArguments, args),
            rec::def("packageArguments", &P::packageArguments, args),
            rec::def("environmentVariables", &P::environmentVariables, [] { return NullableList<MCPEnvVar>{}; }));
    }
};

// The name is optional although the result needs one, so that a nameless server can be read and
// then left out without losing the rest of the listing.
struct MCPRegistryServerRaw {
    std::optional<std::string> name, description, version;
    // An absent key gives an empty list through the defaults in fields(), so the conversion loops
    // without a test.
    std::vector<MCPPackageRaw> packages;
    std::vector<MCPRemote> remotes;
    std::optional<MCPRepository> repository;
    static constexpr std::string_view record_name = "MCPRegistryServerRaw";
    static constexpr size_t array_len = 6;
    static auto fields() {
        using S = MCPRegistryServerRaw;
        return std::make_tuple(rec::opt("name", &S::name), rec::opt("description", &S::description),
                               rec::opt("version", &S::version),
                               rec::def("packages", &S::packages, [] { return std::vector<MCPPackageRaw>{}; }),
                               rec::def("remotes", &S::remotes, [] { return std::vector<MCPRemote>{}; }),
                               rec::opt("repository", &S::repository));
    }
};

// Each server sits in an object of its own under the key server; parse_registry_answer takes it
// out and keeps nothing else of that object.
struct MCPRegistryServerWrapper {
    MCPRegistryServerRaw server;
    static constexpr std::string_view record_name = "MCPRegistryServerWrapper";
    static constexpr size_t array_len = 1;
    static auto fields() { return std::make_tuple(rec::req("server", &MCPRegistryServerWrapper::server)); }
};

// The servers key is required, so JSON without it is an error and not an empty listing.
// fetch_registry relies on this: it ignores the HTTP status, and an error body without servers
// fails here.
struct MCPRegistryResponse {
    std::vector<MCPRegistryServerWrapper> servers;
    static constexpr std::string_view record_name = "MCPRegistryResponse";
    static constexpr size_t array_len = 1;
    static auto fields() { return std::make_tuple(rec::req("servers", &MCPRegistryResponse::servers)); }
};

// ---- The result of fetch_mcp_registry, written only, keys in field order.

struct MCPPackage {
    // convert_registry_server fills this struct by position, so the member order must match its
    // initialiser. Swapping registryType and identifier, both strings, would still compile and
    // exchange their values.
    std::string registryType, identifier;
    std::optional<std::string> version, runtimeHint;
    std::vector<MCPPackageArgument> runtimeArguments, packageArguments;
    static constexpr std::string_view record_name = "MCPPackage";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using P = MCPPackage;
        return std::make_tuple(rec::req("registryType", &P::registryType), rec::req("identifier", &P::identifier),
                               rec::req("version", &P::version), rec::req("runtimeHint", &P::runtimeHint),
                               rec::req("runtimeArguments", &P::runtimeArguments),
                               rec::req("packageArguments", &P::packageArguments));
    }
};

// A server flattened for the page: the variables of its packages are gathered on the server
// itself, and the nested repository is reduced to its url.
struct MCPRegistryServer {
    std::string name;
    std::optional<std::string> title;  // nothing fills it
    std::string description;
    // Never absent: the conversion puts 1.0.0 for a missing version, which then looks the same as
    // a version given as 1.0.0. A missing description likewise becomes an empty string.
    std::string version;
    std::vector<MCPPackage> packages;
    std::vector<MCPRemote> remotes;
    std::vector<MCPEnvVar> environmentVariables;
    std::optional<std::string> repositoryUrl;
    static constexpr std::string_view record_name = "MCPRegistryServer";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = MCPRegistryServer;
        return std::make_tuple(
            rec::req("name", &S::name), rec::req("title", &S::title), rec::req("description", &S::description),
            rec::req("version", &S::version), rec::req("packages", &S::packages), rec::req("remotes", &S::remotes),
            rec::req("environmentVariables", &S::environmentVariables), rec::req("repositoryUrl", &S::repositoryUrl));
    }
};

// None when the record has no name. Variables of all packages are gathered in order, each name
// once (the first stands), nameless ones dropped.
std::optional<MCPRegistryServer> convert_registry_server(MCPRegistryServerRaw raw);

// The built-in catalogue's entries and the settings each asks for.
struct MCPConfigField {
    std::string name, label, type;
    bool required = false;
    // No list and an empty list are different values here.
    std::optional<std::vector<std::string>> options;
    static constexpr std::string_view record_name = "MCPConfigField";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using F = MCPConfigField;
        return std::make_tuple(rec::req("name", &F::name), rec::req("label", &F::label), rec::req("type", &F::type),
                               rec::req("required", &F::required), rec::req("options", &F::options));
    }
};

// The texts are plain strings, so an entry without a repository can only show an empty one, unlike
// the optional repositoryUrl of MCPRegistryServer.
struct AvailableMCPServer {
    std::string name, description, repository;
    std::vector<MCPConfigField> configSchema;
    static constexpr std::string_view record_name = "AvailableMCPServer";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = AvailableMCPServer;
        return std::make_tuple(rec::req("name", &S::name), rec::req("description", &S::description),
                               rec::req("repository", &S::repository), rec::req("configSchema", &S::configSchema));
    }
};

}  // namespace marnel::mcp
