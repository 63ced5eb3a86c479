/*
 * Runs GraphQL requests against registered resolvers. The text goes through Lexer and Parser into
 * a Document tree, from which prepare picks one operation; Expander then substitutes variables,
 * applies directives and flattens fragments into plain fields. Schema::execute checks the
 * top-level fields against its tables, calls their resolvers in order and cuts each result down
 * with project. Failures travel as Error exceptions and end up as entries in the response's errors
 * list. Limits on nesting, selections and argument bytes are enforced along the way, since later
 * steps recurse over the tree and copy from it.
 */
#include "sandbox/graphql/GraphQL.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace tendra::sandbox::gql {

namespace {

// Nesting allowed while parsing: selection sets, list and object values and list types all count,
// so that a hostile document cannot exhaust the stack.
constexpr int kMaxParseDepth = 64;
// Nesting allowed while expanding fragments (fields plus fragment spreads and inline fragments).
constexpr int kMaxExpandDepth = 128;
// Selections visited and fields merged while expanding fragments; repeated spreads can otherwise
// grow the operation exponentially in the size of the document.
constexpr std::size_t kMaxExpandedSelections = 10000;
// Approximate bytes of argument values built while expanding: a large variable or literal used by
// a fragment that is spread many times would otherwise be copied without bound.
constexpr std::size_t kMaxArgumentBytes = std::size_t{32} << 20;
// Approximate cost of one JSON node beside its string content.
constexpr std::size_t kNodeBytes = 16;

// These two become the errorType of the response: the first for text that does not parse, the
// second for a document that parses but breaks a rule.
constexpr const char* kMalformed = "MalformedHttpRequestException";
constexpr const char* kValidation = "ValidationError";

struct Location {
    int line = 1;
    int column = 1;
};

std::string at(Location loc) {
    return " at line " + std::to_string(loc.line) + ", column " + std::to_string(loc.column);
}

[[noreturn]] void syntaxError(const std::string& what, Location loc) {
    throw Error("Invalid syntax: " + what + at(loc), kMalformed);
}

[[noreturn]] void validationError(const std::string& message) {
    throw Error(message, kValidation);
}

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
// Checked up front so that every string handed on (and later serialised) is valid.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        // C0 and C1 are left out because they could only begin overlong two-byte forms, and
        // anything above F4 would exceed U+10FFFF. For C3 A9 the lead byte gives 3, and the loop
        // below makes (3 << 6) | 0x29 = 0xE9.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // Compares with the bytes that remain, so a sequence cut off at the end of the text is
        // refused before the loop reads past it.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // The lead byte alone does not settle these cases: E0 80 80 decodes to 0 and is overlong,
        // ED A0 80 gives the surrogate D800, and F4 90 80 80 gives 0x110000.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Writes one code point in one to four bytes: U+00E9 becomes C3 A9. It does not check its input;
// readString refuses lone surrogates before calling, and a joined pair is at most U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isNameStart(int c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isNameContinue(int c) { return isNameStart(c) || isDigit(c); }

// The value of a block string: common indentation removed, blank first and last lines dropped,
// line breaks normalised to "\n". Two passes over the raw text, so that nothing but the result is
// allocated whatever the number of lines.
std::string blockStringValue(std::string_view raw) {
    // Calls `visit(line, index)` for every line of `raw`.
    auto forEachLine = [raw](auto&& visit) {
        std::size_t start = 0;
        std::size_t index = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\n' && raw[i] != '\r') continue;
            visit(raw.substr(start, i - start), index++);
            // Takes "\r\n" as one break; otherwise it would yield an extra empty line between the
            // two characters.
            if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            start = i + 1;
        }
        // The text after the last break is visited too, even when empty, so an empty block string
        // still has one line.
        visit(raw.substr(start), index);
    };
    auto indentOf = [](std::string_view line) {
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        return i;
    };

    std::optional<std::size_t> common;
    std::optional<std::size_t> first;  // first and last lines with content
    std::size_t last = 0;
    forEachLine([&](std::string_view line, std::size_t index) {
        const std::size_t indent = indentOf(line);
        // A line of only spaces and tabs has no say in the common indentation and does not count
        // as content.
        if (indent == line.size()) return;
        if (index > 0 && (!common || indent < *common)) common = indent;
        if (!first) first = index;
        last = index;
    });
    std::string out;
    // Without a line that has content the result is empty.
    if (!first) return out;
    forEachLine([&](std::string_view line, std::size_t index) {
        if (index < *first || index > last) return;
        if (index > *first) out += '\n';
        // A blank line inside the block may be shorter than the common indentation, hence the min.
        // For the lines "", "    a", "      b" and "  ", common is 4, first is 1 and last is 2, so
        // the result is "a\n  b".
        if (index > 0 && common) line.remove_prefix(std::min(*common, line.size()));
        out += line;
    });
    return out;
}

// ---------------------------------------------------------------------------------------------
// Lexer

enum class Tok { End, Punct, Name, Int, Float, String };

// A default-constructed token is the end of the document, which next relies on when the source
// runs out. String text is already decoded, so only kind tells the string "{" from the punctuator.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // punctuator, name, number as written, or the decoded string
    Location loc;
};

// Turns the source into tokens on demand, one for each call of next. It keeps only a view, so the
// source text must outlive the lexer; the tokens own their text.
class Lexer {
public:
    explicit Lexer(std::string_view source) : m_src(source) {}

