/*
 * A small JSON reader over a byte range for plan output. Reader moves a pointer p_ toward end_;
 * peek and consume skip whitespace, and once failed_ is set peek returns '\0', so every later step
 * fails as well. value builds a Value tree, with objects as member lists and arrays as item lists.
 * key and skipValue let a caller step through an object and pass over unwanted values without
 * building them. enter and leave wrap each object or array and limit nesting to maxDepth; strings
 * are decoded to UTF-8, and numbers keep a double plus, when exact, a 64-bit integer.
 */
#include "data/plan/PlanJSON.h"

#include "core/HexDigit.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorn::PlanJSON {

// The search runs from the back, so with a duplicate key the last occurrence wins. It is a linear
// scan and converts the UTF-8 key to a QString on every call.
const Value* Value::member(std::string_view key) const {
    const QString wanted = QString::fromUtf8(key.data(), qsizetype(key.size()));
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == wanted)
            return &it->value;
    return nullptr;
}

void Reader::skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
        ++p_;
}

// '\0' means failure or end of input; consume refuses to match it, and value and skipValue fail on
// it, so an error carries through.
char Reader::peek() {
    if (failed_)
        return '\0';
    skipSpace();
    return p_ < end_ ? *p_ : '\0';
}

bool Reader::consume(char c) {
    // The c == '\0' test keeps consume('\0') from matching the sentinel that peek returns at the
    // end or after a failure.
    if (peek() != c || c == '\0')
        return false;
    ++p_;
    return true;
}

bool Reader::enter(char open) {
    if (!consume(open))
        return false;
    // depth_ counts the containers that are open. Going past maxDepth fails instead of going
    // deeper, which bounds the recursion of value and skipValue.
    if (++depth_ > maxDepth) {
        fail();
        return false;
    }
    return true;
}

// A missing closer is a hard failure, unlike a plain consume, because every container that enter
// opened must close.
bool Reader::leave(char close) {
    if (!consume(close)) {
        fail();
        return false;
    }
    --depth_;
    return true;
}

// Trailing whitespace is allowed; anything else after the document, or an earlier failure, means
// the reader is not at the end.
bool Reader::atEnd() {
    skipSpace();
    return !failed_ && p_ == end_;
}

std::optional<std::string_view> Reader::key() {
    if (peek() != '"') {
        fail();
        return std::nullopt;
    }
    // Keys of plan output never hold escapes: hand out a view of the text itself.
    const char* start = p_ + 1;
    // peek left p_ on the opening quote. A backslash or control byte stops the scan and sends the
    // key to string(), which decodes it into keyBuffer_; a view into keyBuffer_ is overwritten by
    // the next key that needs decoding.
    const char* q = start;
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20)
        ++q;
    std::string_view view;
    if (q < end_ && *q == '"') {
        view = std::string_view(start, std::size_t(q - start));
        p_ = q + 1;
    } else {
        keyBuffer_.clear();
        if (!string(nullptr, &keyBuffer_))
            return std::nullopt;
        view = keyBuffer_;
    }
    if (!consume(':')) {
        fail();
        return std::nullopt;
    }
    return view;
}

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes, e.g. U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

// A string at the current position: decoded into `out` as text, or into `rawOut` as UTF-8.
bool Reader::string(QString* out, std::string* rawOut) {
    if (!consume('"')) {
        fail();
        return false;
    }
    // Fast path: a string without escapes or control bytes is copied straight from the input.
    const char* start = p_;
    const char* q = p_;
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20)
        ++q;
    if (q < end_ && *q == '"') {
        if (out)
            *out = QString::fromUtf8(start, qsizetype(q - start));
        if (rawOut)
            rawOut->assign(start, std::size_t(q - start));
        p_ = q + 1;
        return true;
    }
    // Slow path: the escape-free prefix is kept and the rest is decoded byte by byte. Bytes of
    // 0x80 and above pass through unchanged, so UTF-8 input stays UTF-8.
    std::string bytes(start, std::size_t(q - start));
    while (q < end_) {
        const char c = *q;
        if (c == '"') {
            p_ = q + 1;
            if (out)
                *out = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
            if (rawOut)
                *rawOut = std::move(bytes);
            return true;
        }
        // A raw control byte is not allowed inside a JSON string; breaking out reaches the failure
        // at the end.
        if (static_cast<unsigned char>(c) < 0x20)
            break;
        if (c != '\\') {
            bytes += c;
            ++q;
            continue;
        }
        // A backslash as the last byte leaves the string unterminated.
        if (q + 1 >= end_)
            break;
        const char e = q[1];
        q += 2;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            bytes += e;
            break;
        case 'b':
            bytes += '\b';
            break;
        case 'f':
            bytes += '\f';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'u': {
            // Reads exactly four hex digits as a UTF-16 unit. It returns -1 when fewer than four
            // bytes remain or hexDigitValue rejects a character.
            const auto unit = [&](const char* at) -> int {
                if (end_ - at < 4)
                    return -1;
                int v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hexDigitValue(at[i]);
                    if (d < 0)
                        return -1;
                    v = v * 16 + d;
                }
                return v;
            };
            int first = unit(q);
            if (first < 0) {
                fail();
                return false;
            }
            q += 4;
            char32_t code = char32_t(first);
            if (first >= 0xD800 && first < 0xDC00 && end_ - q >= 6 && q[0] == '\\' && q[1] == 'u') {
                const int second = unit(q + 2);
                if (second >= 0xDC00 && second < 0xE000) {
                    code =
                        0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00);
                    q += 6;
                }
            }
            // An unpaired surrogate becomes U+FFFD, so the bytes stay valid UTF-8.
            if (code >= 0xD800 && code < 0xE000)
                code = 0xFFFD; // a lone surrogate
            appendUtf8(bytes, code);
            break;
        }
        default:
            fail();
            return false;
        }
    }
    // Reached at the end of input before a closing quote, or on a raw control byte.
    fail();
    return false;
}

