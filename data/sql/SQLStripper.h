#pragma once

#include <QString>

namespace vorn {

// Takes the literals and comments out of SQL text, so that keyword, operator and function checks
// see exactly the code the server would run.
namespace SQLStripper {

// The SQL text with string literals (plain, E'', B'', X'', U&''), dollar-quoted strings and
// comments taken out, lexed the way the PostgreSQL server lexes it:
// - a literal (with its continuations across a line break) becomes one blank; E'' honours
//   backslash escapes; an unterminated one runs to the end and becomes one blank;
// - a dollar-quoted string ($$...$$, $tag$...$tag$) becomes one blank; one that is never closed
//   drops the rest of the text. It opens only where a token starts (not inside an identifier
//   such as a$b$) and never with a tag starting with a digit ($1 is a parameter);
// - a line comment (to the next line feed or carriage return) is removed without a trace;
// - a block comment, nested as the server nests them, becomes one blank;
// - a double-quoted identifier is copied whole, quotes included, and nothing inside it opens a
//   literal or a comment.
// Everything else is copied. The empty text gives the empty text. Plain literals are read with
// standard_conforming_strings on (the server's default): a backslash escapes only in E''.
QString strippingLiteralsAndComments(const QString& sql);

} // namespace SQLStripper

} // namespace vorn