    Token next() {
        skipIgnored();
        Token token;
        token.loc = here();
        const int c = peek();
        // Once the end is reached, further calls keep returning End, so the parser may look at it
        // more than once.
        if (c < 0) return token;
        switch (c) {
        case '!': case '$': case '&': case '(': case ')': case ':': case '=': case '@':
        case '[': case ']': case '{': case '|': case '}':
            token.kind = Tok::Punct;
            token.text = std::string(1, static_cast<char>(c));
            advance();
            return token;
        case '.':
            if (peek(1) == '.' && peek(2) == '.') {
                advance(3);
                token.kind = Tok::Punct;
                token.text = "...";
                return token;
            }
            syntaxError("unexpected '.'", token.loc);
        case '"':
            token.kind = Tok::String;
            // Two quotes not followed by a third are an empty string and go to readString; three
            // begin a block string.
            token.text = (peek(1) == '"' && peek(2) == '"') ? readBlockString() : readString();
            return token;
        default:
            break;
        }
        if (isNameStart(c)) {
            const std::size_t start = m_pos;
            while (isNameContinue(peek())) advance();
            token.kind = Tok::Name;
            token.text = std::string(m_src.substr(start, m_pos - start));
            return token;
        }
        if (c == '-' || isDigit(c)) return readNumber(token);
        if (c >= 0x20 && c < 0x7F) syntaxError(std::string("unexpected character '") + static_cast<char>(c) + "'", token.loc);
        const char* hex = "0123456789ABCDEF";
        // Outside strings and comments, control characters and non-ASCII bytes are named in
        // hexadecimal, so the message itself stays printable ASCII.
        syntaxError(std::string("unexpected byte 0x") + hex[(c >> 4) & 0xF] + hex[c & 0xF], token.loc);
    }

private:
    Location here() const { return {m_line, m_column}; }

    // Returns -1 past the end, a value no byte can have. The cast keeps bytes from 0x80 up
    // positive, so they cannot be taken for the end.
    int peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_src.size() ? static_cast<unsigned char>(m_src[m_pos + ahead]) : -1;
    }

    // Consumes bytes, keeping the line and the column (counted in code points) of the next one.
    void advance(std::size_t count = 1) {
        for (std::size_t i = 0; i < count && m_pos < m_src.size(); ++i) {
            const auto c = static_cast<unsigned char>(m_src[m_pos++]);
            // In "\r\n" the "\r" changes nothing and the "\n" ends the line, so the pair counts
            // once; a lone "\r" ends a line by itself. m_pos has already moved on, so peek looks
            // at the byte after c.
            if (c == '\n' || (c == '\r' && peek() != '\n')) {
                ++m_line;
                m_column = 1;
            } else if (c != '\r' && (c & 0xC0) != 0x80) {
                ++m_column;
            }
        }
    }

    void skipIgnored() {
        for (;;) {
            const int c = peek();
            // GraphQL treats commas as white space, so "a, b" and "a b" give the same tokens and
            // the parser has no separators to handle.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                advance();
            } else if (c == 0xEF && peek(1) == 0xBB && peek(2) == 0xBF) {  // byte order mark
                advance(3);
            } else if (c == '#') {
                while (peek() >= 0 && peek() != '\n' && peek() != '\r') advance();
            } else {
                return;
            }
        }
    }

    Token& readNumber(Token& token) {
        const std::size_t start = m_pos;
        if (peek() == '-') advance();
        if (peek() == '0') {
            advance();
            // A leading zero must stand alone: "0" and "-0.5" pass, "012" is refused here.
            if (isDigit(peek())) syntaxError("invalid number, unexpected digit after 0", here());
        } else if (isDigit(peek())) {
            while (isDigit(peek())) advance();
        } else {
            syntaxError("invalid number, expected a digit", here());
        }
        bool isFloat = false;
        if (peek() == '.') {
            advance();
            if (!isDigit(peek())) syntaxError("invalid number, expected a digit", here());
            while (isDigit(peek())) advance();
            isFloat = true;
        }
        if (peek() == 'e' || peek() == 'E') {
            advance();
            if (peek() == '+' || peek() == '-') advance();
            if (!isDigit(peek())) syntaxError("invalid number, expected a digit", here());
            while (isDigit(peek())) advance();
            isFloat = true;
        }
        // Refuses a number that runs straight into a name or a second point, such as "12abc" or
        // "1.2.3", which would otherwise be split into several tokens.
        if (peek() == '.' || isNameStart(peek())) syntaxError("invalid number", here());
        token.kind = isFloat ? Tok::Float : Tok::Int;
        token.text = std::string(m_src.substr(start, m_pos - start));
        return token;
    }

    // Reads exactly four hexadecimal digits. At the end of the source peek gives -1, which leaves
    // digit negative and ends in the same error as a wrong character.
    std::uint32_t readHex4() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = peek();
            int digit = -1;
            if (isDigit(c)) digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) syntaxError("invalid unicode escape sequence", here());
            value = value * 16 + static_cast<std::uint32_t>(digit);
            advance();
        }
        return value;
    }

    std::string readString() {
        const Location start = here();
        advance();  // opening quote
        std::string out;
        for (;;) {
            const int c = peek();
            // A quoted string has to end on its own line. The error points at the opening quote,
            // where the mistake is easier to find than at the break.
            if (c < 0 || c == '\n' || c == '\r') syntaxError("unterminated string", start);
            if (c == '"') {
                advance();
                return out;
            }
            if (c < 0x20 && c != '\t') syntaxError("invalid character within string", here());
            if (c != '\\') {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            const Location escape = here();
            advance();
            const int e = peek();
            // Steps past the escape letter before the switch, so that readHex4 starts at the first
            // digit. At the end of the source this does nothing, and the default case reports the
            // error.
            advance();
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = readHex4();
                // A low surrogate with no high one before it is refused, because it has no valid
                // UTF-8 form.
                if (cp >= 0xDC00 && cp <= 0xDFFF) syntaxError("invalid unicode escape sequence", escape);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (peek() != '\\' || peek(1) != 'u') syntaxError("invalid unicode escape sequence", escape);
                    advance(2);
                    const std::uint32_t low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF) syntaxError("invalid unicode escape sequence", escape);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                syntaxError("invalid escape sequence", escape);
            }
        }
    }

    std::string readBlockString() {
        const Location start = here();
        advance(3);
        std::string raw;
        for (;;) {
            const int c = peek();
            if (c < 0) syntaxError("unterminated string", start);
            if (c == '"' && peek(1) == '"' && peek(2) == '"') {
                advance(3);
                // The indentation can only be worked out once all lines are known, so the raw text
                // is gathered first and trimmed here.
                return blockStringValue(raw);
            }
            // The one escape a block string knows; a backslash anywhere else is kept as it is. It
            // is tested after the closing quotes, which cannot clash because this form starts with
            // a backslash.
            if (c == '\\' && peek(1) == '"' && peek(2) == '"' && peek(3) == '"') {
                raw += "\"\"\"";
                advance(4);
                continue;
            }
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                syntaxError("invalid character within string", here());
            raw += static_cast<char>(c);
            advance();
        }
    }

    std::string_view m_src;
    std::size_t m_pos = 0;
    int m_line = 1;
    int m_column = 1;
};

