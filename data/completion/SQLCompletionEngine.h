#pragma once

#include "data/schema/CompletionSchema.h"
#include "data/sql/SQLCompletionLexer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>

namespace vorn {

// A completion request: the whole editor text and the cursor, a UTF-16 offset that falls
// between two user-perceived characters.
struct CompletionContext {
    QString text;
    qsizetype cursor = 0;
};

// One proposed item of the completion list.
struct Completion {
    enum class Kind {
        table,
        column,
        schema,
        keyword,
        joinClause,
        joinCondition,
        enumLiteral,
        alias
    };

    static QString rawValue(Kind kind);
    // Exact, case-sensitive match of a raw value; anything else gives nothing.
    static std::optional<Kind> kindFromRawValue(QStringView raw);

    QString label;      // shown in the list
    QString insertText; // replaces the typed word
    Kind kind = Kind::keyword;
    std::optional<QString> detail;

    friend bool operator==(const Completion&, const Completion&) = default;
};

// One table reference of the statement at the cursor.
struct StatementRef {
    QString key;                   // alias, else table name: unquoted, lower-cased
    QString raw;                   // the alias or the (qualified) table name as written
    std::optional<int> tableIndex; // into CompletionSchema::tables(); none for CTEs, subqueries
    qsizetype start = 0;           // token position where the reference begins

    friend bool operator==(const StatementRef&, const StatementRef&) = default;
};

struct Scan {
    QList<StatementRef> refs;
    QHash<QString, StatementRef> refsByKey; // the later reference wins a shared key
    QStringList ctes;                       // names of a leading WITH, unquoted
};

// The dotted path that stands directly before a position.
struct Qualifier {
    enum class Kind { none, parts, invalid };
    Kind kind = Kind::none;
    QStringList parts; // outermost first, unquoted; only for Kind::parts

    friend bool operator==(const Qualifier&, const Qualifier&) = default;
};

// Ranked completions for SQL being typed. Pure and thread-safe: every call lexes the text up to
// the end of the statement at the cursor and analyses that statement afresh; nothing is cached.
class SQLCompletionEngine {
public:
    using Tokens = std::span<const SQLToken>;

    // Every item for the cursor's context, best first; the caller shows as many as it likes.
    static QList<Completion> completions(const CompletionContext& context,
                                         const CompletionSchema& schema);

    // Word tables: keyword arrays in upper case, sets in lower case.
    static const QStringList& statementHeadKeywords();
    static const QStringList& clauseKeywords();
    static const QSet<QString>& tableClauseKeywords();
    static const QSet<QString>& columnClauseKeywords();
    static const QSet<QString>& deadClauseKeywords();
    static const QSet<QString>& reservedWords();
    static const QStringList& builtinTypes();
    static const QSet<QString>& refStoppers();

    // The rest are the steps of a request, public so that each can be checked on its own.

    // Statement analysis: positions are token indexes, except the cursor of subselectScope.
    struct ClauseKeyword {
        QString keyword; // lower case
        qsizetype index = 0;
        friend bool operator==(const ClauseKeyword&, const ClauseKeyword&) = default;
    };
    static Scan scanReferences(Tokens tokens, const CompletionSchema& schema);
    static Tokens subselectScope(Tokens tokens, qsizetype cursor);
    static std::optional<ClauseKeyword> lastClauseKeyword(Tokens tokens, qsizetype before);
    static Qualifier qualifier(Tokens tokens, qsizetype before);
    static std::optional<CompletionSchema::Column> enumColumn(Tokens tokens, qsizetype endingBefore,
                                                              const Scan& scan,
                                                              const CompletionSchema& schema);
    static qsizetype skipBalanced(Tokens tokens, qsizetype from);
    static std::optional<SQLToken> aliasToken(Tokens tokens, qsizetype at);

    // The word typed before the cursor and the fuzzy matcher scoring candidates against it.
    class Query {
    public:
        Query(QString text = {}, bool quoted = false);
        const QString& text() const { return text_; }
        bool quoted() const { return quoted_; }
        // Nothing when the candidate does not hold the word's characters in order.
        std::optional<qint64> score(const QString& candidate) const;
        // The same, for a candidate known to hold only printable ASCII.
        std::optional<qint64> scoreAscii(QStringView candidate) const;
        // True when keywords are offered in upper case: nothing typed, or a capital typed.
        bool prefersUpperCase() const { return prefersUpper_; }

    private:
        std::optional<qint64> scoreUnicode(const QString& candidate) const;

        QString text_;
        bool quoted_ = false;
        QString needle_; // lower-cased unless quoted, composed
        bool asciiNeedle_ = true;
        QStringList needleChars_; // user-perceived characters, for the Unicode path
        bool prefersUpper_ = true;
    };

    struct Candidate {
        Completion completion;
        qint64 score = 0;
        // For items whose label and insert text come straight from the schema index (columns of
        // allColumnCandidates, tables of tableCandidates): their place in the index's order of
        // such items, so that ranking compares numbers instead of texts.
        enum class RankSpace { none, columnNames, tableNames };
        RankSpace rankSpace = RankSpace::none;
        int nameRank = 0;
    };

    // De-duplicates by kind, label and insert text (the better score stays) and ranks.
    static QList<Completion> finish(QList<Candidate> candidates);

    // Identifier quoting for inserted names, and the ranking bonus of a table's schema.
    static bool needsQuoting(QStringView name);
    static QString quoteIfNeeded(const QString& name);
    static int schemaBonus(const QString& schema);

    // Candidate builders.
    static QList<Candidate> keywordCandidates(const Query& query, const QStringList& keywords);
    static QList<Candidate> typeCandidates(const Query& query, const CompletionSchema& schema);
    static QList<Candidate> tableCandidates(const Query& query, const CompletionSchema& schema,
                                            const QStringList& ctes);
    static QList<Candidate> memberCandidates(const Query& query, const QStringList& parts,
                                             const QHash<QString, StatementRef>& refsByKey,
                                             const CompletionSchema& schema, bool pkBonus);
    static QList<Candidate> columnCandidates(const Query& query,
                                             const CompletionSchema::Table& table, bool pkBonus);
    static std::optional<QList<Candidate>> insertColumnCandidates(const Query& query, Tokens scope,
                                                                  qsizetype before,
                                                                  qsizetype afterInto,
                                                                  const CompletionSchema& schema);
    static QList<Candidate> allColumnCandidates(const Query& query, const CompletionSchema& schema,
                                                const QSet<int>& memberTables, bool pkBonus);
    static QList<Candidate> aliasCandidates(const Query& query, const QList<StatementRef>& refs,
                                            const CompletionSchema& schema);
    static QList<Candidate> enumCandidates(const Query& query,
                                           const CompletionSchema::Column& column);

    // Join suggestions.
    static QString generateAlias(const QString& table, const QSet<QString>& taken);
    static QList<Candidate> joinClauseCandidates(const Query& query, const CompletionSchema& schema,
                                                 const QList<StatementRef>& refs);
    static QList<Candidate> joinPredicateCandidates(const Query& query,
                                                    const CompletionSchema& schema,
                                                    const QList<StatementRef>& refs,
                                                    qsizetype onIndex);
};

} // namespace vorn
