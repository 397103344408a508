/*
 * Builds file trees inside a temporary folder that QTemporaryDir removes with the object. All
 * paths are relative to root(), and file and symlink create any missing parent folders first.
 */
#pragma once
// A file tree in a temporary folder, for tests that read /proc- or /sys-like trees.
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

class FixtureTree {
public:
    std::string root() const { return dir_.path().toStdString(); }
    std::string path(const std::string &relative) const { return root() + "/" + relative; }

    void file(const std::string &relative, const std::string &content) const
    {
        const std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        // Binary mode writes the content byte for byte, including an embedded NUL.
        std::ofstream(p, std::ios::binary) << content;
    }

    void symlink(const std::string &relative, const std::string &target) const
    {
        const std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        // The target is stored as given and need not exist inside the tree.
        std::filesystem::create_symlink(target, p);
    }

    void files(const std::vector<std::pair<std::string, std::string>> &entries) const
    {
        for (const auto &[relative, content] : entries)
            file(relative, content);
    }

private:
    QTemporaryDir dir_;
};
