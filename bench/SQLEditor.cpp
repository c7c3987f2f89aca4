// The SQL editor per keystroke: highlighting of texts of 10k, 100k and 199,999 UTF-16 units,
// a whole keystroke through the editor widget, and a completion-list refresh on a schema of
// 5,000 tables.
#include "BenchCompletionSchema.h"
#include "app/query/SQLCompletionPopup.h"
#include "app/query/SQLEditorView.h"
#include "app/query/SQLHighlighter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace vorn;

namespace {

QString script(qsizetype length) {
    const QString statement =
        "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id\n"
        "WHERE o.status = 'paid' AND c.name ILIKE '%smith%' -- recent; only\n"
        "  AND o.created_at > $1 /* the last\n  week */ ORDER BY 2 DESC LIMIT 100;\n";
    QString out;
    while (out.size() < length)
        out += statement;
    out.truncate(length);
    return out;
}

void report(benchmark::State& state, std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double p) {
        return millis[std::min(millis.size() - 1, size_t(p * double(millis.size())))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = millis.back();
}

template <typename F> double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// One character typed and then deleted again in the middle of the text, through the document
// and its highlighter. A letter recolours its line; a quote re-pairs every later quote, so
// every later line is recoloured.
void highlightKeystroke(benchmark::State& state, QChar typed) {
    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    SQLHighlighter highlighter(&document);
    const QString text = script(state.range(0) - 1);
    document.setPlainText(text);
    highlighter.rehighlight();
    const int middle = int(text.indexOf(u'\n', text.size() / 2) - 3);
    std::vector<double> millis;
    bool insert = true;
    for (auto _ : state) {
        QTextCursor cursor(&document);
        cursor.setPosition(middle);
        if (!insert)
            cursor.setPosition(middle + 1, QTextCursor::KeepAnchor);
        millis.push_back(timed([&] {
            if (insert)
                cursor.insertText(QString(typed));
            else
                cursor.removeSelectedText();
        }));
        insert = !insert;
    }
    report(state, millis);
}

void highlightLetter(benchmark::State& state) {
    highlightKeystroke(state, u'x');
}
void highlightQuote(benchmark::State& state) {
    highlightKeystroke(state, u'\'');
}

void sendKey(QWidget* widget, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// A letter typed into the editor widget and deleted again: highlighting, the text handed to
// the host, the gutter and the completion check (without a schema).
void editorKeystroke(benchmark::State& state) {
    SQLEditorView view;
    view.resize(900, 600);
    view.show();
    const QString text = script(state.range(0) - 1);
    view.setText(text);
    QApplication::processEvents();
    QTextCursor cursor = view.textEdit()->textCursor();
    cursor.setPosition(int(text.indexOf(u'\n', text.size() / 2) - 3));
    view.textEdit()->setTextCursor(cursor);
    std::vector<double> millis;
    bool insert = true;
    for (auto _ : state) {
        millis.push_back(timed([&] {
            if (insert)
                sendKey(view.textEdit(), Qt::Key_X, QStringLiteral("x"));
            else
                sendKey(view.textEdit(), Qt::Key_Backspace, {});
        }));
        insert = !insert;
        QApplication::processEvents();
    }
    report(state, millis);
}

// A letter typed with the list open on the 5,000-table schema, and deleted again: the engine's
// items, the list's model and the panel's size and place. Columns of one table, or tables of the
// whole schema.
void completionRefresh(benchmark::State& state, const QString& text, int key,
                       const QString& letter) {
    SQLEditorView view;
    view.setCompletionSchema(bigCompletionSchema());
    view.resize(900, 600);
    view.show();
    view.activateWindow();
    view.textEdit()->setFocus();
    view.setText(text);
    view.textEdit()->moveCursor(QTextCursor::End);
    QKeyEvent complete(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "));
    QApplication::sendEvent(view.textEdit(), &complete);
    std::vector<double> millis;
    bool insert = true;
    qsizetype items = 0;
    for (auto _ : state) {
        millis.push_back(timed([&] {
            if (insert)
                sendKey(view.textEdit(), key, letter);
            else
                sendKey(view.textEdit(), Qt::Key_Backspace, {});
        }));
        insert = !insert;
        items = std::max(items, view.completion()->completions().size());
        if (!view.completion()->isVisible()) {
            state.SkipWithError("the list closed");
            break;
        }
        QApplication::processEvents();
    }
    report(state, millis);
    state.counters["items"] = double(items);
}

void completionRefreshColumns(benchmark::State& state) {
    completionRefresh(state,
                      "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = "
                      "o.customer_id WHERE o.st",
                      Qt::Key_A, QStringLiteral("a"));
}

void completionRefreshTables(benchmark::State& state) {
    completionRefresh(state, "SELECT * FROM sta", Qt::Key_T, QStringLiteral("t"));
}

} // namespace

BENCHMARK(highlightLetter)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(199999)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK(highlightQuote)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(199999)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK(editorKeystroke)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(199999)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(completionRefreshColumns)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(completionRefreshTables)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
