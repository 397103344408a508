#pragma once
// A private home folder for one test: HOME and the XDG folders point into a fresh temporary
// directory for the lifetime of the object and are restored afterwards.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return dir_.path(); }
    std::string str() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
    std::map<QByteArray, QByteArray> saved_;
};
