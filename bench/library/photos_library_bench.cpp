// photoMasterList over a Photos library of 20,000 photos (one in ten with a second version) in 500
// moments of 50 collections over ten years, with place names on every moment and collection and 50
// named faces detected 5,000 times. Read in place, and read from a private copy while another
// connection holds the database locked.
#include "LibrarySchemas.h"
#include "library/readers/PhotoBookHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

using namespace vistrel;

namespace {

// 50 collections of 10 moments of 40 photos give 500 moments and 20,000 photos; 50 face names are
// spread over 5,000 detected faces.
constexpr int kCollections = 50;
constexpr int kMomentsPerCollection = 10;
constexpr int kPhotosPerMoment = 40;
constexpr int kFaces = 50;
constexpr int kDetectedFaces = 5000;

// Set by main before any benchmark runs; both benchmarks read the library at this path.
std::string g_library;

// Runs one or more SQL statements; on failure prints SQLite's message (or "?" if none was given),
// frees it and returns false.
bool exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Runs one prepared statement per row; `bind` binds the row's values.
template <typename Bind>
bool insertRows(sqlite3 *db, const char *sql, int rows, Bind bind)
{
    // The statement is prepared once and reset after each step so it can be reused for the next
    // row; the loop stops at the first row whose step does not finish with SQLITE_DONE.
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    for (int i = 0; i < rows && ok; ++i) {
        bind(stmt, i);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
    }
    // Finalized on success and on failure alike.
    sqlite3_finalize(stmt);
    return ok;
}

// Place names are stored as a property list array in XML, the form written into the place-data
// blobs below.
std::string placeData(std::initializer_list<std::string> names)
{
    Value list = Value::array();
    for (const std::string &n : names)
        list.append(n);
    return PropertyList::toXml(list);
}

void bindText(sqlite3_stmt *stmt, int index, const std::string &text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers can pass temporary strings that die
    // right after the call.
    sqlite3_bind_text(stmt, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt *stmt, int index, const std::string &bytes)
{
    sqlite3_bind_blob(stmt, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
}

// Builds the photos database in one transaction, then the faces database in a second one under
// database/apdb. The faces database is written only if the photos database succeeded.
bool makeLibrary(const std::string &library)
{
    namespace fs = std::filesystem;
    fs::create_directories(library + "/database/apdb");
    sqlite3 *db = nullptr;
    if (sqlite3_open((library + "/database/photos.db").c_str(), &db) != SQLITE_OK)
        return false;
    const double year2010 = 283996800; // 2010-01-01 in seconds since 2001
    const double dayLength = 86400;
    // Without the explicit transaction, each insert would commit on its own.
    bool ok = exec(db, librarydb::kPhotosDb) && exec(db, "BEGIN");
    ok = ok && insertRows(db, "INSERT INTO RKMomentCollection VALUES (?, ?, ?, NULL, ?, ?)", kCollections,
                          [&](sqlite3_stmt *s, int c) {
                              // Collections start 73 days apart, so 50 of them cover ten years,
                              // and each lasts 20 days. For example, c = 5 starts 365 days after
                              // 2010.
                              const double start = year2010 + c * 73 * dayLength;
                              sqlite3_bind_int(s, 1, c + 1);
                              bindText(s, 2, "collection" + std::to_string(c));
                              // City names repeat every 7 collections; town names are unique.
                              bindBlob(s, 3, placeData({"City " + std::to_string(c % 7), "Town " + std::to_string(c)}));
                              sqlite3_bind_double(s, 4, start);
                              sqlite3_bind_double(s, 5, start + 20 * dayLength);
                          });
    const int moments = kCollections * kMomentsPerCollection;
    ok = ok && insertRows(db,
                          "INSERT INTO RKMoment (modelId, uuid, collectionUuid, primaryPlaceData, secondaryPlaceData, "
                          "startDate, endDate) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          moments, [&](sqlite3_stmt *s, int m) {
                              const int c = m / kMomentsPerCollection;
                              // Moment m belongs to collection m / 10 and starts 2 days after the
                              // moment before it. For example, m = 23 gives c = 2 and a start 146
                              // + 3 × 2 = 152 days after 2010. The tenth moment starts on day 18
                              // and ends on day 19, inside its collection's 20 days.
                              const double start = year2010 + c * 73 * dayLength + (m % kMomentsPerCollection) * 2 * dayLength;
                              sqlite3_bind_int(s, 1, m + 1);
                              bindText(s, 2, "moment" + std::to_string(m));
                              bindText(s, 3, "collection" + std::to_string(c));
                              bindBlob(s, 4, placeData({"Street " + std::to_string(m)}));
                              // Park names repeat every 13 moments.
                              bindBlob(s, 5, placeData({"Park " + std::to_string(m % 13)}));
                              sqlite3_bind_double(s, 6, start);
                              sqlite3_bind_double(s, 7, start + dayLength);
                          });
    const int photos = moments * kPhotosPerMoment;
    ok = ok && insertRows(db, "INSERT INTO RKMaster (modelId, uuid, name, imagePath) VALUES (?, ?, ?, ?)", photos,
                          [&](sqlite3_stmt *s, int p) {
                              const std::string name = "IMG_" + std::to_string(10000 + p) + ".JPG";
                              sqlite3_bind_int(s, 1, p + 1);
                              bindText(s, 2, "master" + std::to_string(p));
                              bindText(s, 3, name);
                              // p % 9 + 1 is 1 to 9, so the day folder always has two digits. For
                              // example, p = 17 gives 2015/03/09.
                              bindText(s, 4, "2015/03/0" + std::to_string(p % 9 + 1) + "/20150301-120000/" + name);
                          });
    // One version per photo, and a second version of every tenth.
    const int versions = photos + photos / 10;
    ok = ok && insertRows(db,
                          "INSERT INTO RKVersion (modelId, uuid, masterId, masterUuid, fileName, imageDate, momentUuid) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)",
                          versions, [&](sqlite3_stmt *s, int v) {
                              // The first 20,000 versions map one to one onto photos. Each later
                              // version maps to every tenth photo, for example v = photos + 3
                              // gives p = 30, so there are 22,000 versions in all.
                              const int p = v < photos ? v : (v - photos) * 10;
                              const int m = p / kPhotosPerMoment;
                              const int c = m / kMomentsPerCollection;
                              sqlite3_bind_int(s, 1, v + 1);
                              bindText(s, 2, "version" + std::to_string(v));
                              sqlite3_bind_int(s, 3, p + 1);
                              bindText(s, 4, "master" + std::to_string(p));
                              bindText(s, 5, "IMG_" + std::to_string(10000 + p) + ".JPG");
                              // p × 60 seconds stays below 1,200,000 s, under the 20 days of a
                              // collection. Second versions are dated 30 s after the first one.
                              sqlite3_bind_double(s, 6, year2010 + c * 73 * dayLength + p * 60.0 + (v >= photos ? 30 : 0));
                              bindText(s, 7, "moment" + std::to_string(m));
                          });
    ok = ok && exec(db, "COMMIT");
    // Closed whatever the outcome, so the faces database can then be opened with the same handle.
    sqlite3_close(db);

    if (ok && sqlite3_open((library + "/database/apdb/Faces.db").c_str(), &db) == SQLITE_OK) {
        ok = exec(db, librarydb::kFacesDb9) && exec(db, "BEGIN");
        ok = ok && insertRows(db, "INSERT INTO RKFaceName (faceKey, name, fullName, keyVersionUuid) VALUES (?, ?, ?, ?)",
                              kFaces, [&](sqlite3_stmt *s, int f) {
                                  sqlite3_bind_int(s, 1, f + 1);
                                  bindText(s, 2, "Person " + std::to_string(f));
                                  bindText(s, 3, "Person " + std::to_string(f) + " Family");
                                  // Each name's key version points to one of master0, master100,
                                  // …, master4900.
                                  bindText(s, 4, "master" + std::to_string(f * 100));
                              });
        ok = ok && insertRows(db,
                              "INSERT INTO RKDetectedFace (masterUuid, faceKey, topLeftX, topLeftY, topRightX, topRightY, "
                              "bottomLeftX, bottomLeftY, bottomRightX, bottomRightY, width, height) VALUES "
                              "(?, ?, 0.25, 0.75, 0.5, 0.75, 0.25, 0.5, 0.5, 0.5, 4032, 3024)",
                              kDetectedFaces, [&](sqlite3_stmt *s, int d) {
                                  // Faces fall on every fourth photo (master0 to master19996), and
                                  // faceKey cycles through the 50 names, so each name is detected
                                  // 100 times.
                                  bindText(s, 1, "master" + std::to_string(d * 4));
                                  sqlite3_bind_int(s, 2, d % kFaces + 1);
                              });
        ok = ok && exec(db, "COMMIT");
        sqlite3_close(db);
    }
    return ok;
}

void BM_PhotoMasterList(benchmark::State &state)
{
    for (auto _ : state) {
        const Value data = PhotoBookHelper::photoMasterList(g_library);
        // The answer is expected to hold one entry per version: 20,000 × 11 / 10 = 22,000.
        if (data["MasterAlbum"].size() != size_t(kCollections * kMomentsPerCollection * kPhotosPerMoment * 11 / 10))
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_PhotoMasterList)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();

// Another program holds the database locked: the reader copies it into the private temporary folder.
void BM_PhotoMasterListLocked(benchmark::State &state)
{
    // This second connection takes an exclusive lock before the timed loop and keeps it for the
    // whole loop.
    sqlite3 *holder = nullptr;
    sqlite3_open((g_library + "/database/photos.db").c_str(), &holder);
    sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        const Value data = PhotoBookHelper::photoMasterList(g_library);
        if (data["MasterAlbum"].size() != size_t(kCollections * kMomentsPerCollection * kPhotosPerMoment * 11 / 10))
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(data);
    }
    // Committing releases the lock so that later runs find the database unlocked.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}
BENCHMARK(BM_PhotoMasterListLocked)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // TMPDIR points inside the temporary home, so the reader's private copy is made there and
    // removed along with it.
    QTemporaryDir home;
    ::setenv("TMPDIR", home.path().toUtf8().constData(), 1);
    g_library = home.path().toStdString() + "/Photos Library.photoslibrary";
    // The library is built once, before any benchmark; if building fails, the program exits with
    // status 1 without timing anything.
    if (!makeLibrary(g_library))
        return 1;
    Log::setEchoToStderr(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
