#pragma once

#include <QDate>
#include <QString>

// The catalogue record a store writes for its file.
struct StoreRecord {
    QString url;  // the bare name
    QString path; // the server-side folder and the bare name
    QString user;
    QString folderKey; // lx
    QString name;      // the remote name
    QString size;      // siz
    QString remark;    // bz
    QDate date;
};
