#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// A column of the file list: header text, width in twips and header picture (none when null).
struct ListColumn {
    QString text;
    int widthTwips = 2500;
    QIcon headerIcon;
};

// The rows behind LV. A plain table of texts so that a folder of 100,000 files fills in one
// step; rows keep the order they were added in.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Row = std::vector<QString>;

    explicit FileListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Removes all rows and all column headers.
    void clear();
    void setColumns(const QList<ListColumn> &columns);
    const QList<ListColumn> &columns() const { return m_columns; }
    // Adds one row and gives its position.
    int appendRow(const QStringList &cells);
    // Adds many rows at once.
    void appendRows(std::vector<Row> &&rows);

    QString text(int row, int column = 0) const;

private:
    QList<ListColumn> m_columns;
    std::vector<Row> m_rows;
};
