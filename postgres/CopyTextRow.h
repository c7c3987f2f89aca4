#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace vorn {

// One row of COPY's text form as the server writes it: fields separated by tabs, \N for NULL,
// backslash escapes (\\, \b, \f, \n, \r, \t, \v, octal and \x hex), then a line end. Reading a
// row unescapes its fields into storage the next read reuses, so reading a stream allocates
// nothing per row.
class CopyTextRow {
public:
    // Reads `line`; false when it does not end in a line end.
    bool read(QByteArrayView line);

    qsizetype size() const { return qsizetype(fields_.size()); }
    // The field's text, or none for NULL; valid until the next read.
    std::optional<QByteArrayView> field(qsizetype index) const;

private:
    struct Span {
        qsizetype offset = 0;
        qsizetype length = -1; // -1: NULL
    };
    QByteArray storage_;
    std::vector<Span> fields_;
};

} // namespace vorn
