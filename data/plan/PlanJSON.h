#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small pull reader for JSON text, used to read EXPLAIN output straight into plan nodes: a
// plan of ten thousand nodes is several megabytes, and building a document first doubles the
// work. Strict JSON (RFC 8259); nesting is limited so that hostile input cannot exhaust the stack.
namespace vorn::PlanJSON {

struct Member;

// One JSON value read whole.
struct Value {
    enum class Kind { null, boolean, number, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;             // not finite when the text's number exceeds a double
    std::optional<qint64> integer; // the exact value of an integer that fits in 64 bits
    QString string;
    std::vector<Value> items;    // array elements
    std::vector<Member> members; // object members in text order

    // The value of the last member with that key (as JSON documents read duplicates), or null.
    const Value* member(std::string_view key) const;
};

// Declared apart from Value: a pair of an incomplete type does not compile everywhere.
struct Member {
    QString key;
    Value value;
};

class Reader {
public:
    static constexpr int maxDepth = 2000;

    explicit Reader(const QByteArray& text)
        : p_(text.constData()), end_(text.constData() + text.size()) {}

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

    // The next significant character, or '\0' at the end (or after a failure).
    char peek();
    // Takes the next significant character when it is `c`.
    bool consume(char c);

    // Opening and closing of containers, counted against the nesting limit.
    bool enter(char open);
    bool leave(char close);

    // An object member's key and its colon; the view lives until the next call.
    std::optional<std::string_view> key();

    bool value(Value& out);
    bool skipValue();

    // Only white space is left.
    bool atEnd();

private:
    bool string(QString* out, std::string* rawOut);
    bool number(Value* out);
    bool literal(std::string_view word);
    void skipSpace();

    const char* p_;
    const char* end_;
    int depth_ = 0;
    bool failed_ = false;
    std::string keyBuffer_;
};

} // namespace vorn::PlanJSON
