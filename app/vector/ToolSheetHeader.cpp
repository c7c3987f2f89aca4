/*
 * Builds the header pieces that every vector tool sheet shares. The widgets are parented to the
 * sheet, but the row layout and the error label are left for the sheet to place. addBeforeDone
 * inserts extra widgets at Done's current position, after the stretch, so they sit on the right
 * just before Done.
 */
#include "app/vector/ToolSheetHeader.h"

#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorn {

ToolSheetHeader::ToolSheetHeader(QDialog& sheet, const QString& name, const QString& titleText)
    : row(new QHBoxLayout) {
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title = headlineLabel(titleText, &sheet);
    title->setObjectName(name + QStringLiteral("-title"));
    titles->addWidget(title);
    subtitle = secondaryCaption(&sheet);
    subtitle->setObjectName(name + QStringLiteral("-subtitle"));
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    done = new QPushButton(QDialog::tr("Done"), &sheet);
    done->setObjectName(name + QStringLiteral("-done"));
    QObject::connect(done, &QPushButton::clicked, &sheet, &QDialog::accept);
    row->addWidget(done);

    error = new QLabel(&sheet);
    error->setObjectName(name + QStringLiteral("-error"));
    error->setTextFormat(Qt::PlainText); // server messages quote the user's names
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(error, MarkColor::red);
}

void ToolSheetHeader::addBeforeDone(QWidget* widget) {
    // Done's index is looked up on each call, so widgets added in turn appear in that order, each
    // before Done.
    row->insertWidget(row->indexOf(done), widget);
}

} // namespace vorn
