#pragma once
// PhotoBookHelper: reads the SQLite databases inside the user's photo libraries where the libraries'
// album-data property lists say nothing: the named faces and the places of an iPhoto library, and the
// whole album structure of a Photos library. Class operations only; every database is opened
// read-only. A null Value answers "nothing there" (the layout is absent or cannot be read).
//
// Library files are outside input: a missing or malformed database, table or column gives a null or
// shorter answer and a log line, never a crash. No text from a library is ever put into a statement.
//
// Thread safety: every operation may be called from any thread. The process-wide image-key caches
// and the shared period formatter carry their own locks.
#include "platform/foundation/Value.h"

#include <climits>
#include <optional>
#include <string>

namespace vistrel {

class SqliteDatabase;

class PhotoBookHelper {
public:
    PhotoBookHelper() = delete;

    // Face records of an iPhoto library folder (tilde already expanded): before version 9 ("face.db")
    // and from version 9 on ("Database/Faces.db"). An array of dictionaries, or null.
    // Each record: "_key" (int), "_name", "_fullName" (only when the library has one), "_keyPhoto"
    // (int image key, 0 when none), "_photos" (int image keys) and "_photoDetails" (pan/zoom
    // details), the last two always of the same length.
    static Value iPhotoFaces(const std::string &libraryPath);
    static Value iPhotoFaces9(const std::string &libraryPath);

    // Place records of an iPhoto library folder, in the two layouts. An array of dictionaries, or null.
    // Each record: "_name", "_placeId", "_parentId" (absent before version 9 when there is none),
    // "_typeId" (1 country, 2 province, 3 and 4 further levels, 16 city, 100 named place) and
    // "_photos" (int image keys).
    static Value iPhotoPlaces(const std::string &libraryPath);
    static Value iPhotoPlaces9(const std::string &libraryPath);

    // The album-data dictionary of a Photos library folder, or null when its database cannot be read.
    static Value photoMasterList(const std::string &libraryPath);

    // The process-wide caches from version and master uuids to image keys of an iPhoto library
    // (version 9 on). Loading replaces both caches with the versions of "Database/Library.apdb"; a
    // lookup loads them from its library folder only when they were never loaded in this process,
    // so later lookups answer from the first library's caches. A miss logs and answers 0.
    static void loadKeyCacheiPhotoPath(const std::string &libraryPath);
    static int imageKeyForMasterUuidIPhotoPath(const std::string &masterUuid, const std::string &libraryPath);
    static int imageKeyForUuidIPhotoPath(const std::string &uuid, const std::string &libraryPath);

    // Pan/zoom details that frame a face: {"_panX", "_panY", "_zoom"} as single-precision numbers,
    // from the detected face centre (-1..1) and size, unless a user box (size above 0, centre
    // neither (0, 0) nor (-1, -1)) overrides them.
    static Value facePanZoomDetails(double centerX, double centerY, double size, double userCenterX,
                                    double userCenterY, double userSize);

    // The period text of two dates (seconds since 2001) in the user's locale, calendar and time zone,
    // e.g. "Mar 3 - 5", "Mar 30 - Apr 2", "Mar 3".
    static std::string formatPeriodEnd(const Date &start, const Date &end);

    // A source id made from a library's value plus one of the id-range offsets, computed wide:
    // none when the value or the sum does not fit an int.
    static std::optional<int> idWithOffset(long long value, int offset = 0)
    {
        if (value < INT_MIN || value > INT_MAX)
            return std::nullopt;
        const long long id = value + offset;
        if (id < INT_MIN || id > INT_MAX)
            return std::nullopt;
        return int(id);
    }

    // Copies a database that cannot be read in place into the private temporary folder and opens
    // the copy into `db`; the copy is deleted when `db` closes. False when it could not be opened.
    static bool createAndOpenTemporaryDatabaseCopyDb(const std::string &databasePath, SqliteDatabase &db);
};

} // namespace vistrel
