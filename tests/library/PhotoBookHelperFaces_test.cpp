// The face readers of iPhoto libraries (both layouts), the image-key caches and the face framing.
#include "library/readers/PhotoBookHelper.h"
#include "platform/base/Log.h"

#include "support/LibraryDatabases.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vistrel;

namespace {

using librarydb::ints;

void expectDetails(const Value &details, float panX, float panY, float zoom)
{
    EXPECT_FLOAT_EQ(details["_panX"].floatValue(), panX);
    EXPECT_FLOAT_EQ(details["_panY"].floatValue(), panY);
    EXPECT_FLOAT_EQ(details["_zoom"].floatValue(), zoom);
}

TEST(FaceFraming, DetectedAndUserBoxes)
{
    struct Case {
        const char *what;
        double cx, cy, s, ux, uy, us;
        float panX, panY, zoom;
    };
    const Case cases[] = {
        {"centre 0.5, size 0.25", 0.5, 0.5, 0.25, 0, 0, 0, 0.55f, 0.55f, 2.0f},
        {"pan clamped above, size 0.5", 0.95, -1, 0.5, 0, 0, 0, 1.0f, -1.0f, 1.5f},
        {"size 1", 0, 0, 1, 0, 0, 0, 0.0f, 0.0f, 1.25f},
        {"zoom capped", 0, 0, 0.05, 0, 0, 0, 0.0f, 0.0f, 3.0f},
        {"size 0", 0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 3.0f},
        {"user box replaces", 0.5, 0.5, 0.25, 0.3, -0.2, 0.2, 0.33f, -0.22f, 2.25f},
        {"user centre (0, 0) ignored", 0.5, 0.5, 0.25, 0, 0, 0.2, 0.55f, 0.55f, 2.0f},
        {"user centre (-1, -1) ignored", 0.5, 0.5, 0.25, -1, -1, 0.2, 0.55f, 0.55f, 2.0f},
        {"user size 0 ignored", 0.5, 0.5, 0.25, 0.3, -0.2, 0, 0.55f, 0.55f, 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectDetails(PhotoBookHelper::facePanZoomDetails(c.cx, c.cy, c.s, c.ux, c.uy, c.us), c.panX, c.panY, c.zoom);
    }
    // Single precision throughout: the product is rounded to a float, not kept as a double.
    EXPECT_EQ(PhotoBookHelper::facePanZoomDetails(0.5, 0, 1, 0, 0, 0)["_panX"].doubleValue(), double(float(0.5 * 1.1)));
}

class IPhotoFacesTest : public ::testing::Test {
protected:
    TempHome home;
    LogCapture log;
    std::string library = home.str() + "/iPhoto Library";
};

TEST_F(IPhotoFacesTest, OlderLayoutReadsNamedFacesInNameOrder)
{
    // Box corners as fractions of the photo: a square box from (0.25, 0.5) to (0.75, 1.0) has its
    // centre at (0.5, 0.75) -> (0, 0.5) in -1..1 and size 0.5.
    librarydb::create(library + "/face.db", std::string(librarydb::kFaceDb) + R"(
INSERT INTO face_name VALUES (3, 'Zoe', NULL, NULL, 12);
INSERT INTO face_name VALUES (1, 'Anna', 'Anna Berg', NULL, 11);
INSERT INTO face_name VALUES (2, NULL, 'Nobody', NULL, 0);
INSERT INTO face_name VALUES (4, 'Bert', 'Bert', NULL, 0);
INSERT INTO detected_face VALUES (11, 1, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 0,0,0,0);
INSERT INTO detected_face VALUES (11, 1, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 0,0,0,0);
INSERT INTO detected_face VALUES (10, 1, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 0.55,0.3,0.2,0.2);
INSERT INTO detected_face VALUES (12, 3, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 0,0,0,0);
INSERT INTO detected_face VALUES (13, 2, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 0,0,0,0);
INSERT INTO detected_face VALUES (14, 9, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 0,0,0,0);
)");
    const Value faces = PhotoBookHelper::iPhotoFaces(library);
    ASSERT_TRUE(faces.isArray());
    ASSERT_EQ(faces.size(), 3u); // the unnamed face is not read
    EXPECT_EQ(faces.at(0)["_name"], Value("Anna"));
    EXPECT_EQ(faces.at(0)["_fullName"], Value("Anna Berg"));
    EXPECT_EQ(faces.at(0)["_key"], Value(1));
    EXPECT_EQ(faces.at(0)["_keyPhoto"], Value(11));
    // Ordered by image key; the same face twice in one photo gives two entries.
    EXPECT_EQ(ints(faces.at(0)["_photos"]), (std::vector<int>{10, 11, 11}));
    ASSERT_EQ(faces.at(0)["_photoDetails"].size(), 3u);
    // Photo 10 carries a user box: centre (0.55 + 0.1) * 2 - 1 = 0.3, (0.3 + 0.1) * 2 - 1 = -0.2, size 0.2.
    expectDetails(faces.at(0)["_photoDetails"].at(0), 0.33f, -0.22f, 2.25f);
    expectDetails(faces.at(0)["_photoDetails"].at(1), 0.0f, 0.55f, 1.5f);

    EXPECT_EQ(faces.at(1)["_name"], Value("Bert"));
    EXPECT_EQ(faces.at(1)["_fullName"], Value("Bert"));
    EXPECT_EQ(faces.at(1)["_photos"].size(), 0u); // detected nowhere, still returned
    EXPECT_TRUE(faces.at(1)["_photoDetails"].isArray());

    EXPECT_EQ(faces.at(2)["_name"], Value("Zoe"));
    EXPECT_FALSE(faces.at(2).contains("_fullName"));
    EXPECT_EQ(ints(faces.at(2)["_photos"]), (std::vector<int>{12}));
}

TEST_F(IPhotoFacesTest, MissingEmptyAndDamagedDatabases)
{
    EXPECT_TRUE(PhotoBookHelper::iPhotoFaces(library).isNull());
    EXPECT_TRUE(PhotoBookHelper::iPhotoFaces9(library).isNull());
    EXPECT_TRUE(log.lines().empty()) << "a missing database is not an error";

    // A face database with no named face: an empty answer, not null (the newer layout is not tried).
    librarydb::create(library + "/face.db", std::string(librarydb::kFaceDb) +
                                                "INSERT INTO face_name VALUES (1, NULL, NULL, NULL, 0);");
    const Value empty = PhotoBookHelper::iPhotoFaces(library);
    ASSERT_TRUE(empty.isArray());
    EXPECT_EQ(empty.size(), 0u);

    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const Case cases[] = {
        {"not a database", [](const std::string &p) { librarydb::writeFile(p, std::string(4096, 'x')); }},
        {"empty file", [](const std::string &p) { librarydb::writeFile(p, ""); }},
        {"no tables", [](const std::string &p) { librarydb::create(p, "CREATE TABLE other (a);"); }},
        {"truncated",
         [](const std::string &p) {
             librarydb::create(p, std::string(librarydb::kFacesDb9) +
                                      "INSERT INTO RKFaceName (faceKey, name, keyVersionUuid) VALUES (1, 'A', 'v');");
             std::filesystem::resize_file(p, 1000);
         }},
        {"missing column",
         [](const std::string &p) {
             librarydb::create(p, "CREATE TABLE RKFaceName (faceKey, name, fullName, uuid, keyVersionUuid);"
                                  "CREATE TABLE RKDetectedFace (masterUuid, faceKey);");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string older = home.str() + "/older/face.db";
        const std::string newer = home.str() + "/newer/Database/Faces.db";
        std::filesystem::remove(older);
        std::filesystem::remove(newer);
        c.make(older);
        c.make(newer);
        log.clear();
        // Null, or what could be read (nothing here).
        for (const Value &faces :
             {PhotoBookHelper::iPhotoFaces(home.str() + "/older"), PhotoBookHelper::iPhotoFaces9(home.str() + "/newer")})
            EXPECT_EQ(faces.size(), 0u);
        EXPECT_FALSE(log.lines().empty()) << "a damaged database is logged";
    }
}

// The newer layout names photos by uuids, resolved through the library database's versions.
class IPhotoFaces9Test : public IPhotoFacesTest {
protected:
    void SetUp() override
    {
        librarydb::create(library + "/Database/Library.apdb", std::string(librarydb::kLibraryApdb) + R"(
INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (20, 'v20', 'm1', 1);
INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (21, 'v21', 'm1', 1);
INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (22, 'v22', 'm2', 1);
INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (23, 'v23', 'm3', 0);
INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (24, NULL, 'm4', 1);
)");
        librarydb::create(library + "/Database/Faces.db", std::string(librarydb::kFacesDb9) + R"(
INSERT INTO RKFaceName (faceKey, name, fullName, keyVersionUuid) VALUES (1, 'Anna', NULL, 'v22');
INSERT INTO RKFaceName (faceKey, name, fullName, keyVersionUuid) VALUES (2, 'Carl', 'Carl C', 'v-gone');
INSERT INTO RKFaceName (faceKey, name, fullName, keyVersionUuid) VALUES (3, 'Bea', NULL, NULL);
INSERT INTO RKDetectedFace (masterUuid, faceKey, topLeftX, topLeftY, topRightX, topRightY, bottomLeftX,
  bottomLeftY, bottomRightX, bottomRightY, width, height) VALUES
  ('m1', 1, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('m2', 1, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  (NULL, 1, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('m-gone', 2, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000),
  ('m1', 3, 0.25,1.0, 0.75,1.0, 0.25,0.5, 0.75,0.5, 4000, 3000);
)");
        PhotoBookHelper::loadKeyCacheiPhotoPath(library);
    }
};

TEST_F(IPhotoFaces9Test, ResolvesUuidsThroughTheKeyCaches)
{
    EXPECT_TRUE(PhotoBookHelper::iPhotoFaces(library).isNull());
    const Value faces = PhotoBookHelper::iPhotoFaces9(library);
    ASSERT_TRUE(faces.isArray());
    // Bea names no key version and is not returned at all.
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces.at(0)["_name"], Value("Anna"));
    EXPECT_EQ(faces.at(0)["_keyPhoto"], Value(22));
    // The master with two versions maps to the version read last; the null master uuid is skipped.
    EXPECT_EQ(ints(faces.at(0)["_photos"]), (std::vector<int>{21, 22}));
    EXPECT_EQ(faces.at(0)["_photoDetails"].size(), 2u);
    expectDetails(faces.at(0)["_photoDetails"].at(1), 0.0f, 0.55f, 1.5f);

    // Uuids missing from the caches: key photo 0, and the photo kept as image key 0 (with its details).
    EXPECT_EQ(faces.at(1)["_name"], Value("Carl"));
    EXPECT_EQ(faces.at(1)["_fullName"], Value("Carl C"));
    EXPECT_EQ(faces.at(1)["_keyPhoto"], Value(0));
    EXPECT_EQ(ints(faces.at(1)["_photos"]), (std::vector<int>{0}));
    EXPECT_EQ(faces.at(1)["_photoDetails"].size(), 1u);
    EXPECT_TRUE(log.contains("Couldn't find uuid v-gone"));
    EXPECT_TRUE(log.contains("Couldn't find masteruuid m-gone"));
}

TEST_F(IPhotoFaces9Test, KeyCachesStayWithTheFirstLibrary)
{
    // Versions not shown in the library, and rows without a uuid, are not cached.
    EXPECT_EQ(PhotoBookHelper::imageKeyForUuidIPhotoPath("v23", library), 0);
    EXPECT_EQ(PhotoBookHelper::imageKeyForMasterUuidIPhotoPath("m4", library), 0);
    EXPECT_EQ(PhotoBookHelper::imageKeyForUuidIPhotoPath("v20", library), 20);

    // A lookup naming another library answers from the caches already there.
    const std::string other = home.str() + "/Other Library";
    librarydb::create(other + "/Database/Library.apdb", std::string(librarydb::kLibraryApdb) +
        "INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (99, 'v20', 'm1', 1);");
    EXPECT_EQ(PhotoBookHelper::imageKeyForUuidIPhotoPath("v20", other), 20);
    EXPECT_EQ(PhotoBookHelper::imageKeyForMasterUuidIPhotoPath("m1", other), 21);

    // Loading again replaces them; a library without its database leaves them empty.
    PhotoBookHelper::loadKeyCacheiPhotoPath(other);
    EXPECT_EQ(PhotoBookHelper::imageKeyForUuidIPhotoPath("v20", library), 99);
    PhotoBookHelper::loadKeyCacheiPhotoPath(home.str() + "/nowhere");
    EXPECT_TRUE(log.contains("Couldn't open file://"));
    EXPECT_EQ(PhotoBookHelper::imageKeyForUuidIPhotoPath("v20", library), 0);
}

TEST(IPhotoKeyCaches, FirstLookupLoadsFromItsLibrary)
{
    // A fresh process: the caches do not exist until the first lookup, which fills them from the
    // library it names.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                // Gone before the exit, which runs no destructor of this scope.
                TempHome home;
                Log::setEchoToStderr(false);
                const std::string library = home.str() + "/Library";
                librarydb::create(library + "/Database/Library.apdb", std::string(librarydb::kLibraryApdb) +
                    "INSERT INTO RKVersion (modelId, uuid, masterUuid, showInLibrary) VALUES (7, 'v7', 'm7', '1');");
                ok = PhotoBookHelper::imageKeyForMasterUuidIPhotoPath("m7", library) == 7 &&
                     PhotoBookHelper::imageKeyForUuidIPhotoPath("v7", home.str() + "/elsewhere") == 7;
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
