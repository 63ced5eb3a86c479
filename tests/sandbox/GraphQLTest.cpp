/*
 * Runs GraphQL documents against a small in-memory schema and compares the JSON that comes back,
 * which pins down parsing, variables, directives, projection and error shapes without a server.
 * Most tests go through `run`, which builds the schema afresh and executes the document; two call
 * `gql::parse` to look at an operation before any resolver runs, and others exercise `project` or
 * `errorBody` alone. Failures take two forms: a request refused as a whole has null `data` and one
 * error, which `requestError` unwraps, while a throwing resolver nulls its own field and leaves
 * its siblings in place.
 */
#include "sandbox/graphql/GraphQL.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace gql = tendra::sandbox::gql;
using gql::json;

namespace {

// A schema whose `echo` query returns the arguments it received, `item` a record with more
// fields than any query selects, and `fail` / `crash` that throw.
gql::Schema testSchema() {
    gql::Schema schema;
    // The tests select `echo` without sub-fields, and an empty selection returns a resolver's
    // value whole, so nested arguments come back unfiltered.
    schema.query("echo", [](const gql::Field& field, const std::any&) { return field.arguments; });
    schema.query("item", [](const gql::Field& field, const std::any&) {
        // The values cover what projection must handle: scalars, a nested object, null, a list of
        // scalars and a list of objects. Without an `id` argument the id is "?", which the
        // directive and failing-resolver tests expect.
        return json{{"__typename", "Item"},
                    {"id", field.arguments.value("id", "?")},
                    {"name", "Coffee"},
                    {"price", 2.5},
                    {"secret", "not selected"},
                    {"tax", {{"__typename", "Tax"}, {"id", 7}, {"rate", 19}}},
                    {"warehouse", nullptr},
                    {"barcodes", {"111", "222"}},
                    {"lines", {{{"n", 1}, {"qty", 3}}, {{"n", 2}, {"qty", 4}}}}};
    });
    schema.query("fail", [](const gql::Field&, const std::any&) -> json {
        // This error brings its own type and info to the response, while the `runtime_error` of
        // `crash` has only a message, so the two end up as different error entries.
        throw gql::Error("Item not found", "Lambda:IllegalArgument", {{"code", "3048"}});
    });
    schema.query("crash", [](const gql::Field&, const std::any&) -> json { throw std::runtime_error("boom"); });
    return schema;
}

json run(const std::string& document, const json& variables = json::object(), const std::string& operationName = {}) {
    // The last argument is the resolver context. It stays an empty `std::any` because none of
    // these resolvers reads it.
    return testSchema().execute(document, variables, operationName, {});
}

// The single error of a request that failed as a whole.
json requestError(const json& body) {
    // EXPECT is needed here: the ASSERT macros use a bare `return`, which does not compile in a
    // function that returns a value.
    EXPECT_TRUE(body.contains("data") && body["data"].is_null()) << body.dump();
    EXPECT_TRUE(body["errors"].is_array() && body["errors"].size() == 1) << body.dump();
    return body["errors"].is_array() && !body["errors"].empty() ? body["errors"][0] : json();
}

}  // namespace

TEST(GraphQL, ReturnsOnlyTheSelectedFields) {
    // `tax` is selected directly with `rate` and again in the inline fragment with `id`, so the
    // two sub-selections have to merge under one key. `price` arrives only through the named
    // fragment.
    const json body = run(R"(
        query Get($id: ID!) {
          first: item(id: $id) {
            __typename
            id
            label: name
            missing
            tax { rate }
            warehouse { name }
            barcodes
            lines { qty }
            ...More
            ... on Item { tax { id } }
          }
          __typename
        }
        fragment More on Item { price }
    )", {{"id", "A-1"}});

    // A selected field the resolver did not return (`missing`) shows up as null, while a returned
    // field nobody selected (`secret`) is absent. `warehouse { name }` stays a plain null rather
    // than an object with a null name.
    const json expected = {
        {"first",
         {{"__typename", "Item"},
          {"id", "A-1"},
          {"label", "Coffee"},
          {"missing", nullptr},
          {"tax", {{"rate", 19}, {"id", 7}}},
          {"warehouse", nullptr},
          {"barcodes", {"111", "222"}},
          {"lines", {{{"qty", 3}}, {{"qty", 4}}}},
          {"price", 2.5}}},
        {"__typename", "Query"}};
    EXPECT_EQ(body, json({{"data", expected}})) << body.dump();
}

