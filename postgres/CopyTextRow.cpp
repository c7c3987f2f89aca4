/*
 * Parses one COPY text line into fields. read unescapes every field in turn into the shared
 * storage_ buffer and records each field as an offset and length, with length -1 for NULL. field
 * then turns a span back into a view over that buffer, so views stay valid only until the next
 * read overwrites it.
 */
#include "postgres/CopyTextRow.h"

#include "core/HexDigit.h"

namespace vorn {

bool CopyTextRow::read(QByteArrayView line) {
    fields_.clear();
    // fields_ is cleared first, so after a false return size() is 0.
    if (line.isEmpty() || line.back() != '\n')
        return false;
    line.chop(1);
    // Unescaped text is never longer than the line.
    if (storage_.size() < line.size())
        storage_.resize(line.size());
    char* out = storage_.data();
    const char* in = line.data();
    const char* const end = in + line.size();
    qsizetype written = 0;
    Span span{0, 0};
    const char* raw = in; // where the field starts as written
    for (;;) {
        if (in == end || *in == '\t') {
            // NULL is recognised from the raw text, before unescaping: the raw field `\N` is NULL,
            // while `\\N` is the three-character text `\N`.
            const bool isNull = in - raw == 2 && raw[0] == '\\' && raw[1] == 'N';
            // A NULL keeps its offset; the 'N' already written to storage is simply not covered by
            // any span.
            fields_.push_back(isNull ? Span{span.offset, -1} : span);
            if (in == end)
                return true;
            raw = ++in;
            span = Span{written, 0};
            continue;
        }
        char c = *in++;
        // A backslash as the line's last character has nothing to escape and is kept as a literal
        // backslash.
        if (c == '\\' && in != end) {
            const char e = *in++;
            switch (e) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'v':
                c = '\v';
                break;
            case 'x':
                // \x takes one or two hex digits: "\x41" gives 'A' and "\x4g" gives byte 4
                // followed by 'g'; with no digit the escape reads as a plain 'x'.
                if (in != end && hexDigitValue(*in) >= 0) {
                    int value = hexDigitValue(*in++);
                    if (in != end && hexDigitValue(*in) >= 0)
                        value = value * 16 + hexDigitValue(*in++);
                    c = char(value);
                } else {
                    c = 'x';
                }
                break;
            default:
                // Octal escapes take one to three digits: "\101" gives 65, which is 'A', and "\0"
                // gives a zero byte.
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int digits = 1; digits < 3 && in != end && *in >= '0' && *in <= '7';
                         ++digits)
                        value = value * 8 + (*in++ - '0');
                    c = char(value);
                } else {
                    c = e; // \\ and any other escaped character stand for themselves
                }
            }
        }
        out[written++] = c;
        ++span.length;
    }
}

std::optional<QByteArrayView> CopyTextRow::field(qsizetype index) const {
    // The index is not checked here; it must be below size().
    const Span& span = fields_[size_t(index)];
    if (span.length < 0)
        return std::nullopt;
    return QByteArrayView(storage_.constData() + span.offset, span.length);
}

} // namespace vorn
