// The statement splitter against psql: psql runs each script of tests/postgres/data/scripts
// against the test server, whose log (log_statement=all) records every statement psql sent; the
// splitter must cut the same script into the same statements.
#include "SessionTestSupport.h"

#include "data/sql/StatementSplitter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

using namespace vorn;
using namespace vorn::test;

namespace {

// A statement as compared: psql drops white space and line comments before a statement and sends
// its ";"; neither changes where the statement starts or ends.
QString comparable(QString sql) {
    while (true) {
        sql = sql.trimmed();
        if (!sql.startsWith(u"--"))
            break;
        const qsizetype eol = sql.indexOf(u'\n');
        sql = eol < 0 ? QString() : sql.mid(eol + 1);
    }
    while (sql.endsWith(u';'))
        sql = sql.chopped(1).trimmed();
    return sql;
}

// The statements the server received from one application name, in order: those it logged
// (log_statement=all) and those it could not parse, which it names after their error instead. A
// logged message goes on over the following lines, each behind a tab.
QStringList receivedStatements(const QString& application) {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot read the server log>")};
    const QByteArray prefix = " app=" + application.toUtf8() + ' ';
    const QByteArray logged = "LOG:  statement: ";
    const QByteArray failed = "STATEMENT:  ";
    QStringList statements;
    QString current;
    bool inStatement = false;
    bool currentLogged = false;
    const auto finish = [&] {
        // A statement that failed after it was logged is named twice.
        if (inStatement && (currentLogged || statements.isEmpty() || statements.last() != current))
            statements.append(current);
        inStatement = false;
    };
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (inStatement && line.startsWith('\t')) {
            current += u'\n' + QString::fromUtf8(line.mid(1));
            continue;
        }
        finish();
        const qsizetype at = line.indexOf(prefix);
        if (at < 0)
            continue;
        const QByteArray message = line.mid(at + prefix.size());
        if (message.startsWith(logged) || message.startsWith(failed)) {
            currentLogged = message.startsWith(logged);
            current = QString::fromUtf8(message.mid(currentLogged ? logged.size() : failed.size()));
            inStatement = true;
        }
    }
    finish();
    return statements;
}

QProcessEnvironment psqlEnvironment(const QString& application, const QString& schema) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGHOST"), pgEnv("VORN_TEST_PG_HOST"));
    env.insert(QStringLiteral("PGPORT"), pgEnv("VORN_TEST_PG_PORT"));
    env.insert(QStringLiteral("PGDATABASE"), pgEnv("VORN_TEST_PG_DATABASE"));
    env.insert(QStringLiteral("PGUSER"), pgEnv("VORN_TEST_PG_USER"));
    env.insert(QStringLiteral("PGPASSWORD"), pgEnv("VORN_TEST_PG_PASSWORD"));
    env.insert(QStringLiteral("PGAPPNAME"), application);
    env.insert(QStringLiteral("PGOPTIONS"), QStringLiteral("-c search_path=") + schema);
    return env;
}

// Runs psql on a script or a command; true when psql ran to its end.
bool runPsql(const QProcessEnvironment& env, const QStringList& arguments, QString* output) {
    QProcess psql;
    psql.setProcessEnvironment(env);
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(QStringLiteral("psql"),
               QStringList{QStringLiteral("-X"), QStringLiteral("-q")} + arguments);
    const bool finished = psql.waitForFinished(60000);
    *output = QString::fromUtf8(psql.readAll());
    return finished && psql.exitStatus() == QProcess::NormalExit;
}

} // namespace

TEST(StatementSplitterPsql, ScriptsSplitIntoTheStatementsPsqlSends) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    const QDir scripts(QStringLiteral(VORN_TEST_DATA_DIR "/scripts"));
    const QStringList files = scripts.entryList({QStringLiteral("*.sql")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString schema = uniqueName(QStringLiteral("split"));
        const QString application = uniqueName(QStringLiteral("psql_split"));
        QString output;
        const QProcessEnvironment setupEnv =
            psqlEnvironment(uniqueName(QStringLiteral("setup")), QStringLiteral("public"));
        ASSERT_TRUE(runPsql(setupEnv, {"-c", "CREATE SCHEMA " + schema}, &output))
            << output.toStdString();
        ASSERT_TRUE(runPsql(psqlEnvironment(application, schema),
                            {QStringLiteral("-f"), scripts.filePath(file)}, &output))
            << output.toStdString();
        runPsql(setupEnv, {"-c", "DROP SCHEMA " + schema + " CASCADE"}, &output);

        QStringList sent;
        for (const QString& statement : receivedStatements(application)) {
            if (!comparable(statement).isEmpty())
                sent.append(comparable(statement));
        }
        QFile script(scripts.filePath(file));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        QStringList split;
        for (const StatementSplitter::Statement& s :
             StatementSplitter::split(QString::fromUtf8(script.readAll()))) {
            if (!comparable(s.sql).isEmpty())
                split.append(comparable(s.sql));
        }
        EXPECT_EQ(split, sent);
    }
}
