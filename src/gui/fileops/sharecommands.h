#pragma once

#include "fileops/publicsearch.h"
#include "fileops/shareoperation.h"

#include <QObject>

class MainWindow;

// The public search (Command2), the public share (gx) and the personal share (fx) of the main
// window. The toolbar runs the same commands through the public slots.
class ShareCommands : public QObject, private SearchView {
    Q_OBJECT
public:
    explicit ShareCommands(MainWindow *window);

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

    MainWindow *m_window;
};
