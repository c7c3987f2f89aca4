#pragma once

#include "data/browse/CSVText.h"

#include <QString>

#include <optional>

namespace vorn {

// The text of a file chosen for import, or the sentence that says why there is none (not a
// regular file, too large, unreadable, not in the encoding). A UTF-8 or ISO Latin 1 file is kept
// as its bytes, which the CSV reader decodes a piece at a time; a UTF-16 file is decoded a chunk
// at a time into one text of the file's size. Either way reading takes about the file's size.
struct ImportFile {
    std::optional<CSVText> text;
    QString problem;

    // The largest file read: the rows and their statements come on top of the file.
    static constexpr qint64 sizeLimit = 256 * 1024 * 1024;

    // Blocks on the file: for a background thread.
    static ImportFile read(const QString& path, CSVText::Encoding encoding);
};

} // namespace vorn
