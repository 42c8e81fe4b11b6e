#include "fileops/sharecommands.h"

#include "mainwindow/artwork.h"
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

ShareCommands::ShareCommands(MainWindow *window) : QObject(window), m_window(window) {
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
    searcher.run(m_window->text2()->text(), variant);
}

void ShareCommands::sharePublicly() {
    ShareOperation(m_window->context()).sharePublicly(shareRequest());
}

void ShareCommands::shareWithUser() {
    ShareOperation(m_window->context()).shareWithUser(shareRequest());
}

ShareRequest ShareCommands::shareRequest() const {
    return {m_window->selectedFile(), m_window->text1()->text(), m_window->selectedNodeChoice(),
            m_window->text2()->text()};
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

int ShareCommands::appendRows(const QList<FileRow> &rows) {
    return m_window->appendListRows(rows);
}

void ShareCommands::setStatus(const QString &text) {
    m_window->setPanelText(2, text);
}
