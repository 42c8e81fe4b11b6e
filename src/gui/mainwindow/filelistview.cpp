/*
 * Presents a FileListModel of its own as a flat, read-only table in which one row is selected at a
 * time. listrec empties the list and, for a non-empty folder, sets the four standard columns and
 * adds one row per FileRow in a single batch. showList swaps the cover for the list, and selection
 * reads go through the model's text.
 */
#include "mainwindow/filelistview.h"

#include "mainwindow/artwork.h"

#include <QHeaderView>

FileListView::FileListView(QWidget *parent) : QTreeView(parent), m_model(new FileListModel(this)) {
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::NoContextMenu);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The selection stays visible when the list loses the focus to a menu or a button.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

QList<ListColumn> FileListView::standardColumns() {
    return {{QStringLiteral("文件"), 2500, Artwork::headerImage(1)},
            {QStringLiteral("大小"), 2500, Artwork::headerImage(2)},
            {QStringLiteral("存储时间"), 2500, Artwork::headerImage(3)},
            {QStringLiteral("备注"), 2500, Artwork::headerImage(4)}};
}

// Clearing and then setting columns resets the model twice; at 96 dpi a 2500-twip column becomes
// qRound(2500 * 96 / 1440) = 167 pixels.
void FileListView::resetList(const QList<ListColumn> &columns) {
    m_model->clear();
    if (!columns.isEmpty())
        m_model->setColumns(columns);
    // With no columns the header is hidden, so an emptied list shows only a blank area.
    header()->setVisible(!columns.isEmpty());
    // Twips: 1440 to the logical inch of this screen.
    for (int i = 0; i < columns.size(); ++i)
        header()->resizeSection(i,
                                qRound(float(columns.at(i).widthTwips) * logicalDpiX() / 1440.0f));
}

int FileListView::listrec(const QList<FileRow> &files) {
    // The first reset drops the old columns, so an empty result leaves no header behind.
    resetList();
    if (files.isEmpty())
        return 0; // an empty folder shows no column headers either
    resetList(standardColumns());
    return appendListRows(files);
}

int FileListView::appendListRows(const QList<FileRow> &files) {
    std::vector<FileListModel::Row> rows;
    // Rows are collected first so the model inserts them all at once, with one insertion signal
    // pair for the whole folder.
    rows.reserve(size_t(files.size()));
    for (const FileRow &f : files)
        rows.push_back({f.name, f.size, f.date, f.remark});
    const int added = int(rows.size());
    m_model->appendRows(std::move(rows));
    return added;
}

int FileListView::addListRow(const QStringList &cells) {
    return m_model->appendRow(cells);
}

void FileListView::showList() {
    show();
    // m_cover is a QPointer, so a cover that has already been deleted is skipped.
    if (m_cover)
        m_cover->hide();
}

int FileListView::selectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection allows at most one row; -1 stands for none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString FileListView::selectedItemText() const {
    return m_model->text(selectedRow(), 0);
}

QString FileListView::selectedFile() const {
    return selectedRow() >= 0 ? selectedItemText() : QString();
}
