#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The stand-in service's GraphQL engine: parses the subset of the query language the client sends
// (operations, variables, fragments, @skip/@include), runs top-level fields through registered
// resolvers and shapes their results to the selection set. Errors take the form the cloud service
// uses: "errorType", "errorInfo", "path" and "locations" on each entry.
//
// Documents come from untrusted request bodies: parsing is bounded in nesting depth and in the
// number of fields after fragment expansion, and never throws anything but Error.
namespace tendra::sandbox::gql {
using json = nlohmann::json;

// A field of the document after variables are substituted.
struct Field {
    std::string name;                 // field name
    std::string alias;                // response key: the alias, or the name when there is none
    json arguments = json::object();  // argument values with variables resolved (objects, lists, enums as strings, null)
    std::vector<Field> selection;     // sub-selection (empty for scalars)
};

// Thrown by resolvers (or the engine) to report a GraphQL error.
struct Error : std::exception {
    std::string message;
    std::string errorType;            // e.g. "Lambda:IllegalArgument", "Runtime.ExitError", "Unauthorized", "ValidationError"
    json errorInfo;                   // null or an object such as {"code": "3048"}
    Error(std::string message, std::string errorType = {}, json errorInfo = nullptr);
    const char* what() const noexcept override;
};

enum class OperationType { Query, Mutation, Subscription };

// A parsed operation, ready to execute or to register as a subscription.
struct Operation {
    OperationType type = OperationType::Query;
    std::string name;                 // operation name, may be empty
    std::vector<Field> fields;        // top-level fields
};

// Parses `document`, picks the operation (by `operationName` when given; the only one otherwise),
// resolves variables (declared defaults apply; a missing non-null variable is an error), expands
// fragments (named fragments and inline fragments `... on T { }`: both simply merge their selection)
// and returns the operation. Throws Error with errorType "MalformedHttpRequestException" and a
// message containing the position for syntax errors, and "ValidationError" for a missing operation,
// an undefined variable or an unknown fragment.
Operation parse(const std::string& document, const json& variables = json::object(), const std::string& operationName = {});

// Shapes `value` to `selection`: objects keep only the selected fields under their alias (missing ones
// become null; `__typename` gives the object's "__typename" member or null), arrays are shaped element by
// element, scalars and null pass as they are. An empty selection returns `value` unchanged.
json project(const json& value, const std::vector<Field>& selection);

using Resolver = std::function<json(const Field& field, const std::any& context)>;

// Top-level fields and the arguments each one takes. A field registered with its argument names
// refuses any other argument with the validation error a GraphQL server gives, so a client that
// sends a misspelt or extra argument sees it fail instead of having it silently ignored. The form
// without argument names accepts any argument; it exists for fields still being written and every
// finished field declares its arguments.
class Schema {
public:
    void query(const std::string& name, std::vector<std::string> arguments, Resolver resolver);
    void mutation(const std::string& name, std::vector<std::string> arguments, Resolver resolver);
    void query(const std::string& name, Resolver resolver);
    void mutation(const std::string& name, Resolver resolver);
    bool hasQuery(const std::string& name) const;
    bool hasMutation(const std::string& name) const;
    // Runs a request and returns the response body: {"data": {...}} and, when anything failed,
    // "errors": [...]. Never throws.
    json execute(const std::string& document, const json& variables, const std::string& operationName,
                 const std::any& context) const;
private:
    struct Entry {
        Resolver resolver;
        bool declared = false;               // false: any argument is accepted
        std::vector<std::string> arguments;  // the accepted argument names when declared
    };
    std::map<std::string, Entry> m_queries, m_mutations;
};

// The error body for a failure outside any field (bad request, authorization): {"errors": [ {...} ]}.
json errorBody(const Error& error);
}  // namespace tendra::sandbox::gql
