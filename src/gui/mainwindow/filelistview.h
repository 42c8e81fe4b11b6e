#pragma once

#include "catalogue/filecatalogue.h"
#include "mainwindow/filelistmodel.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTreeView>

// The file list (LV): the files of the chosen folder or what a search found, one row of texts
// each, over a model of its own. It shares its place with a cover (the welcome picture) that
// shows until the list is first wanted.
class FileListView : public QTreeView {
    Q_OBJECT
public:
    explicit FileListView(QWidget *parent = nullptr);

    FileListModel *fileModel() const { return m_model; }
    // The widget the list stands in for until showList().
    void setCover(QWidget *cover) { m_cover = cover; }

    // Fills the list with the files (name, size, date and remark) in the four standard
    // columns; no files leave the list without rows and without column headers. Gives the
    // number of rows added.
    int listrec(const QList<FileRow> &files);
    // The list's standard columns: 文件, 大小, 存储时间, 备注, 2500 twips, header pictures.
    static QList<ListColumn> standardColumns();
    // Removes every row and column header, then sets the columns (widths in twips).
    void resetList(const QList<ListColumn> &columns = {});
    // Adds a row for each file as listrec shows it; gives the number added.
    int appendListRows(const QList<FileRow> &files);
    // Adds one row; gives its index.
    int addListRow(const QStringList &cells);
    // Shows the list instead of its cover.
    void showList();
    bool listShown() const { return !isHidden(); }

    int selectedRow() const;
    // The first column of the selected row.
    QString selectedItemText() const;
    // The remote name of the selected file; empty when no row is selected.
    QString selectedFile() const;

private:
    FileListModel *m_model;
    QPointer<QWidget> m_cover;
};
