#pragma once
// A fixture for tests of the photo sources: a private home with an empty pictures folder, fresh
// standard user defaults (the editor's domain) and an empty child-list cache; helpers that lay out
// pictures trees, property lists and foreign preferences; and a one-line-per-source outline of a
// discovery answer.
#include "library/sources/PhotoBook.h"
#include "platform/foundation/Value.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <string>

class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string pictures() const { return home_.str() + "/Pictures"; }
    std::string home() const { return home_.str(); }

    static void makeFolder(const std::string &path);
    // A small JPEG (importable).
    static void writePhoto(const std::string &path);
    static void writeText(const std::string &path, const std::string &text = "text");
    static void writePlist(const std::string &path, const vistrel::Value &value);
    // Sets `key` in a foreign preference domain ("com.apple.iPhoto"...).
    static void setForeignPreference(const std::string &domain, const std::string &key, const vistrel::Value &value);

    // One line per source: indentation by depth, then "name [type] id^parent #photos".
    static std::string outline(const vistrel::PhotoBookList &books);
    // The photo keys joined by ",", with `prefix` taken off each.
    static std::string keys(const vistrel::PhotoBook &book, const std::string &prefix = "");

    TempHome home_;
};
