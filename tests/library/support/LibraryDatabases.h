#pragma once
// Builds the SQLite databases of photo-library fixtures, filled by SQL scripts.
#include "LibrarySchemas.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace librarydb {

// Creates the folders of `path` and runs `script` on a new database there.
inline void create(const std::string &path, const std::string &script)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
    char *error = nullptr;
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr); // fixtures need no fsync
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << path << ": " << message;
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A damaged or unusual database file: `content` is an SQL script, or raw bytes when it starts with
// '!' (nothing else is written then).
inline void createOrWrite(const std::string &path, const std::string &content)
{
    if (!content.empty() && content[0] == '!')
        writeFile(path, content.substr(1));
    else
        create(path, content);
}

// An SQL blob literal holding the XML property list of an array of strings (the place data of
// moments and collections).
inline std::string placeBlob(std::initializer_list<const char *> names)
{
    vistrel::Value list = vistrel::Value::array();
    for (const char *name : names)
        list.append(name);
    const std::string xml = vistrel::PropertyList::toXml(list);
    static const char digits[] = "0123456789ABCDEF";
    std::string literal = "X'";
    for (unsigned char c : xml) {
        literal += digits[c >> 4];
        literal += digits[c & 15];
    }
    return literal + "'";
}

// The integers of an array value.
inline std::vector<int> ints(const vistrel::Value &array)
{
    std::vector<int> out;
    for (const vistrel::Value &v : array.asArray())
        out.push_back(int(v.intValue()));
    return out;
}

} // namespace librarydb
