#pragma once
// A fixture for the start-up of the suite's programs: the store fixture's private home, a bundle
// tree of the three applications inside it, and one process that plays each program in turn.
//
//   <home>/Applications/Vistrel.app                                 the desktop application
//       Contents/Resources/Vistrel Editor.app                       the editor
//           Contents/Resources/Vistrel Setup Assistant.app          the setup assistant
//
// become(p) stands for program p starting: the previous program's user defaults and pending photo
// sets are saved (as when it quits), the class-level caches are forgotten, the standard domain is
// p's, and the start-up services are recorders: opening a program records it (with the state on
// disk at that moment) instead of starting a process; importing a file records it and hands out a
// fresh target base; renicing records the priority.
#include "library/ApplicationStartup.h"
#include "library/PhotoSet.h"
#include "library/PreferenceController.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"

#include "StoreTest.h"

#include <string>
#include <vector>

class StartupTest : public StoreTest {
protected:
    enum class Program { None, Desktop, Editor, Setup };

    struct Opened {
        vistrel::ApplicationStartup::OpenRequest request;
        vistrel::Value editorPreferencesOnDisk; // the editor's preferences file when it was opened
        vistrel::Value interAppSettingsOnDisk;
        std::vector<std::string> photoSetIdsOnDisk;
    };
    struct Imported {
        std::string sourcePath;
        std::string photoSetId;
    };

    void SetUp() override
    {
        StoreTest::SetUp();
        desktop_ = home_.str() + "/Applications/Vistrel.app";
        editor_ = desktop_ + "/Contents/Resources/Vistrel Editor.app";
        setup_ = editor_ + "/Contents/Resources/Vistrel Setup Assistant.app";
        become(Program::Desktop);
    }

    void TearDown() override
    {
        vistrel::ApplicationStartup::resetServices();
        StoreTest::TearDown();
    }

    static std::string domainOf(Program p)
    {
        const std::string suite = vistrel::PreferenceController::kSuiteIdentifier;
        switch (p) {
        case Program::Desktop: return suite + ".desktop";
        case Program::Setup: return suite + ".setup";
        default: return suite;
        }
    }

    std::string bundleOf(Program p) const
    {
        switch (p) {
        case Program::Desktop: return desktop_;
        case Program::Editor: return editor_;
        case Program::Setup: return setup_;
        default: return {};
        }
    }

    Program programAt(const std::string &bundlePath) const
    {
        for (Program p : {Program::Desktop, Program::Editor, Program::Setup})
            if (bundleOf(p) == bundlePath)
                return p;
        return Program::None;
    }

    void become(Program p)
    {
        vistrel::PhotoSet::storePendingChanges();
        vistrel::PhotoSet::resetCachingForTesting();
        vistrel::UserDefaults::setStandardDomain(domainOf(p));
        vistrel::UserDefaults::resetStandard();
        vistrel::ApplicationStartup::Services s;
        s.bundlePath = bundleOf(p);
        s.openApplication = [this](const vistrel::ApplicationStartup::OpenRequest &r) {
            opened_.push_back({r, preferences(domainOf(Program::Editor)), interAppSettings(), photoSetIdsOnDisk()});
            return openSucceeds_;
        };
        s.importFile = [this](const std::string &source, const std::string &setId) {
            imported_.push_back({source, setId});
            return setFolder(setId) + "/Image-" + std::to_string(imported_.size());
        };
        s.renice = [this](int priority) { renices_.push_back(priority); };
        vistrel::ApplicationStartup::setServices(s);
    }

    // A domain's preferences file, an empty dictionary when it is missing.
    static vistrel::Value preferences(const std::string &domain)
    {
        std::optional<vistrel::Value> v = read(vistrel::Paths::preferencesFile(domain));
        return v ? *v : vistrel::Value::dictionary();
    }
    static void writePreferences(const std::string &domain, const vistrel::Value &v)
    {
        write(vistrel::Paths::preferencesFile(domain), v);
    }
    vistrel::Value interAppSettings() const
    {
        std::optional<vistrel::Value> v = read(support() + "/VistrelData.xml");
        return v ? *v : vistrel::Value::dictionary();
    }
    std::vector<std::string> photoSetIdsOnDisk() const
    {
        std::vector<std::string> ids;
        for (const vistrel::Value &id : indexOnDisk()["setorder"].isArray() ? indexOnDisk()["setorder"].asArray()
                                                                             : vistrel::ValueArray{})
            ids.push_back(id.stringValue());
        return ids;
    }

    // Makes a photo set the way the editor does and saves it (leaves the current program's caches
    // as they were before).
    std::string makePhotoSet(const std::string &name)
    {
        auto set = vistrel::PhotoSet::createPhotoSetWithNameAndDisplaySet(name, screenA());
        vistrel::PhotoSet::setCurrentPhotoSetId(set->photoSetId());
        set->storePhotoSet();
        vistrel::PhotoSet::storePendingChanges();
        return set->photoSetId();
    }

    std::string desktop_;
    std::string editor_;
    std::string setup_;
    bool openSucceeds_ = true;
    std::vector<Opened> opened_;
    std::vector<Imported> imported_;
    std::vector<int> renices_;
};