// ---------------------------------------------------------------------------------------------
// Document tree, as written (variables and fragments not yet resolved)

struct NamedValue;

// A tagged node: kind tells which one of the members below holds the value. Variables stay as
// names here, because their values are known only when an operation is expanded.
struct ValueNode {
    enum class Kind { Variable, Constant, List, Object };
    Kind kind = Kind::Constant;
    std::string variable;             // Variable
    json constant;                    // Constant: number, string, boolean, enum, null
    std::vector<ValueNode> items;     // List
    std::vector<NamedValue> fields;   // Object
};

// An argument or an input object field.
struct NamedValue {
    std::string name;
    ValueNode value;
};

using Arguments = std::vector<NamedValue>;

struct Directive {
    std::string name;
    Arguments arguments;
};

// One entry of a selection set. A field without sub-selection has an empty vector, which cannot be
// confused with "{}" because the parser refuses empty braces.
struct Selection {
    enum class Kind { Field, Spread, Inline };
    Kind kind = Kind::Field;
    std::string name;  // field name or fragment name
    std::string alias;
    Arguments arguments;
    std::vector<Directive> directives;
    std::vector<Selection> selection;  // the field's sub-selection or the inline fragment's body
    Location loc;
};

// defaultValue separates "no default" (nullopt) from "= null" (a constant node holding null).
// Apart from nonNull the type is not used to check or convert values.
struct VariableDefinition {
    std::string name;
    std::string type;  // as written, for messages
    bool nonNull = false;
    std::optional<ValueNode> defaultValue;
};

struct OperationDefinition {
    OperationType type = OperationType::Query;
    std::string name;
    std::vector<VariableDefinition> variables;
    std::vector<Selection> selection;
};

struct FragmentDefinition {
    std::vector<Selection> selection;
};

// Operations keep their order in the text. Fragments are looked up by name only during expansion,
// so a fragment may be defined after the operation that spreads it.
struct Document {
    std::vector<OperationDefinition> operations;
    std::map<std::string, FragmentDefinition> fragments;
};

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
public:
    // Loads the first token, so a lexical error at the very start is thrown from the constructor.
    explicit Parser(std::string_view source) : m_lexer(source) { advance(); }

    Document document() {
        Document doc;
        // A document with only fragments passes here and is refused later, in prepare, when no
        // operation can be chosen.
        if (m_token.kind == Tok::End) syntaxError("the document contains no operation", m_token.loc);
        while (m_token.kind != Tok::End) {
            if (isPunct("{")) {
                OperationDefinition op;
                op.selection = selectionSet();
                doc.operations.push_back(std::move(op));
            } else if (isName("query") || isName("mutation") || isName("subscription")) {
                doc.operations.push_back(operation());
            } else if (isName("fragment")) {
                advance();
                const Location nameLoc = m_token.loc;
                std::string name = fragmentName();
                expectKeyword("on");
                expectName();  // type condition: every fragment simply merges its selection
                // Directives on a fragment definition are read to check their syntax and then
                // dropped.
                directives(true);
                FragmentDefinition fragment{selectionSet()};
                if (!doc.fragments.emplace(name, std::move(fragment)).second)
                    validationError("There can be only one fragment named '" + name + "'" + at(nameLoc));
            } else {
                unexpected();
            }
        }
        return doc;
    }

