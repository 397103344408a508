#pragma once
// A fixture for tests of the photo-set store: a private home (so the support folder and the
// preferences are fresh), the support folder created as the programs' start-up does, one fixed
// screen, a fake clock for the save timer, and the store's class-level state reset around each test.
#include "library/PhotoSet.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/foundation/Value.h"
#include "platform/ui/FixedScreenSource.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string support() const;
    std::string setFolder(const std::string &id) const;
    // The display-set string of the one fixed screen, and of a second arrangement.
    static std::string screenA();
    static std::string screenB();
    // Makes the present screens those of screenA() or screenB().
    void useScreens(const std::string &displaySet);

    // The index file as a dictionary (null when missing).
    vistrel::Value indexOnDisk() const;

    TempHome home_;
    vistrel::FakeScheduler clock_;
    std::unique_ptr<vistrel::Scheduler::ScopedCurrent> useClock_;
    std::shared_ptr<vistrel::FixedScreenSource> screens_ = std::make_shared<vistrel::FixedScreenSource>();
};

std::optional<vistrel::Value> read(const std::string &path);
void write(const std::string &path, const vistrel::Value &v);
void touch(const std::string &path, const std::string &content = "x");
bool exists(const std::string &path);
// A record with just an id, "imported" and (when given) a source.
vistrel::Value record(int id, const std::string &source = "", bool imported = false);

// Runs `body` in a forked child (with the store's state of this process forgotten) and returns
// its pid; the child ends with the body's result as its status.
pid_t forkChild(const std::function<int()> &body);
// The exit status of a child, or -1 when it did not exit normally.
int waitChild(pid_t pid);