TEST(GraphQL, ProjectsValuesOfEveryShape) {
    // Each entry holds the source name, then the key to write it under, then arguments and
    // sub-selection: `a` is read from the value and written as `x`.
    const std::vector<gql::Field> selection = {{"a", "x", json::object(), {}}, {"__typename", "t", json::object(), {}}};
    EXPECT_EQ(gql::project(json{{"a", 1}, {"b", 2}, {"__typename", "T"}}, selection), json({{"x", 1}, {"t", "T"}}));
    // Keys the value lacks are still written, as null, so a caller finds every key it selected.
    // That goes for `__typename` too.
    EXPECT_EQ(gql::project(json{{"b", 2}}, selection), json({{"x", nullptr}, {"t", nullptr}}));
    // A list is projected element by element, and a null element stays null instead of turning
    // into an object of nulls.
    EXPECT_EQ(gql::project(json::array({json{{"a", 1}}, nullptr}), selection),
              json::array({json{{"x", 1}, {"t", nullptr}}, nullptr}));
    // A scalar has nothing to select from and passes through unchanged; on the next line an empty
    // selection likewise keeps the whole object.
    EXPECT_EQ(gql::project(42, selection), json(42));
    EXPECT_EQ(gql::project(json{{"a", 1}, {"b", 2}}, {}), json({{"a", 1}, {"b", 2}}));
}

TEST(GraphQL, ArgumentsOfEveryKindReachTheResolver) {
    const json body = run(R"(
        query ($s: String, $n: Int, $obj: ItemInput!) {
          echo(
            int: -42, zero: 0, float: 1.5e3, big: 123456789012345678901234567890,
            str: "q\"b\\s\/ \b\f\n\r\t \u00e9 \uD83D\uDE00 café",
            block: """
                first
                  indented \""" quoted
            """,
            yes: true, no: false, nothing: null, kind: SERVICE,
            list: [1, "two", [3], $s, {k: $n}],
            input: {nested: {deep: [$n]}, passed: $obj},
            # a comment, and commas everywhere,,,
          )
        }
    )", {{"s", "sv"}, {"n", 9}, {"obj", {{"a", {1, 2}}}}});

    // The surrogate pair D83D DE00 joins into the single character U+1F600. The block string loses
    // its blank first and last lines and the indentation its lines share, which leaves two spaces
    // before "indented", and its `\"""` becomes three quotes. The enum value `SERVICE` arrives as
    // a string.
    const json expected = {
        {"int", -42},
        {"zero", 0},
        {"float", 1500.0},
        {"big", 123456789012345678901234567890.0},
        {"str", "q\"b\\s/ \b\f\n\r\t \u00e9 \U0001F600 café"},
        {"block", "first\n  indented \"\"\" quoted"},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"kind", "SERVICE"},
        {"list", {1, "two", {3}, "sv", {{"k", 9}}}},
        {"input", {{"nested", {{"deep", {9}}}}, {"passed", {{"a", {1, 2}}}}}}};
    ASSERT_FALSE(body.contains("errors")) << body.dump();
    EXPECT_EQ(body["data"]["echo"], expected) << body["data"]["echo"].dump();
    // JSON equality compares integers and floats by value, so the comparison above would also
    // accept -42.0. The types need checks of their own; `big` does not fit in 64 bits and
    // therefore has to be a float.
    EXPECT_TRUE(body["data"]["echo"]["int"].is_number_integer());
    EXPECT_TRUE(body["data"]["echo"]["big"].is_number_float());
}