private:
    // Counts one level of nesting for the lifetime of the guard.
    class Nesting {
    public:
        Nesting(Parser& parser, Location loc) : m_parser(parser) {
            // Tested before the increment, so 64 levels are accepted and the 65th is refused. If
            // this throws, the destructor does not run, which is right because nothing was counted
            // yet.
            if (m_parser.m_depth >= kMaxParseDepth) syntaxError("the document is nested too deeply", loc);
            ++m_parser.m_depth;
        }
        ~Nesting() { --m_parser.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };

    void advance() { m_token = m_lexer.next(); }
    bool isPunct(std::string_view p) const { return m_token.kind == Tok::Punct && m_token.text == p; }
    bool isName(std::string_view n) const { return m_token.kind == Tok::Name && m_token.text == n; }

    // Reports whatever token is current, so it has to be called before advancing past the
    // offending one.
    [[noreturn]] void unexpected() const {
        std::string what;
        switch (m_token.kind) {
        case Tok::End: what = "unexpected end of document"; break;
        case Tok::Punct: what = "unexpected '" + m_token.text + "'"; break;
        case Tok::Name: what = "unexpected name '" + m_token.text + "'"; break;
        case Tok::Int:
        case Tok::Float: what = "unexpected number " + m_token.text; break;
        case Tok::String: what = "unexpected string"; break;
        }
        syntaxError(what, m_token.loc);
    }

    void expectPunct(std::string_view p) {
        if (!isPunct(p)) unexpected();
        advance();
    }

    std::string expectName() {
        if (m_token.kind != Tok::Name) unexpected();
        // The text is moved out before advance, which overwrites m_token.
        std::string name = std::move(m_token.text);
        advance();
        return name;
    }

    void expectKeyword(std::string_view keyword) {
        if (!isName(keyword)) unexpected();
        advance();
    }

    std::string fragmentName() {
        // The name "on" is reserved: after "..." it starts a type condition, so a fragment called
        // that could not be spread.
        if (isName("on")) unexpected();
        return expectName();
    }

    // Called with the keyword itself as the current token, which is why the type is read from its
    // text before advancing. The name, the variables and the directives are optional; the
    // selection set is not.
    OperationDefinition operation() {
        OperationDefinition op;
        if (m_token.text == "mutation") op.type = OperationType::Mutation;
        else if (m_token.text == "subscription") op.type = OperationType::Subscription;
        advance();
        if (m_token.kind == Tok::Name) op.name = expectName();
        if (isPunct("(")) {
            advance();
            // The body runs at least once, so empty parentheses fail on the missing "$".
            do op.variables.push_back(variableDefinition());
            while (!isPunct(")"));
            advance();
        }
        // Only the syntax of the operation's own directives is checked; the result is not kept.
        directives(false);
        op.selection = selectionSet();
        return op;
    }

    VariableDefinition variableDefinition() {
        VariableDefinition def;
        expectPunct("$");
        def.name = expectName();
        expectPunct(":");
        def.type = type();
        // Only the outermost "!" counts: "[Int]!" is non-null, while "[Int!]" may itself be null.
        def.nonNull = !def.type.empty() && def.type.back() == '!';
        if (isPunct("=")) {
            advance();
            // A default is parsed as a constant, so it cannot refer to another variable;
            // constantValue relies on this.
            def.defaultValue = value(true);
        }
        directives(true);
        return def;
    }

    // Rebuilds the type from its tokens, so spaces and comments inside it do not reach the error
    // messages. The guard is needed because "[[[..." recurses once for each bracket.
    std::string type() {
        std::string text;
        if (isPunct("[")) {
            const Nesting nesting(*this, m_token.loc);
            advance();
            text = "[" + type() + "]";
            expectPunct("]");
        } else {
            text = expectName();
        }
        if (isPunct("!")) {
            advance();
            text += '!';
        }
        return text;
    }

    // Returns an empty list when there is no "@". With constant set, variables are refused in the
    // arguments, as needed where no operation's variables are in scope.
    std::vector<Directive> directives(bool constant) {
        std::vector<Directive> result;
        while (isPunct("@")) {
            advance();
            Directive directive;
            directive.name = expectName();
            if (isPunct("(")) directive.arguments = arguments(constant);
            result.push_back(std::move(directive));
        }
        return result;
    }

    Arguments arguments(bool constant) {
        Arguments result;
        std::set<std::string> names;
        expectPunct("(");
        do {
            const Location loc = m_token.loc;
            std::string name = expectName();
            expectPunct(":");
            // The name is copied into the set before the push below moves it away. Refusing
            // duplicates here means that the JSON object built later cannot silently drop one of
            // two values.
            if (!names.insert(name).second)
                validationError("There can be only one argument named '" + name + "'" + at(loc));
            result.push_back({std::move(name), value(constant)});
        } while (!isPunct(")"));
        advance();
        return result;
    }

    std::vector<Selection> selectionSet() {
        const Nesting nesting(*this, m_token.loc);
        expectPunct("{");
        std::vector<Selection> result;
        // At least one selection is required: for "{}" selection meets the "}" and reports it.
        do result.push_back(selection());
        while (!isPunct("}"));
        advance();
        return result;
    }

    Selection selection() {
        Selection sel;
        sel.loc = m_token.loc;
        if (isPunct("...")) {
            advance();
            // After "...", a name other than "on" is a spread. "on", a directive or "{" starts an
            // inline fragment, whose type condition may be missing.
            if (m_token.kind == Tok::Name && !isName("on")) {
                sel.kind = Selection::Kind::Spread;
                sel.name = expectName();
                sel.directives = directives(false);
                return sel;
            }
            sel.kind = Selection::Kind::Inline;
            if (isName("on")) {
                advance();
                expectName();
            }
            sel.directives = directives(false);
            sel.selection = selectionSet();
            return sel;
        }
        sel.kind = Selection::Kind::Field;
        sel.name = expectName();
        if (isPunct(":")) {
            advance();
            // Whether the first name is an alias shows only at the colon: in "big: picture" it is
            // read as the name, moved to alias, and then "picture" takes its place.
            sel.alias = std::move(sel.name);
            sel.name = expectName();
        }
        if (isPunct("(")) sel.arguments = arguments(false);
        sel.directives = directives(false);
        if (isPunct("{")) sel.selection = selectionSet();
        return sel;
    }

    // Parses one value. The list and object branches and the variable return on their own; the
    // scalar cases break out of the switch and share the advance at the end.
    ValueNode value(bool constant) {
        ValueNode node;
        const Location loc = m_token.loc;
        switch (m_token.kind) {
        case Tok::Punct:
            if (isPunct("$")) {
                // The variable case is refused by position, before its name is read, so even a
                // declared variable is an error in a constant.
                if (constant) syntaxError("unexpected variable in a constant value", loc);
                advance();
                node.kind = ValueNode::Kind::Variable;
                node.variable = expectName();
                return node;
            }
            if (isPunct("[")) {
                const Nesting nesting(*this, loc);
                advance();
                // An empty list is allowed. If the document ends before the "]", the nested value
                // call throws on the End token, so the loop cannot run on.
                node.kind = ValueNode::Kind::List;
                while (!isPunct("]")) node.items.push_back(value(constant));
                advance();
                return node;
            }
            if (isPunct("{")) {
                const Nesting nesting(*this, loc);
                advance();
                node.kind = ValueNode::Kind::Object;
                std::set<std::string> names;
                while (!isPunct("}")) {
                    const Location fieldLoc = m_token.loc;
                    std::string name = expectName();
                    expectPunct(":");
                    if (!names.insert(name).second)
                        validationError("There can be only one input field named '" + name + "'" + at(fieldLoc));
                    node.fields.push_back({std::move(name), value(constant)});
                }
                advance();
                return node;
            }
            unexpected();
        case Tok::Int: {
            std::int64_t integer = 0;
            const char* first = m_token.text.data();
            const char* last = first + m_token.text.size();
            const auto [ptr, ec] = std::from_chars(first, last, integer);
            // The value must fit and use up the whole token. 9223372036854775807 is stored as an
            // integer, while 9223372036854775808 does not fit and goes on to the float case.
            if (ec == std::errc() && ptr == last) {
                node.constant = integer;
                break;
            }
            // Too large for 64 bits: kept as a float.
            [[fallthrough]];
        }
        case Tok::Float: {
            double number = 0;
            const char* first = m_token.text.data();
            const char* last = first + m_token.text.size();
            const auto [ptr, ec] = std::from_chars(first, last, number);
            // A number that even a double cannot hold, such as 1e999, is refused instead of
            // becoming infinity.
            if (ec != std::errc() || ptr != last) syntaxError("number out of range", loc);
            node.constant = number;
            break;
        }
        case Tok::String:
            node.constant = std::move(m_token.text);
            break;
        case Tok::Name:
            if (m_token.text == "true") node.constant = true;
            else if (m_token.text == "false") node.constant = false;
            else if (m_token.text == "null") node.constant = nullptr;
            else node.constant = std::move(m_token.text);  // enum value
            break;
        case Tok::End:
            unexpected();
        }
        advance();
        return node;
    }

    Lexer m_lexer;
    Token m_token;
    int m_depth = 0;
};

