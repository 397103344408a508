// One editor per store: the store's lock is held by the first editor for its whole run, a second
// finds it taken (also within one process, as from another), and it is free again once the first
// has gone.
#include "library/EditorStoreLock.h"

#include "support/StoreTest.h"

#include <gtest/gtest.h>

using namespace vistrel;

namespace {

class EditorStoreLockTest : public StoreTest {};

TEST_F(EditorStoreLockTest, TheFirstEditorHoldsTheStoreUntilItEnds)
{
    {
        const EditorStoreLock first;
        EXPECT_EQ(first.state(), EditorStoreLock::State::Held);
        const EditorStoreLock second;
        EXPECT_EQ(second.state(), EditorStoreLock::State::Taken);
        const pid_t other = forkChild([] { return EditorStoreLock().state() == EditorStoreLock::State::Taken ? 0 : 1; });
        EXPECT_EQ(waitChild(other), 0);
    }
    EXPECT_EQ(EditorStoreLock().state(), EditorStoreLock::State::Held);
    // The clean-up of the support folder keeps the lock file, or two editors could lock two files.
    PhotoSet::cleanupSupportFolder();
    EXPECT_TRUE(exists(EditorStoreLock::path()));
}

} // namespace
