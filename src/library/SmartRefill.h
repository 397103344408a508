#pragma once
// The refill of a smart photo set: its photo records keep their number, frames and styles (and,
// with "smartReplace", their places) while their pictures are drawn anew from the set's sources
// (SmartPicks), imported side by side (one import process per core the process may use); and
// the prefetch that imports the next refill's picks ahead so
// that the next refill only checks files. The desktop application decides when a refill is due and
// runs both on worker threads; this class is their body.
//
// Store use: only through the store's locked operations. A record is changed in the set's live
// layout under the set's mutex, matched by photo id; the imports run without any lock held.
//
//   refill(id)   storePendingChanges ─ set for the present screens ─ lastSmartUpdate := now ─
//                sources of smartBookIds / smartPaths ─ picks (the prepared ones when there are
//                exactly as many) and the next refill's picks ─ import, fill, place ─ stored now
//                (unless the set was removed meanwhile: then nothing is written and the copies made
//                for it go) ─ the sources' caches dropped
//   prefetch     imports the picks one by one into the set they were drawn for and appends each to
//                its prefetch list; stops when told to (the editor started: what is prepared stays)
//                and throws away what it prepared when the set changed or went away
//
// Thread safety: any thread; two refills of one set at once are the caller's to prevent.
#include "platform/foundation/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace vistrel {

class PhotoSet;

class SmartRefill {
public:
    SmartRefill() = delete;

    // Imports a picture into a set: the target base of the copies, or none on failure.
    using Import = std::function<std::optional<std::string>(const std::string &path, const std::string &photoSetId)>;
    // The import tool run as a separate process, waited for.
    static Import separateProcessImport();

    // Whether a refill is due now (seconds since 1970): forced, never refilled, the interval passed,
    // or a template photo left ("Found unexpected 'templates' in Photoset, renewing").
    static bool isRefillDue(const PhotoSet &set, bool force, double now);
    // A record still waiting for its picture: "photosource" absent or "smart".
    static bool isTemplate(const Value &record);

    struct Outcome {
        bool used = false;     // some record was given a pick
        int refilled = 0;      // records that received a new picture
        bool removed = false;  // the set went away during the refill; nothing was written
        ValueArray nextPicks;  // drawn for the next refill
    };
    // The refill of the set `photoSetId` for the present screens. `stop` (may be empty) is asked
    // between pictures; once it says yes the imports end and the set is left as it was (its
    // records and its time of refill), the copies made for it removed.
    static Outcome refill(const std::string &photoSetId, const Import &import, const std::function<bool()> &stop = {});

    // Gives each template photo ("photosource" "smart") of the smart set `set` a picture drawn from
    // its sources, imported at once on the calling thread, and writes the set. Other records are
    // left alone; a template whose pick or import fails stays a template (logged). Returns the
    // number of templates filled.
    static int fillTemplates(PhotoSet &set);

    // A new place by placement code (0 anywhere, 1 centre, 2..5 a corner), fractions of the desktop.
    static void placeRecord(Value &record, int placement);

    // Imports `picks` into the set and appends each to its prefetch list. `cancel` (may be empty)
    // is asked after each picture: yes ends the prefetch, keeping what is prepared. Returns the
    // number of picks prepared and kept.
    static int prefetch(const std::string &photoSetId, const ValueArray &picks, const Import &import,
                        const std::function<bool()> &cancel = {});
};

} // namespace vistrel
