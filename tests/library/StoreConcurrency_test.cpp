// Two programs on one store: sets and ids made at the same moment never collide, and a program
// killed in the middle of its writes never leaves a file that cannot be read.
#include "library/CorePhotoUtils.h"
#include "library/PhotoSet.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/foundation/PropertyList.h"

#include "support/StoreTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

using namespace vistrel;

namespace {

class StoreConcurrencyTest : public StoreTest {
protected:
    // Every property list of the store (temporary twins of writes in flight and lock files aside).
    std::vector<std::string> storeFiles()
    {
        std::vector<std::string> files;
        for (const auto &e : std::filesystem::recursive_directory_iterator(support())) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                files.push_back(e.path().string());
        }
        return files;
    }
};

TEST_F(StoreConcurrencyTest, TwoProgramsCreatingSetsAndIdsNeverCollide)
{
    constexpr int kSets = 12;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        children.push_back(forkChild([&, child] {
            ::close(start[1]);
            char go;
            if (::read(start[0], &go, 1) != 0) // released when the parent closes its end
                return 2;
            std::ofstream out(home_.str() + formatC("/ids-%d.txt", child));
            for (int i = 0; i < kSets; ++i) {
                auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet(formatC("child %d set %d", child, i), screenA());
                out << "set " << set->photoSetId() << "\n";
                for (int k = 0; k < 2; ++k) {
                    Value r = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation("", "", {});
                    out << "photo " << r["id"].intValue() << "\n";
                    set->photos().push_back(r);
                }
                set->storePhotoSet();
            }
            PhotoSet::storePendingChanges();
            return 0;
        }));
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : children)
        ASSERT_EQ(waitChild(pid), 0);

    std::set<long long> ids;
    std::set<std::string> setIds;
    size_t handedOut = 0;
    for (int child = 0; child < 2; ++child) {
        std::ifstream in(home_.str() + formatC("/ids-%d.txt", child));
        std::string kind;
        long long id;
        while (in >> kind >> id) {
            ++handedOut;
            ids.insert(id);
            if (kind == "set")
                setIds.insert(std::to_string(id));
        }
    }
    EXPECT_EQ(handedOut, 2u * kSets * 3);
    EXPECT_EQ(ids.size(), handedOut) << "an id was handed out twice";
    EXPECT_EQ((*read(support() + "/VistrelData.xml"))["lastId"].intValue(), *ids.rbegin());

    // Every set is listed once, and each holds its own photos.
    std::multiset<std::string> listed;
    const Value index = indexOnDisk();
    for (const Value &v : index["setorder"].asArray())
        listed.insert(v.stringValue());
    EXPECT_EQ(listed, std::multiset<std::string>(setIds.begin(), setIds.end()));
    for (const std::string &id : setIds) {
        EXPECT_TRUE(exists(setFolder(id) + "/info.xml")) << id;
        EXPECT_EQ(read(setFolder(id) + "/Photos-" + screenA() + ".xml")->size(), 2u) << id;
    }
}

TEST_F(StoreConcurrencyTest, AKilledWriterNeverLeavesAnUnreadableFile)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // The writer tells once its first set is stored, so every round kills it while it writes,
        // however slowly a loaded machine starts it.
        int stored[2];
        ASSERT_EQ(::pipe(stored), 0);
        pid_t pid = forkChild([&] {
            ::close(stored[0]);
            for (int i = 0;; ++i) {
                auto set = PhotoSet::createPhotoSetWithNameAndDisplaySet(formatC("set %d", i), screenA());
                for (int k = 0; k < 3; ++k)
                    set->photos().push_back(CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation("", "", {}));
                set->storePhotoSet();
                PhotoSet::setCurrentPhotoSetId(set->photoSetId());
                PhotoSet::storePendingChanges();
                if (i == 0 && (::write(stored[1], "s", 1) != 1 || ::close(stored[1]) != 0))
                    return 2;
                if (i % 3 == 2)
                    PhotoSet::removePhotoSetWithId(set->photoSetId());
            }
            return 0;
        });
        ::close(stored[1]);
        char first = 0;
        const ssize_t told = ::read(stored[0], &first, 1);
        ::close(stored[0]);
        ASSERT_EQ(told, 1) << "the writer ended before it stored a set";
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 130)(rng)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_EQ(waitChild(pid), -1);

        for (const std::string &file : storeFiles())
            EXPECT_TRUE(PropertyList::readFile(file)) << file;
        // The store carries on: its index loads, and the next id follows every id already there.
        PhotoSet::resetCachingForTesting();
        EXPECT_TRUE(PhotoSet::photoSetIndex()["setorder"].isArray());
        const long long before = (*read(support() + "/VistrelData.xml"))["lastId"].intValue();
        EXPECT_GT(CorePhotoUtils::newId(), before);
    }
    EXPECT_GT(indexOnDisk()["setorder"].size(), 0u);
}

} // namespace
