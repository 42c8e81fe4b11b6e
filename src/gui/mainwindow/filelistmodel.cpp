/*
 * Holds the file list's texts as a vector of string rows and its headers as ListColumn entries,
 * and serves both through QAbstractTableModel. Rows are only appended, singly or in a batch,
 * inside begin/endInsertRows, while clear and setColumns reset the whole model.
 */
#include "filelistmodel.h"

FileListModel::FileListModel(QObject *parent) : QAbstractTableModel(parent) {}

int FileListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const {
    // A tooltip shows the cell's own text, so a cut-off name can be read in full.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    const Row &row = m_rows[size_t(index.row())];
    // A row shorter than the column count shows empty cells instead of reading past its end.
    if (size_t(index.column()) >= row.size())
        return QString();
    return row[size_t(index.column())];
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QVariant();
    const ListColumn &c = m_columns.at(section);
    if (role == Qt::DisplayRole)
        return c.text;
    if (role == Qt::DecorationRole && !c.headerIcon.isNull())
        return c.headerIcon;
    return QVariant();
}

void FileListModel::clear() {
    beginResetModel();
    m_rows.clear();
    // shrink_to_fit returns the memory of a large folder once its rows are cleared.
    m_rows.shrink_to_fit();
    m_columns.clear();
    endResetModel();
}

void FileListModel::setColumns(const QList<ListColumn> &columns) {
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

int FileListModel::appendRow(const QStringList &cells) {
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.emplace_back(cells.cbegin(), cells.cend());
    endInsertRows();
    return at;
}

void FileListModel::appendRows(std::vector<Row> &&rows) {
    if (rows.empty())
        return;
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at + int(rows.size()) - 1);
    // An empty model takes the whole vector in one move; otherwise the strings are moved onto the
    // end.
    if (m_rows.empty()) {
        m_rows = std::move(rows);
    } else {
        m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    }
    endInsertRows();
}

QString FileListModel::text(int row, int column) const {
    // A row of -1, which selectedRow gives when nothing is selected, yields an empty string.
    if (row < 0 || size_t(row) >= m_rows.size() || column < 0 ||
        size_t(column) >= m_rows[size_t(row)].size())
        return QString();
    return m_rows[size_t(row)][size_t(column)];
}