// ---------------------------------------------------------------------------------------------
// Resolution of one operation: variables substituted, directives applied, fragments expanded

// Approximate size of the variable value `value` in memory. Walked without recursion, and refused
// when nested deeper than a document may be, since copying it (which recurses) must stay safe.
std::size_t weightOf(const std::string& name, const json& value) {
    std::size_t weight = 0;
    // An explicit stack of nodes with their depth replaces recursion, so deeply nested input is
    // measured without deep calls.
    std::vector<std::pair<const json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxParseDepth)
            validationError("Validation error of type VariableTypeMismatch: variable '" + name + "' is nested too deeply");
        // For {"a":"xyz"} the sum is 16 for the object, 1 for the key, 16 for the string node and
        // 3 for its text: 36.
        weight += kNodeBytes;
        if (item->is_string()) {
            weight += item->get_ref<const std::string&>().size();
        } else if (item->is_object()) {
            for (auto it = item->begin(); it != item->end(); ++it) {
                weight += it.key().size();
                pending.emplace_back(&it.value(), depth + 1);
            }
        } else if (item->is_array()) {
            for (const json& element : *item) pending.emplace_back(&element, depth + 1);
        }
    }
    return weight;
}

// Used for variable defaults only. It recurses without a limit of its own, because the parser has
// already bounded the depth of the node.
json constantValue(const ValueNode& node) {
    switch (node.kind) {
    case ValueNode::Kind::Constant:
        return node.constant;
    case ValueNode::Kind::List: {
        json list = json::array();
        for (const ValueNode& item : node.items) list.push_back(constantValue(item));
        return list;
    }
    case ValueNode::Kind::Object: {
        json object = json::object();
        for (const NamedValue& field : node.fields) object[field.name] = constantValue(field.value);
        return object;
    }
    case ValueNode::Kind::Variable:
        break;
    }
    return nullptr;  // unreachable: defaults are parsed as constants
}

// Turns the written tree of one operation into resolved fields. The constructor settles the
// variables, and expand then uses them. The two budgets are shared by the whole operation, so one
// object serves one request; it holds a reference to the document, which must outlive it.
class Expander {
public:
    Expander(const Document& doc, const OperationDefinition& op, const json& variables) : m_doc(doc) {
        if (!variables.is_null() && !variables.is_object())
            validationError("Validation error of type VariableTypeMismatch: variables must be a JSON object");
        for (const VariableDefinition& def : op.variables) {
            if (m_declared.count(def.name))
                validationError("There can be only one variable named '" + def.name + "'");
            m_declared.insert(def.name);
            // A supplied variable that the operation does not declare is ignored, because only the
            // declarations are walked.
            const auto supplied = variables.is_object() ? variables.find(def.name) : variables.end();
            if (variables.is_object() && supplied != variables.end()) {
                // A supplied null is a value of its own: it replaces the default, is refused for a
                // non-null type, and otherwise is stored as null.
                if (supplied->is_null() && def.nonNull) nullForNonNull(def);
                // Measured before the copy on the next line, because weightOf refuses values
                // nested too deeply to be copied recursively.
                const std::size_t weight = weightOf(def.name, *supplied);
                m_values[def.name] = {*supplied, weight};
            } else if (def.defaultValue) {
                json value = constantValue(*def.defaultValue);
                if (value.is_null() && def.nonNull) nullForNonNull(def);
                const std::size_t weight = weightOf(def.name, value);
                m_values[def.name] = {std::move(value), weight};
            } else if (def.nonNull) {
                nullForNonNull(def);
            }
        }
    }

