#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace vorn::test {

// The smallest screen every window must open on: tests named *SmallScreen* run on an offscreen
// screen of this size (cmake/Vorn.cmake, tests/support/screen-1024x768.json).
inline constexpr QSize smallScreenSize{1024, 768};

inline ::testing::AssertionResult onSmallScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->geometry().size() == smallScreenSize)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the screen is not 1024x768: run the test through ctest, or with "
              "QT_QPA_PLATFORM=offscreen:configfile=tests/support/screen-1024x768.json";
}

inline QString describeWidget(const QWidget* widget) {
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QStringLiteral(" #") + widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        if (!button->text().isEmpty())
            text += QStringLiteral(" \"") + button->text() + QLatin1Char('"');
    return text;
}

inline QString describeRect(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Shows a window as the program would and waits until it is on the screen and laid out.
inline bool showAndSettle(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(50); // deferred layouts and size changes
    return true;
}

// Whether the user sees the whole window on its screen and can reach each of its buttons: the
// window's frame lies on the screen's free area and its minimum size fits there; every button
// shown lies wholly inside the window and is cut by none of the widgets it sits in, except where
// a scroll area holds it: it is scrolled to, and then lies wholly inside the scroll area's view.
// A button inside a view that scrolls its own content (a list, a table) is reached once that
// view is.
inline ::testing::AssertionResult fitsItsScreen(QWidget& window) {
    QStringList faults;
    const QScreen* screen = window.screen();
    if (!screen)
        return ::testing::AssertionFailure() << "no screen";
    const QRect free = screen->availableGeometry();
    if (!free.contains(window.frameGeometry()))
        faults << QStringLiteral("window %1 at %2 leaves the screen %3")
                      .arg(describeWidget(&window), describeRect(window.frameGeometry()),
                           describeRect(free));
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    if (minimum.width() > free.width() || minimum.height() > free.height())
        faults << QStringLiteral("window %1 needs at least %2x%3")
                      .arg(describeWidget(&window))
                      .arg(minimum.width())
                      .arg(minimum.height());

    const QRect windowRect(window.mapToGlobal(QPoint()), window.size());
    const auto globalRect = [](const QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint()), widget->size());
    };
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->window() != &window)
            continue;
        // What must be in reach: the button, or the outermost view it scrolls within.
        QWidget* target = button;
        for (QWidget* above = button->parentWidget(); above && above != &window;
             above = above->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(above))
                area->ensureWidgetVisible(button, 0, 0);
            else if (auto* view = qobject_cast<QAbstractScrollArea*>(above);
                     view && view->viewport()->isAncestorOf(button))
                target = view;
        }
        const QRect shown = globalRect(target);
        QString cutBy;
        for (QWidget* above = target->parentWidget(); above && above != &window;
             above = above->parentWidget()) {
            if (!globalRect(above).contains(shown)) {
                cutBy = describeWidget(above) + QStringLiteral(" at ") +
                        describeRect(globalRect(above));
                break;
            }
        }
        if (cutBy.isEmpty() && !windowRect.contains(shown))
            cutBy = QStringLiteral("the window at ") + describeRect(windowRect);
        if (cutBy.isEmpty() && !free.contains(shown))
            cutBy = QStringLiteral("the screen");
        if (!cutBy.isEmpty())
            faults << QStringLiteral("%1 (%2) at %3 is cut by %4")
                          .arg(describeWidget(button), describeWidget(target), describeRect(shown),
                               cutBy);
    }
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults.join(u'\n').toStdString();
}

} // namespace vorn::test
