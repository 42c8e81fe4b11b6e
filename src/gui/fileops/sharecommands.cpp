#include "fileops/sharecommands.h"

#include "mainwindow/artwork.h"
#include "mainwindow/formwl.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

ShareCommands::ShareCommands(Formwl *window) : QObject(window), m_window(window) {
    setObjectName(QStringLiteral("shareCommands"));
    connect(window->command(2), &QPushButton::clicked, this,
            [this] { search(PublicSearch::Variant::Button); });
    connect(window->action(QStringLiteral("gx")), &QAction::triggered, this,
            &ShareCommands::sharePublicly);
    connect(window->action(QStringLiteral("fx")), &QAction::triggered, this,
            &ShareCommands::shareWithUser);
}

void ShareCommands::search(PublicSearch::Variant variant) {
    PublicSearch searcher(m_window->context(), *this);
    searcher.run(variant);
}

void ShareCommands::sharePublicly() {
    ShareOperation(m_window->context(), *this).sharePublicly();
}

void ShareCommands::shareWithUser() {
    ShareOperation(m_window->context(), *this).shareWithUser();
}

QString ShareCommands::keyword() const {
    return m_window->text2()->text();
}

void ShareCommands::showList() {
    m_window->showList();
}

void ShareCommands::resetList(const QList<SearchColumn> &columns) {
    QList<ListColumn> listColumns;
    for (const SearchColumn &c : columns)
        listColumns.append({c.text, c.widthTwips,
                            c.headerImage > 0 ? Artwork::headerImage(c.headerImage) : QIcon()});
    m_window->resetList(listColumns);
}

int ShareCommands::appendRows(QSqlQuery &rs) {
    return m_window->appendListRows(rs);
}

void ShareCommands::setStatus(const QString &text) {
    m_window->setPanelText(2, text);
}

bool ShareCommands::hasSelectedItem() const {
    return m_window->selectedRow() >= 0;
}

QString ShareCommands::selectedItemText() const {
    return m_window->selectedItemText();
}

bool ShareCommands::hasSelectedNode() const {
    return m_window->hasSelectedNode();
}

QString ShareCommands::selectedNodeText() const {
    return m_window->selectedNodeText();
}

QString ShareCommands::searchText() const {
    return m_window->text2()->text();
}

QString ShareCommands::receiverText() const {
    return m_window->text1()->text();
}