    // Expands `selection` into `out`, merging fields with the same response key. `locations`, when
    // given, receives the location of each field added to `out`.
    void expand(const std::vector<Selection>& selection, std::vector<Field>& out, std::vector<Location>* locations,
                int depth) {
        if (depth > kMaxExpandDepth) validationError("Validation error of type QueryComplexity: the query is nested too deeply");
        for (const Selection& sel : selection) {
            // Charged before the directives are looked at, so a skipped selection uses up the
            // budget too.
            spendSelection();
            // A skipped selection is left entirely unexamined: its arguments are not resolved, and
            // an undefined variable or fragment inside it is not reported.
            if (!included(sel.directives)) continue;
            switch (sel.kind) {
            case Selection::Kind::Field: {
                Field field;
                field.name = sel.name;
                field.alias = sel.alias.empty() ? sel.name : sel.alias;
                field.arguments = arguments(sel.arguments);
                // The sub-selection is complete before the field is merged, so merge can compare
                // and join finished fields. Locations are passed as null because only top-level
                // fields report theirs.
                if (!sel.selection.empty()) expand(sel.selection, field.selection, nullptr, depth + 1);
                // A location is added only when the field was, which keeps both vectors the same
                // length and lets execute use one index for both.
                if (merge(out, std::move(field)) && locations) locations->push_back(sel.loc);
                break;
            }
            case Selection::Kind::Spread: {
                const auto fragment = m_doc.fragments.find(sel.name);
                if (fragment == m_doc.fragments.end())
                    validationError("Validation error of type UndefinedFragment: Undefined fragment " + sel.name + at(sel.loc));
                if (m_active.count(sel.name))
                    validationError("Validation error of type FragmentCycle: Fragment cycle through " + sel.name + at(sel.loc));
                m_active.insert(sel.name);
                // The fragment's fields go straight into the caller's out, so they merge with
                // those selected around the spread.
                expand(fragment->second.selection, out, locations, depth + 1);
                // Only fragments still open count as a cycle; once this one is closed, it may be
                // spread again beside the first use.
                m_active.erase(sel.name);
                break;
            }
            case Selection::Kind::Inline:
                expand(sel.selection, out, locations, depth + 1);
                break;
            }
        }
    }

private:
    [[noreturn]] static void nullForNonNull(const VariableDefinition& def) {
        validationError("Variable '" + def.name + "' has coerced Null value for NonNull type '" + def.type + "'");
    }

    // Counts one selection, merge or directive against the expansion budget.
    void spendSelection() {
        if (++m_selections > kMaxExpandedSelections)
            validationError("Validation error of type QueryComplexity: the query is too large");
    }

    void spendBytes(std::size_t bytes) {
        m_argumentBytes += bytes;
        if (m_argumentBytes > kMaxArgumentBytes)
            validationError("Validation error of type QueryComplexity: the query's arguments are too large");
    }

    // Adds `field` to `out`, or merges its sub-selection into the field already answering under the
    // same key. True when the field was added.
    bool merge(std::vector<Field>& out, Field&& field) {
        spendSelection();
        for (Field& existing : out) {
            if (existing.alias != field.alias) continue;
            // Arguments are compared after substitution, so a(id: 1) and a(id: $n) with n = 1 are
            // the same call. Differing ones cannot share a key, since the response has room for
            // only one answer.
            if (existing.name != field.name || existing.arguments != field.arguments)
                validationError("Validation error of type FieldsConflict: " + field.alias +
                                ": fields with the same response key differ in name or arguments");
            // Sub-fields are merged one by one under the same rules, so "{ a { x } a { y } }"
            // becomes "{ a { x y } }" and the resolver for a runs once.
            for (Field& sub : field.selection) merge(existing.selection, std::move(sub));
            return false;
        }
        out.push_back(std::move(field));
        return true;
    }

    // The value of `node`; nullopt for a variable that was declared but given no value.
    std::optional<json> value(const ValueNode& node) {
        switch (node.kind) {
        case ValueNode::Kind::Variable: {
            // An undeclared name is an error; a declared one without a value is merely absent.
            if (!m_declared.count(node.variable))
                validationError("Validation error of type UndefinedVariable: Undefined variable " + node.variable);
            const auto found = m_values.find(node.variable);
            if (found == m_values.end()) return std::nullopt;
            // The weight was measured once in the constructor and is charged at each use, before
            // the copy is made, so repeated uses add up against the limit.
            spendBytes(found->second.weight);
            return found->second.value;
        }
        case ValueNode::Kind::Constant:
            spendBytes(kNodeBytes + (node.constant.is_string() ? node.constant.get_ref<const std::string&>().size() : 0));
            return node.constant;
        case ValueNode::Kind::List: {
            spendBytes(kNodeBytes);
            json list = json::array();
            // A list cannot leave out an element without shifting the rest, so an absent variable
            // becomes null: [1, $x] with no x gives [1, null].
            for (const ValueNode& item : node.items) list.push_back(value(item).value_or(nullptr));
            return list;
        }
        case ValueNode::Kind::Object: {
            spendBytes(kNodeBytes);
            json object = json::object();
            for (const NamedValue& field : node.fields) {
                spendBytes(field.name.size());
                // An input field given an absent variable is left out, like an absent argument.
                if (auto v = value(field.value)) object[field.name] = std::move(*v);
            }
            return object;
        }
        }
        return std::nullopt;
    }

