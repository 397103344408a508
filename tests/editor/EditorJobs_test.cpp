// The editor's job queue and its workers: a worker's follow-up runs on the main loop only while its
// job has not finished, and the next job starts once the worker before has been joined.
#include "editor/EditorJobs.h"

#include "support/Gate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace vistrel;
using test::Gate;

namespace {

// A job whose worker waits at a gate; its follow-up counts itself and finishes the job.
class WorkerJob : public EditorJobs::Job {
public:
    explicit WorkerJob(Gate *gate = nullptr) : Job("a test job"), gate_(gate) {}
    void start() override
    {
        ++starts;
        onWorker([this] {
            if (gate_)
                gate_->pass();
        }, [this] {
            ++followUps;
            finish();
        });
    }
    using Job::finish;
    int starts = 0;
    int followUps = 0;

private:
    Gate *gate_;
};

} // namespace

TEST(EditorJobs, AWorkersFollowUpRunsOnlyWhileItsJobHasNotFinished)
{
    // The follow-up runs once its worker has ended, and ends the job.
    {
        EditorJobs jobs;
        auto job = std::make_shared<WorkerJob>();
        ASSERT_TRUE(jobs.add(job));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !jobs.busy(); }, 10000));
        EXPECT_EQ(job->followUps, 1);
    }
    // A job that finished while its worker ran has no follow-up; the next job starts once that
    // worker has been joined.
    {
        EditorJobs jobs;
        Gate gate;
        auto first = std::make_shared<WorkerJob>(&gate);
        auto second = std::make_shared<WorkerJob>();
        ASSERT_TRUE(jobs.add(first));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 10000));
        first->finish();
        ASSERT_TRUE(jobs.add(second));
        QCoreApplication::processEvents();
        EXPECT_EQ(second->starts, 0) << "the first job's worker still runs";
        gate.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return second->followUps == 1; }, 10000));
        EXPECT_EQ(first->followUps, 0);
    }
    // A worker waited for at the end (the main loop gone) has no follow-up either, even when the
    // loop turns again afterwards.
    {
        EditorJobs jobs;
        Gate gate;
        auto job = std::make_shared<WorkerJob>(&gate);
        ASSERT_TRUE(jobs.add(job));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached(); }, 10000));
        gate.release();
        jobs.waitForWorker();
        QCoreApplication::processEvents();
        EXPECT_EQ(job->followUps, 0);
        EXPECT_FALSE(job->finished());
    }
}
