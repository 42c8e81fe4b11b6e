#pragma once

#include "fileops/publicsearch.h"
#include "fileops/shareoperation.h"

#include <QObject>

class FileListView;
class FolderTreeWidget;
class PanelStatusBar;
class QLineEdit;

// The public search (Command2), the public share (gx) and the personal share (fx) of the main
// window. The toolbar runs the same commands through the public slots.
class ShareCommands : public QObject, private SearchView {
    Q_OBJECT
public:
    // The file comes from the list, the receiver from remarkBox, the keyword from searchBox;
    // what a search finds fills the list, its count the status bar's second panel.
    ShareCommands(AppContext ctx, FolderTreeWidget &tree, FileListView &list, QLineEdit &remarkBox,
                  QLineEdit &searchBox, PanelStatusBar &statusBar, QObject *parent = nullptr);

public Q_SLOTS:
    void search(PublicSearch::Variant variant = PublicSearch::Variant::Button);
    void sharePublicly();
    void shareWithUser();

private:
    // What the user chose for a share: the selected file, the receiver in Text1, the selected
    // node and the search box.
    ShareRequest shareRequest() const;
    // SearchView
    void showList() override;
    void resetList(const QList<SearchColumn> &columns) override;
    int appendRows(const QList<FileRow> &rows) override;
    void setStatus(const QString &text) override;

    AppContext m_ctx;
    FolderTreeWidget &m_tree;
    FileListView &m_list;
    QLineEdit &m_remarkBox;
    QLineEdit &m_searchBox;
    PanelStatusBar &m_statusBar;
};