    // An argument whose variable has no value is left out of the object, so a resolver can tell it
    // from an explicit null.
    json arguments(const Arguments& args) {
        json object = json::object();
        for (const NamedValue& arg : args) {
            if (auto v = value(arg.value)) object[arg.name] = std::move(*v);
        }
        return object;
    }

    // Goes through the directives in order and stops at the first that excludes the selection;
    // with both skip and include, both have to let it through.
    bool included(const std::vector<Directive>& directives) {
        for (const Directive& directive : directives) {
            spendSelection();
            const bool skip = directive.name == "skip";
            if (!skip && directive.name != "include") {
                (void)arguments(directive.arguments);  // still checks the variables it uses
                continue;
            }
            const json args = arguments(directive.arguments);
            const auto condition = args.find("if");
            // A variable without a value leaves "if" out of args, so it ends in this error too.
            // Strings and numbers are not converted to Boolean.
            if (condition == args.end() || !condition->is_boolean())
                validationError("Validation error of type WrongType: directive '" + directive.name +
                                "' needs a Boolean 'if' argument");
            // Covers both directives: skip with true compares true == true, and include with false
            // compares false == false, so both exclude. The other two combinations go on to the
            // next directive.
            if (condition->get<bool>() == skip) return false;
        }
        return true;
    }

    const Document& m_doc;
    std::set<std::string> m_declared;
    struct Value {
        json value;
        std::size_t weight = 0;
    };
    std::map<std::string, Value> m_values;
    std::set<std::string> m_active;  // fragments being expanded, to refuse cycles
    std::size_t m_selections = 0;
    std::size_t m_argumentBytes = 0;
};

// The two vectors run in parallel: locations[i] belongs to operation.fields[i].
struct Prepared {
    Operation operation;
    std::vector<Location> locations;  // of each top-level field
};

Prepared prepare(const std::string& document, const json& variables, const std::string& operationName) {
    // Checked before parsing because names and strings from the text reach the error messages and
    // the response, and nlohmann's dump throws on invalid UTF-8 by default.
    if (!isValidUtf8(document)) syntaxError("the document is not valid UTF-8", Location{});
    const Document doc = Parser(document).document();

    // Points into doc.operations, so doc must stay alive and unchanged until the expansion is
    // done.
    const OperationDefinition* chosen = nullptr;
    std::set<std::string> names;
    for (const OperationDefinition& op : doc.operations) {
        if (!op.name.empty() && !names.insert(op.name).second)
            validationError("There can be only one operation named '" + op.name + "'");
        if (operationName.empty() || op.name == operationName) {
            // Without a requested name only a lone operation is unambiguous, so a second one is an
            // error. With a name the loop goes on after the match, so that duplicate names are
            // still found.
            if (chosen && operationName.empty())
                validationError("Must provide operation name if query contains multiple operations.");
            if (!chosen) chosen = &op;
        }
    }
    if (!chosen) {
        if (operationName.empty()) validationError("The document contains no operation");
        validationError("Unknown operation named '" + operationName + "'.");
    }

    Prepared prepared;
    prepared.operation.type = chosen->type;
    prepared.operation.name = chosen->name;
    Expander expander(doc, *chosen, variables);
    // Only the chosen operation is expanded; an undefined fragment or variable in another one is
    // not reported.
    expander.expand(chosen->selection, prepared.operation.fields, &prepared.locations, 0);
    return prepared;
}

// An empty errorType is written as null, so the member is present either way.
json errorEntry(const std::string& message, const std::string& errorType) {
    json entry = json::object();
    entry["message"] = message;
    entry["errorType"] = errorType.empty() ? json(nullptr) : json(errorType);
    return entry;
}

// Adds a null data member to errorBody, the form for a request that failed as a whole.
json failedRequest(const Error& error) {
    json body = errorBody(error);
    body["data"] = nullptr;
    return body;
}

}  // namespace

Error::Error(std::string text, std::string type, json info)
    : message(std::move(text)), errorType(std::move(type)), errorInfo(std::move(info)) {}

const char* Error::what() const noexcept { return message.c_str(); }

// Gives the resolved operation without running it; errors reach the caller as Error exceptions
// instead of a response body.
Operation parse(const std::string& document, const json& variables, const std::string& operationName) {
    return prepare(document, variables, operationName).operation;
}

// Cuts a resolver's value down to the selection. With the fields "n: name" and "price",
// {"id":1,"name":"A"} becomes {"n":"A","price":null}: aliases become the keys, a missing member
// becomes null, and id is dropped. A list is cut element by element, and a scalar or null passes
// unchanged. Nested arguments are not looked at here; only the resolver can act on them.
json project(const json& value, const std::vector<Field>& selection) {
    // No selection means the value is returned whole, objects included, without an error.
    if (selection.empty()) return value;
    if (value.is_array()) {
        json list = json::array();
        for (const json& item : value) list.push_back(project(item, selection));
        return list;
    }
    if (!value.is_object()) return value;
    json object = json::object();
    for (const Field& field : selection) {
        const auto found = value.find(field.name);
        if (found == value.end()) object[field.alias] = nullptr;
        else if (field.name == "__typename") object[field.alias] = *found;
        else object[field.alias] = project(*found, field.selection);
    }
    return object;
}

