#pragma once
// How well the machine suits the suite: a grade per measured item, a machine level from 0 to 4
// (4 is best) and a verdict for the user.
//
// Item grades:
//   system          below 10.4 Low (and a requirement failed), else High
//   processor       PowerPC G3 Low (failed), G4 Medium, G5 High, Intel High, others unchanged;
//                   any 64-bit x86 or ARM processor counts as Intel (whoever made it)
//   memory M        M < 512 Low, M < 1024 Medium, else High
//   video memory V  V < 64 Low, V < 80 Medium, else High; unknown: not graded (Unchanged)
//   image support   supported High, else Low (failed)
// Level and verdict, when images are supported (the verdict replaces any requirement text):
//   V > 160 -> 4;  V >= 128 -> 3;  V >= 64 -> 2;  else, with a strong processor (G5, Intel, or
//   cores x MHz > 3000) and M > 1000 -> 2, else 0 (two verdicts: G5/Intel or not).
// With an unknown video memory the level comes from processor and memory alone, as for V < 64
// (strong processor and M > 1000 -> 2, else 0), with verdicts of the same three cases that say the
// video memory is not told instead of too small: the total grade always has its text.
// Without image support the level stays 4. The total is Low when a requirement failed or at
// level 0, Medium at 1 and 2, High at 3 and 4.
#include "setup/MachineFacts.h"

#include <string>

namespace vistrel {

enum class Grade {
    Unchanged, // the icon stays as the layout has it
    Low,
    Medium,
    High,
};

struct MachineGrading {
    Grade system = Grade::Unchanged;
    Grade processor = Grade::Unchanged;
    Grade memory = Grade::Unchanged;
    Grade videoMemory = Grade::Unchanged;
    Grade imageSupport = Grade::Unchanged;
    Grade total = Grade::Unchanged;
    bool failed = false;
    int settingsLevel = 0;
    // The text for the user, as its key in the localisation table "setup" (English); may be empty.
    std::string information;

    static MachineGrading grade(const MachineFacts &facts);
    // The image of the application that shows a grade ("SettingsLow.tif" ...); empty for Unchanged.
    static const char *imageName(Grade grade);
};

} // namespace vistrel