// Checks the JSON number grammar: an optional minus, no leading zeros (a '0' ends the integer
// part, so "01" leaves "1" for the caller, which then fails on it), and at least one digit after
// '.' and after the exponent marker.
bool Reader::number(Value* out) {
    const char* start = p_;
    const char* q = p_;
    if (q < end_ && *q == '-')
        ++q;
    if (q >= end_ || !(*q >= '0' && *q <= '9')) {
        fail();
        return false;
    }
    if (*q == '0') {
        ++q;
    } else {
        while (q < end_ && *q >= '0' && *q <= '9')
            ++q;
    }
    bool integral = true;
    if (q < end_ && *q == '.') {
        integral = false;
        ++q;
        if (q >= end_ || !(*q >= '0' && *q <= '9')) {
            fail();
            return false;
        }
        while (q < end_ && *q >= '0' && *q <= '9')
            ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
        integral = false;
        ++q;
        if (q < end_ && (*q == '+' || *q == '-'))
            ++q;
        if (q >= end_ || !(*q >= '0' && *q <= '9')) {
            fail();
            return false;
        }
        while (q < end_ && *q >= '0' && *q <= '9')
            ++q;
    }
    p_ = q;
    // skipValue passes nullptr: the syntax is checked and nothing is converted.
    if (!out)
        return true;
    out->kind = Value::Kind::number;
    double d = 0;
    const auto parsed = std::from_chars(start, q, d);
    // from_chars reports overflow and underflow alike, so the sign of the exponent tells them
    // apart: 1e-400 reads as 0 and -1e400 as minus infinity.
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond a double: a negative exponent makes it zero, otherwise it is infinite.
        const std::string_view text(start, std::size_t(q - start));
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        d = tiny ? 0.0 : (*start == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    out->number = d;
    // The integer is kept only for text without a fraction or exponent that fits qint64 in full;
    // 9223372036854775808 keeps only its double.
    if (integral) {
        qint64 i = 0;
        const auto exact = std::from_chars(start, q, i);
        if (exact.ec == std::errc() && exact.ptr == q)
            out->integer = i;
    }
    return true;
}

bool Reader::literal(std::string_view word) {
    // Compares the whole word; peek matched only its first letter, so "tru" or "nul" fails here.
    if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
        fail();
        return false;
    }
    p_ += word.size();
    return true;
}

bool Reader::value(Value& out) {
    // Resets out, so a reused Value keeps no stale members or items.
    out = Value();
    switch (peek()) {
    case '{': {
        if (!enter('{'))
            return false;
        out.kind = Value::Kind::object;
        // An empty container closes here, and because leave is not called, the depth is taken back
        // by hand.
        if (consume('}')) {
            --depth_;
            return true;
        }
        do {
            QString name;
            // Every key here is decoded into a QString. Duplicate keys are all kept, and member()
            // returns the last one.
            if (!string(&name, nullptr) || !consume(':')) {
                fail();
                return false;
            }
            out.members.push_back(Member{std::move(name), Value()});
            // The member is pushed first so that its value is built in place inside the vector; on
            // failure the partial member stays in out.
            if (!value(out.members.back().value))
                return false;
        } while (consume(','));
        return leave('}');
    }
    case '[': {
        if (!enter('['))
            return false;
        out.kind = Value::Kind::array;
        if (consume(']')) {
            --depth_;
            return true;
        }
        do {
            out.items.emplace_back();
            if (!value(out.items.back()))
                return false;
        } while (consume(','));
        return leave(']');
    }
    case '"':
        out.kind = Value::Kind::string;
        return string(&out.string, nullptr);
    case 't':
        out.kind = Value::Kind::boolean;
        out.boolean = true;
        return literal("true");
    case 'f':
        out.kind = Value::Kind::boolean;
        // boolean stays false from the reset above.
        return literal("false");
    case 'n':
        // null leaves out as the freshly reset Value.
        return literal("null");
    case '\0':
        fail();
        return false;
    default:
        // Any other character goes to number, which fails unless it is '-' or a digit.
        return number(&out);
    }
}

// Follows the same grammar as value without building anything. Object keys go through key(), whose
// fast path copies nothing.
bool Reader::skipValue() {
    switch (peek()) {
    case '{':
        if (!enter('{'))
            return false;
        if (consume('}')) {
            --depth_;
            return true;
        }
        do {
            if (!key() || !skipValue())
                return false;
        } while (consume(','));
        return leave('}');
    case '[':
        if (!enter('['))
            return false;
        if (consume(']')) {
            --depth_;
            return true;
        }
        do {
            if (!skipValue())
                return false;
        } while (consume(','));
        return leave(']');
    case '"':
        return string(nullptr, nullptr);
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    case '\0':
        fail();
        return false;
    default:
        return number(nullptr);
    }
}

} // namespace vorn::PlanJSON
