#pragma once

#include "fileops/publicsearch.h"
#include "fileops/shareoperation.h"

#include <QObject>

class Formwl;

// The public search (Command2), the public share (gx) and the personal share (fx) of the main
// window. The toolbar runs the same commands through the public slots.
class ShareCommands : public QObject, private SearchView, private ShareWindow {
    Q_OBJECT
public:
    explicit ShareCommands(Formwl *window);

public Q_SLOTS:
    void search(PublicSearch::Variant variant = PublicSearch::Variant::Button);
    void sharePublicly();
    void shareWithUser();

private:
    // SearchView
    QString keyword() const override;
    void showList() override;
    void resetList(const QList<SearchColumn> &columns) override;
    int appendRows(QSqlQuery &rs) override;
    void setStatus(const QString &text) override;
    // ShareWindow
    bool hasSelectedItem() const override;
    QString selectedItemText() const override;
    bool hasSelectedNode() const override;
    QString selectedNodeText() const override;
    QString searchText() const override;
    QString receiverText() const override;

    Formwl *m_window;
};
