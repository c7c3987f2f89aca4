#include "core/FileBufferState.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using Action = FileBufferState::ExternalChangeAction;

TEST(FileBufferState, ExternalChangeDecisions) {
    const QString composed = QStringLiteral("SELECT 'caf\u00e9';");
    const QString decomposed = QStringLiteral("SELECT 'cafe\u0301';");
    const struct {
        const char* what;
        QString saved, disk, current;
        Action expected;
    } cases[] = {
        {"all differ", "a", "b", "c", Action::showConflict},
        {"disk equals editor, user had edited", "a", "b", "b", Action::markClean},
        {"unedited buffer", "a", "b", "a", Action::reload},
        {"nothing changed", "a", "a", "a", Action::markClean},
        {"canonically equal disk text", "x", composed, decomposed, Action::markClean},
        {"canonically unedited buffer", composed, "new", decomposed, Action::reload},
    };
    for (const auto& c : cases) {
        const FileBufferState state(QUrl::fromLocalFile("/tmp/q.sql"), c.saved);
        EXPECT_EQ(state.externalChangeAction(c.disk, c.current), c.expected) << c.what;
    }
}

TEST(FileBufferState, BindingLifecycle) {
    FileBufferState state(std::nullopt, QString());
    EXPECT_FALSE(state.isFileBacked());
    EXPECT_EQ(state.title(), std::nullopt);
    EXPECT_FALSE(state.isDirty(""));
    EXPECT_TRUE(state.isDirty("SELECT 1"));

    state.markSaved("SELECT 1", QUrl::fromLocalFile("/home/u/reports/monthly.sql"));
    EXPECT_TRUE(state.isFileBacked());
    EXPECT_EQ(state.title(), "monthly.sql");
    EXPECT_FALSE(state.isDirty("SELECT 1"));
    EXPECT_FALSE(state.isDirty(QStringLiteral("SELECT 1")));

    state.noteDiskContent("SELECT 2");
    EXPECT_EQ(state.title(), "monthly.sql");
    EXPECT_TRUE(state.isDirty("SELECT 1"));

    state.markSaved("SELECT 3", QUrl::fromLocalFile("/home/u/other.sql"));
    EXPECT_EQ(state, FileBufferState(QUrl::fromLocalFile("/home/u/other.sql"), "SELECT 3"));

    state.detach();
    EXPECT_FALSE(state.isFileBacked());
    EXPECT_EQ(state.title(), std::nullopt);
    EXPECT_EQ(state.savedText(), "");
    EXPECT_TRUE(state.isDirty("x"));
}

TEST(FileBufferState, Utf8DecodingIsStrictAndLossless) {
    EXPECT_EQ(FileBufferState::decode(""), "");
    EXPECT_EQ(FileBufferState::decode("\xff"), std::nullopt);
    for (const char* invalid : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "ok\xf5\x80\x80\x80"})
        EXPECT_EQ(FileBufferState::decode(invalid), std::nullopt) << invalid;

    const QByteArray text = "SELECT 'caf\xc3\xa9 \xf0\x9f\x90\x98';\r\n";
    EXPECT_EQ(FileBufferState::encode(*FileBufferState::decode(text)), text);
    const QByteArray withMark = "\xef\xbb\xbfSELECT 1;";
    EXPECT_EQ(FileBufferState::encode(*FileBufferState::decode(withMark)), withMark);
    EXPECT_FALSE(FileBufferState::encode("SELECT 1").startsWith("\xef\xbb\xbf"));
}

TEST(DiscardWarning, Wording) {
    auto w = DiscardWarning::build("Quit", {"a.sql", "b.sql"}, false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->message, "Unsaved changes in a.sql, b.sql");
    EXPECT_EQ(w->informative, "Quit will discard the unsaved edits in these files.");

    w = DiscardWarning::build("Disconnect", {"a.sql"}, false);
    EXPECT_EQ(w->informative, "Disconnect will discard the unsaved edits in these files.");

    w = DiscardWarning::build("Quit", {"a.sql"}, true);
    EXPECT_EQ(w->message,
              QStringLiteral("Unsaved changes in a.sql \u2014 and a transaction is open"));
    EXPECT_EQ(w->informative,
              "Quit will discard the unsaved edits and roll back the open transaction.");

    w = DiscardWarning::build("Switch Database", {}, true);
    EXPECT_EQ(w, (DiscardWarning{"A transaction is open",
                                 "Switch Database will roll back the open transaction."}));

    EXPECT_EQ(DiscardWarning::build("Quit", {}, false), std::nullopt);
    EXPECT_EQ(DiscardWarning::build("Quit", {}, false, {}), std::nullopt);

    // Running work (an import in a transaction of its own), alone and with the rest.
    const struct {
        QStringList files;
        bool transaction;
        QStringList work;
        DiscardWarning expected;
    } withWork[] = {
        {{},
         false,
         {"the import into orders"},
         {"The import into orders is running", "Quit will roll back the import into orders."}},
        {{},
         false,
         {"the import into orders", "the import into items"},
         {"The import into orders and the import into items are running",
          "Quit will roll back the import into orders and the import into items."}},
        {{},
         true,
         {"the import into orders"},
         {"A transaction is open \u2014 and the import into orders is running",
          "Quit will roll back the open transaction and the import into orders."}},
        {{"a.sql"},
         false,
         {"the import into orders"},
         {"Unsaved changes in a.sql \u2014 and the import into orders is running",
          "Quit will discard the unsaved edits and roll back the import into orders."}},
        {{"a.sql", "b.sql"},
         true,
         {"the import into orders"},
         {"Unsaved changes in a.sql, b.sql \u2014 and a transaction is open and the import "
          "into orders is running",
          "Quit will discard the unsaved edits and roll back the open transaction and the "
          "import into orders."}},
    };
    for (const auto& c : withWork)
        EXPECT_EQ(DiscardWarning::build("Quit", c.files, c.transaction, c.work), c.expected)
            << qPrintable(c.expected.message);
}

TEST(EditorTabs, CyclesWithWrapAround) {
    const struct {
        int from, count;
        bool forward;
        std::optional<int> expected;
    } cases[] = {
        {0, 3, false, 2},
        {2, 3, true, 0},
        {1, 3, true, 2},
        {1, 3, false, 0},
        {0, 1, true, {}},
        {0, 0, true, {}},
        {3, 3, true, {}},
        {-1, 3, true, {}},
        {0, 2, false, 1},
        {1, 2, true, 0},
        {2147483646, 2147483647, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorTabs::cycled(c.from, c.count, c.forward), c.expected)
            << c.from << "/" << c.count << (c.forward ? " forward" : " backward");
}
