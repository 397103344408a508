#pragma once
// A file path as the tests' helpers take it: from a std::string or C string (its bytes as given) and,
// in tests that use the toolkit, from a QString (in the file-name encoding). The helpers of the
// Qt-free modules' tests so serve both kinds of test without the toolkit. Header only.
#include <string>

#ifdef QT_CORE_LIB
#include <QFile>
#include <QString>
#endif

namespace testpath {

struct Path {
    std::string bytes;

    Path(const std::string &path) : bytes(path) {}
    Path(const char *path) : bytes(path) {}
#ifdef QT_CORE_LIB
    Path(const QString &path) : bytes(QFile::encodeName(path).toStdString()) {}
#endif
    const char *c_str() const { return bytes.c_str(); }
};

} // namespace testpath