TEST(GraphQL, VariablesTakeDefaultsAndRequireNonNullValues) {
    struct Case {
        const char* document;
        json variables;
        json arguments;     // expected echo arguments, when the request succeeds
        const char* error;  // expected ValidationError message fragment, otherwise
    };
    // Ends up 101 arrays deep, the first one plus 100 wrappings, to go past the nesting limit for
    // variable values.
    json deepList = json::array();
    for (int i = 0; i < 100; ++i) deepList = json::array({std::move(deepList)});

    // An explicit null beats the default (`n` is null, not 5), while an absent variable takes it.
    // With neither value nor default, the argument `n` and the object key `k` are dropped, but the
    // list keeps its place as `[null]`. Null instead of a variables object counts as no variables;
    // an array is refused.
    const std::vector<Case> cases = {
        {"query($n: Int = 5) { echo(n: $n) }", json::object(), {{"n", 5}}, nullptr},
        {"query($n: Int = 5) { echo(n: $n) }", {{"n", 7}}, {{"n", 7}}, nullptr},
        {"query($n: Int = 5) { echo(n: $n) }", {{"n", nullptr}}, {{"n", nullptr}}, nullptr},
        {"query($n: Int!) { echo(n: $n) }", nullptr, nullptr, "Variable 'n' has coerced Null value for NonNull type 'Int!'"},
        {"query($n: Int) { echo(n: $n, l: [$n], o: {k: $n}) }", nullptr, {{"l", {nullptr}}, {"o", json::object()}}, nullptr},
        {"query($s: String! = \"x\") { echo(s: $s) }", json::object(), {{"s", "x"}}, nullptr},
        {"query($id: ID!) { echo(id: $id) }", json::object(), nullptr, "Variable 'id' has coerced Null value for NonNull type 'ID!'"},
        {"query($id: ID!) { echo(id: $id) }", {{"id", nullptr}}, nullptr, "coerced Null value for NonNull type 'ID!'"},
        {"query($ids: [ID!]!) { echo(ids: $ids) }", json::object(), nullptr, "NonNull type '[ID!]!'"},
        {"query { echo(n: $undeclared) }", json::object(), nullptr, "Undefined variable undeclared"},
        {"query($n: Int) { echo(n: $n) }", json::array({1}), nullptr, "variables must be a JSON object"},
        {"query($n: [Int]) { echo(n: $n) }", {{"n", deepList}}, nullptr, "variable 'n' is nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const json body = run(c.document, c.variables);
        // A null `error` marks the cases that should succeed, and for those `arguments` holds the
        // expected echo.
        if (c.error) {
            const json error = requestError(body);
            EXPECT_EQ(error.value("errorType", ""), "ValidationError");
            EXPECT_NE(error.value("message", "").find(c.error), std::string::npos) << error.dump();
        } else {
            ASSERT_FALSE(body.contains("errors")) << body.dump();
            EXPECT_EQ(body["data"]["echo"], c.arguments);
        }
    }
}

TEST(GraphQL, SkipAndIncludeDirectives) {
    // A field survives only if no directive rules it out: `tax` passes both of its conditions,
    // `name` and `price` each fail one. Directives on a spread act on the whole fragment, so
    // `warehouse` disappears with `Frag`. `@deprecated` has no effect on the selection.
    const std::string document = R"(
        query ($yes: Boolean!, $no: Boolean!) {
          item {
            id @include(if: $yes)
            name @include(if: $no)
            price @skip(if: $yes)
            tax @skip(if: false) @include(if: true) { rate }
            ...Frag @skip(if: true)
            ... on Item @include(if: $yes) { barcodes }
            secret @deprecated
          }
          echo @skip(if: $yes)
        }
        fragment Frag on Item { warehouse }
    )";
    const json body = run(document, {{"yes", true}, {"no", false}});
    ASSERT_FALSE(body.contains("errors")) << body.dump();
    EXPECT_EQ(body["data"],
              json({{"item",
                     {{"id", "?"}, {"tax", {{"rate", 19}}}, {"barcodes", {"111", "222"}}, {"secret", "not selected"}}}}));

    // The condition must be a Boolean. The string "yes" is refused with an error for the whole
    // request instead of being read as true.
    const json error = requestError(run("{ item { id @skip(if: \"yes\") } }"));
    EXPECT_EQ(error.value("errorType", ""), "ValidationError");
}

TEST(GraphQL, MutationsRunInDocumentOrder) {
    gql::Schema schema;
    // Filled by the resolver as it runs, so it records the real order of execution, which
    // comparing the response objects alone might not reveal.
    std::vector<std::string> calls;
    schema.mutation("add", [&](const gql::Field& field, const std::any& context) {
        calls.push_back(field.alias + ":" + std::any_cast<std::string>(context));
        return json{{"n", calls.size()}};
    });
    // Queries and mutations are registered separately, so a mutation's name is not found among the
    // queries.
    EXPECT_TRUE(schema.hasMutation("add"));
    EXPECT_FALSE(schema.hasQuery("add"));

    // The aliases are out of alphabetical order so that sorted execution would be noticed. The
    // context must be a `std::string`, because `any_cast` needs the exact type and would throw for
    // a string literal.
    const json body = schema.execute("mutation { c: add { n } a: add { n } b: add { n } }", json::object(), {},
                                     std::string("ctx"));
    EXPECT_EQ(calls, (std::vector<std::string>{"c:ctx", "a:ctx", "b:ctx"}));
    EXPECT_EQ(body, json({{"data", {{"c", {{"n", 1}}}, {"a", {{"n", 2}}}, {"b", {{"n", 3}}}}}}));
}

