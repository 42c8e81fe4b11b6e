/*
 * Passes the main window's search and share commands to PublicSearch and ShareOperation. It also
 * acts as the SearchView through which a search fills the file list and the status bar. Each
 * command builds a fresh operation over the shared context, so nothing is kept from one command to
 * the next.
 */
#include "fileops/sharecommands.h"

#include "mainwindow/artwork.h"
#include "mainwindow/filelistview.h"
#include "mainwindow/foldertreewidget.h"
#include "mainwindow/panelstatusbar.h"

#include <QLineEdit>

ShareCommands::ShareCommands(AppContext ctx, FolderTreeWidget &tree, FileListView &list,
                             QLineEdit &remarkBox, QLineEdit &searchBox, PanelStatusBar &statusBar,
                             QObject *parent)
    : QObject(parent), m_ctx(ctx), m_tree(tree), m_list(list), m_remarkBox(remarkBox),
      m_searchBox(searchBox), m_statusBar(statusBar) {
    setObjectName(QStringLiteral("shareCommands"));
}

void ShareCommands::search(PublicSearch::Variant variant) {
    // The searcher calls back into this object's view methods only while run lasts, and it is gone
    // when this function returns.
    PublicSearch searcher(m_ctx, *this);
    searcher.run(m_searchBox.text(), variant);
}

void ShareCommands::sharePublicly() {
    ShareOperation(m_ctx).sharePublicly(shareRequest());
}

void ShareCommands::shareWithUser() {
    ShareOperation(m_ctx).shareWithUser(shareRequest());
}

ShareRequest ShareCommands::shareRequest() const {
    // Every field is read at the moment of the command, so a share uses whatever is selected and
    // typed right then.
    return {m_list.selectedFile(), m_remarkBox.text(), m_tree.selectedNodeChoice(),
            m_searchBox.text()};
}

void ShareCommands::showList() {
    m_list.showList();
}

void ShareCommands::resetList(const QList<SearchColumn> &columns) {
    QList<ListColumn> listColumns;
    for (const SearchColumn &c : columns)
        listColumns.append({c.text, c.widthTwips,
                            c.headerImage > 0 ? Artwork::headerImage(c.headerImage) : QIcon()});
    m_list.resetList(listColumns);
}

int ShareCommands::appendRows(const QList<FileRow> &rows) {
    return m_list.appendListRows(rows);
}

void ShareCommands::setStatus(const QString &text) {
    m_statusBar.setPanelText(2, text);
}