void Schema::query(const std::string& name, std::vector<std::string> arguments, Resolver resolver) {
    // The flag turns on the argument check in execute, so an empty list here means that the field
    // takes no arguments. Registering a name again replaces the earlier entry.
    m_queries[name] = Entry{std::move(resolver), true, std::move(arguments)};
}

void Schema::mutation(const std::string& name, std::vector<std::string> arguments, Resolver resolver) {
    m_mutations[name] = Entry{std::move(resolver), true, std::move(arguments)};
}

// Registers without an argument list, so execute lets any argument through and the resolver has to
// deal with unknown ones.
void Schema::query(const std::string& name, Resolver resolver) { m_queries[name] = Entry{std::move(resolver), false, {}}; }

void Schema::mutation(const std::string& name, Resolver resolver) { m_mutations[name] = Entry{std::move(resolver), false, {}}; }

bool Schema::hasQuery(const std::string& name) const { return m_queries.count(name) > 0; }

bool Schema::hasMutation(const std::string& name) const { return m_mutations.count(name) > 0; }

// Answers with a response body even on failure: problems with the document give null data, while a
// failing resolver makes only its own field null. The context is handed to each resolver
// untouched.
json Schema::execute(const std::string& document, const json& variables, const std::string& operationName,
                     const std::any& context) const {
    try {
        const Prepared prepared = prepare(document, variables, operationName);
        const Operation& op = prepared.operation;
        if (op.type == OperationType::Subscription)
            return failedRequest(Error("Subscriptions are served on the real-time channel", kValidation));

        const bool mutation = op.type == OperationType::Mutation;
        const auto& resolvers = mutation ? m_mutations : m_queries;
        const std::string typeName = mutation ? "Mutation" : "Query";

        // Unknown fields and arguments fail the whole request before anything runs.
        json errors = json::array();
        // Collects all unknown fields and arguments instead of stopping at the first, so the
        // client sees them together. A field that is unknown has no argument list, so its
        // arguments are not checked.
        for (const Field& field : op.fields) {
            if (field.name == "__typename") continue;
            const auto entry = resolvers.find(field.name);
            if (entry == resolvers.end()) {
                errors.push_back(errorEntry("Validation error of type FieldUndefined: Field '" + field.name + "' in type '" +
                                                typeName + "' is undefined @ '" + field.name + "'",
                                            kValidation));
                continue;
            }
            if (!entry->second.declared) continue;
            for (auto argument = field.arguments.begin(); argument != field.arguments.end(); ++argument) {
                const auto& accepted = entry->second.arguments;
                if (std::find(accepted.begin(), accepted.end(), argument.key()) != accepted.end()) continue;
                errors.push_back(errorEntry("Validation error of type UnknownArgument: Unknown field argument " + argument.key() +
                                                " @ '" + field.name + "'",
                                            kValidation));
            }
        }
        // Returned before the first resolver is called, so a misspelt second mutation cannot leave
        // the first one carried out.
        if (!errors.empty()) return json{{"data", nullptr}, {"errors", std::move(errors)}};

        // Fields run one after the other in document order, which is what mutations require.
        json data = json::object();
        // A failure does not stop the loop: later fields still run, and the effects of earlier
        // mutations stay. Expansion has already merged equal response keys, so no field overwrites
        // another's answer.
        for (std::size_t i = 0; i < op.fields.size(); ++i) {
            const Field& field = op.fields[i];
            if (field.name == "__typename") {
                data[field.alias] = typeName;
                continue;
            }
            std::optional<Error> failure;
            // An Error keeps its own type and info, and other exceptions are reported as
            // InternalFailure. The projection is inside the block too, so a failure there also
            // stays with this field.
            try {
                data[field.alias] = project(resolvers.at(field.name).resolver(field, context), field.selection);
            } catch (const Error& error) {
                failure = error;
            } catch (const std::exception& error) {
                failure = Error(error.what(), "InternalFailure");
            } catch (...) {
                failure = Error("Internal failure", "InternalFailure");
            }
            if (!failure) continue;
            // The key is kept with a null value, so the client finds the field it asked for beside
            // the error that explains it.
            data[field.alias] = nullptr;
            json entry = errorEntry(failure->message, failure->errorType);
            // Set even when it is null, unlike in errorBody, which leaves the member out.
            entry["errorInfo"] = failure->errorInfo;
            // The path names the response key, so it carries the alias when there is one.
            entry["path"] = json::array({field.alias});
            entry["data"] = nullptr;
            entry["locations"] =
                json::array({{{"line", prepared.locations[i].line}, {"column", prepared.locations[i].column}}});
            errors.push_back(std::move(entry));
        }
        json body = {{"data", std::move(data)}};
        // The errors member is present only when a field failed.
        if (!errors.empty()) body["errors"] = std::move(errors);
        return body;
    } catch (const Error& error) {
        return failedRequest(error);
    } catch (const std::exception& error) {
        return failedRequest(Error(error.what(), "InternalFailure"));
    } catch (...) {
        return failedRequest(Error("Internal failure", "InternalFailure"));
    }
}

// Builds a body with errors but no data member; failedRequest adds that for answers to a request.
json errorBody(const Error& error) {
    json entry = errorEntry(error.message, error.errorType);
    if (!error.errorInfo.is_null()) entry["errorInfo"] = error.errorInfo;
    return json{{"errors", json::array({std::move(entry)})}};
}

}  // namespace tendra::sandbox::gql