TEST(GraphQL, FailingResolverYieldsAnErrorEntryAndKeepsOtherFields) {
    const json body = run("{\n  ok: item { id }\n  bad: fail { id }\n    broken: crash\n}");

    EXPECT_EQ(body["data"], json({{"ok", {{"id", "?"}}}, {"bad", nullptr}, {"broken", nullptr}}));
    // `crash` threw an ordinary exception, so its entry keeps the exception's text but gets the
    // general type `InternalFailure` and a null `errorInfo`.
    const json expected = json::array({
        {{"message", "Item not found"},
         {"errorType", "Lambda:IllegalArgument"},
         {"errorInfo", {{"code", "3048"}}},
         {"path", {"bad"}},
         {"data", nullptr},
         {"locations", {{{"line", 3}, {"column", 3}}}}},
        {{"message", "boom"},
         {"errorType", "InternalFailure"},
         {"errorInfo", nullptr},
         {"path", {"broken"}},
         {"data", nullptr},
         {"locations", {{{"line", 4}, {"column", 5}}}}},
    });
    EXPECT_EQ(body["errors"], expected) << body["errors"].dump();
}

TEST(GraphQL, MalformedDocumentsAreRejectedWithTheirPosition) {
    const std::string deepBraces = std::string(200, '{') + std::string(200, '}');
    // The braces balance, with 1 + 100 opened and 101 closed, so what makes this document
    // malformed is its depth.
    std::string deepFields = "{ ";
    for (int i = 0; i < 100; ++i) deepFields += "a { ";
    deepFields += "b" + std::string(101, '}');
    const std::string deepList = "{ echo(l: " + std::string(100, '[') + std::string(100, ']') + ") }";
    const std::string deepType = "query($x: " + std::string(100, '[') + "Int" + std::string(100, ']') + ") { echo }";

    const std::vector<std::string> documents = {
        "",
        "  # only a comment\n",
        "{}",
        "{ echo(s: \"abc) }",
        "{ echo(s: \"line\nbreak\") }",
        "{ echo(s: \"\"\"never closed) }",
        "{ echo(s: \"\\q\") }",
        "{ echo(s: \"\\uD800\") }",
        "{ echo(s: \"\\uDE00\\uD83D\") }",
        "{ echo(s: \"\\u12\") }",
        "{ echo { id }",
        "{ echo } }",
        "{ echo(n: ) }",
        "{ echo(n: 1.) }",
        "{ echo(n: 007) }",
        "{ echo(n: 1e999) }",
        "{ echo(n: 12abc) }",
        "{ echo % }",
        "{ echo .. }",
        "{ echo(n: $) }",
        "query($x: Int = $y) { echo }",
        "fragment F on { a }",
        std::string("{ echo\x01 }"),
        std::string("{ echo(s: \"\xC3\x28\") }"),
        std::string("{ echo(s: \"\x00\") }", 16),
        deepBraces,
        deepFields,
        deepList,
        deepType,
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document.substr(0, 60));
        const json error = requestError(run(document));
        EXPECT_EQ(error.value("errorType", ""), "MalformedHttpRequestException") << error.dump();
        EXPECT_NE(error.value("message", "").find("line "), std::string::npos) << error.dump();
    }

    // Columns count characters, not bytes.
    const std::vector<std::pair<std::string, std::string>> positions = {
        {"{ item {\n  id ] }", "line 2, column 6"},
        {"{ echo(s: \"\u00e9\") ] }", "line 1, column 16"},
        {"{ echo\r\n\r  ) }", "line 3, column 3"},
    };
    for (const auto& [document, position] : positions) {
        const json error = requestError(run(document));
        EXPECT_NE(error.value("message", "").find(position), std::string::npos) << error.dump();
    }
}

TEST(GraphQL, RequestLevelValidationErrors) {
    // F0 to F29 each spread the next fragment twice, so full expansion would reach F30 2^30 times,
    // about a billion, from a short text without any cycle. The complexity limit has to step in
    // during expansion, not after it.
    std::string blowup = "query { item { ...F0 } }\n";
    for (int i = 0; i < 30; ++i)
        blowup += "fragment F" + std::to_string(i) + " on Item { a" + std::to_string(i) + ": id ...F" +
                  std::to_string(i + 1) + " ...F" + std::to_string(i + 1) + " }\n";
    blowup += "fragment F30 on Item { id }\n";

    struct Case {
        std::string document;
        std::string operationName;
        std::string message;  // expected message fragment
    };
    // These documents are well formed, so they fail as `ValidationError` and not as malformed
    // requests. An empty operation name means none was given, which is accepted until the document
    // holds several operations. `id: name id` conflicts because two different fields would share
    // the key `id`.
    const std::vector<Case> cases = {
        {"{ echo xyz }", "", "Validation error of type FieldUndefined: Field 'xyz' in type 'Query' is undefined @ 'xyz'"},
        {"mutation { echo }", "", "Validation error of type FieldUndefined: Field 'echo' in type 'Mutation' is undefined @ 'echo'"},
        {"{ item { ...Missing } }", "", "Undefined fragment Missing"},
        {"{ item { ...A } } fragment A on Item { ...B } fragment B on Item { ...A }", "", "Fragment cycle"},
        {"query A { echo } query B { item { id } }", "", "Must provide operation name"},
        {"query A { echo }", "B", "Unknown operation named 'B'"},
        {"fragment F on Item { id }", "", "contains no operation"},
        {"subscription { onItem { id } }", "", "Subscriptions are served on the real-time channel"},
        {"{ item { id: name id } }", "", "FieldsConflict"},
        {"{ echo(a: 1, a: 2) }", "", "only one argument named 'a'"},
        {blowup, "", "QueryComplexity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.substr(0, 80));
        const json error = requestError(run(c.document, json::object(), c.operationName));
        EXPECT_EQ(error.value("errorType", ""), "ValidationError");
        EXPECT_NE(error.value("message", "").find(c.message), std::string::npos) << error.dump();
    }
}

TEST(GraphQL, OperationNamePicksAmongSeveral) {
    const std::string document = R"(
        query First { a: echo(n: 1) }
        query Second($n: Int = 2) { b: echo(n: $n) }
        mutation Third { c: echo }
    )";
    EXPECT_EQ(run(document, json::object(), "First"), json({{"data", {{"a", {{"n", 1}}}}}}));
    EXPECT_EQ(run(document, json::object(), "Second"), json({{"data", {{"b", {{"n", 2}}}}}}));

    // Parsing alone shows which operation was picked, with its type and name, and runs no
    // resolver.
    const gql::Operation third = gql::parse(document, json::object(), "Third");
    EXPECT_EQ(third.type, gql::OperationType::Mutation);
    EXPECT_EQ(third.name, "Third");
}

TEST(GraphQL, ParseReturnsSubscriptionsForTheRealTimeChannel) {
    const gql::Operation op = gql::parse(
        "subscription OnItem($company: ID!) { onItemChanged(company: $company) { id ... on Item { name } } }",
        {{"company", "c1"}});
    EXPECT_EQ(op.type, gql::OperationType::Subscription);
    EXPECT_EQ(op.name, "OnItem");
    ASSERT_EQ(op.fields.size(), 1u);
    EXPECT_EQ(op.fields[0].name, "onItemChanged");
    EXPECT_EQ(op.fields[0].arguments, json({{"company", "c1"}}));
    // The inline fragment is flattened into its parent, so `name` follows `id` as an ordinary
    // second field.
    ASSERT_EQ(op.fields[0].selection.size(), 2u);
    EXPECT_EQ(op.fields[0].selection[1].name, "name");

    // `parse` throws, unlike `execute`, which turns the same kind of failure into a response body.
    try {
        gql::parse("subscription { x(");
        FAIL() << "expected a syntax error";
    } catch (const gql::Error& error) {
        EXPECT_EQ(error.errorType, "MalformedHttpRequestException");
    }
}

TEST(GraphQL, ErrorBodyForRequestLevelFailures) {
    // The comparison is exact, so this body has no `data` key, and `errorInfo` is left out when
    // the error carries none.
    EXPECT_EQ(gql::errorBody(gql::Error("Not authorized", "Unauthorized")),
              json({{"errors", {{{"message", "Not authorized"}, {"errorType", "Unauthorized"}}}}}));
    EXPECT_EQ(gql::errorBody(gql::Error("Limit", "Lambda:IllegalArgument", {{"code", "1"}}))["errors"][0]["errorInfo"],
              json({{"code", "1"}}));
}
