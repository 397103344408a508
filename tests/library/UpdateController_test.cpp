// The update check against a feed served from this machine: version comparison, failures on user's
// and automatic checks, the download and promotion addresses, and the automatic schedule.
#include "library/PreferenceController.h"
#include "library/UpdateController.h"
#include "library/UpdatePresenter.h"
#include "platform/foundation/FakeScheduler.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include "TempHome.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

using Events = std::vector<std::string>;

// Records what the controller asks to show, in order; "center" is kept apart.
class RecordingPresenter : public UpdatePresenter {
public:
    void centerPanels() override { ++centered; }
    void showUpdatePanel() override { events.push_back("update"); }
    void hideUpdatePanel() override { events.push_back("hide"); }
    void showNoUpdatePanel() override { events.push_back("noUpdate"); }
    void showCantUpdatePanel() override { events.push_back("cantUpdate"); }
    void openUrl(const QUrl &url) override { events.push_back("open:" + url.toString().toStdString()); }

    Events events;
    int centered = 0;
};

// A one-answer HTTP server on the loopback interface: every request gets the canned response, or no
// answer at all while it hangs.
class FeedServer {
public:
    FeedServer()
    {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    }

    void respond(int status, QByteArray body)
    {
        hang_ = false;
        status_ = status;
        body_ = std::move(body);
    }
    void respondWithFeed(const Value &feed) { respond(200, QByteArray::fromStdString(PropertyList::toXml(feed))); }
    void hang() { hang_ = true; }

    QUrl feedUrl() const
    {
        return UpdateController::feedUrlForHostSetting("http://127.0.0.1:" + std::to_string(server_.serverPort()));
    }
    int requests() const { return requests_; }
    const QByteArray &lastPath() const { return lastPath_; }

private:
    void accept()
    {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n"))
                    return;
                ++requests_;
                lastPath_ = request->split(' ').value(1);
                if (hang_)
                    return;
                socket->write("HTTP/1.1 " + QByteArray::number(status_) + (status_ == 200 ? " OK" : " Error") +
                              "\r\nContent-Type: application/xml\r\nContent-Length: " +
                              QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    bool hang_ = false;
    int status_ = 200;
    QByteArray body_;
    int requests_ = 0;
    QByteArray lastPath_;
    QTcpServer server_; // last, so its sockets go first
};

Value feedWithVersion(Value version)
{
    Value feed = Value::dictionary();
    if (!version.isNull())
        feed.set("versionnumber", std::move(version));
    return feed;
}

class UpdateControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<UpdateController> makeController(const std::string &bundleIdentifier,
                                                     std::optional<QUrl> feedUrl = std::nullopt,
                                                     std::chrono::milliseconds timeout = 5000ms)
    {
        UpdateController::Settings settings;
        settings.feedUrl = feedUrl ? *feedUrl : server_.feedUrl();
        settings.bundleIdentifier = bundleIdentifier;
        settings.defaults = &defaults_;
        settings.timeout = timeout;
        auto controller = std::make_unique<UpdateController>(std::move(settings));
        controller->setPresenter(&presenter_);
        return controller;
    }
    std::unique_ptr<UpdateController> makeEditorController() { return makeController(PreferenceController::kSuiteIdentifier); }

    // Waits until the check's thread has ended and its results have reached the main thread.
    static void waitForChecks(UpdateController &controller)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isChecking(); }, 10000));
        QCoreApplication::processEvents();
    }

    // Runs one check to its end and gives what it showed.
    Events runCheck(UpdateController &controller, bool silent)
    {
        presenter_.events.clear();
        controller.check(silent);
        waitForChecks(controller);
        return presenter_.events;
    }

    TempHome home_;
    UserDefaults defaults_{PreferenceController::kSuiteIdentifier};
    FeedServer server_;
    RecordingPresenter presenter_;
    LogCapture log_;
};

TEST_F(UpdateControllerTest, ComparesTheFeedVersionWithTheSuiteVersionAsFloats)
{
    struct Case {
        const char *name;
        Value version;
        Events user;
        Events automatic;
        bool wrongType = false;
    };
    const Events update{"update"}, noUpdate{"noUpdate"}, nothing{};
    const std::vector<Case> cases{
        {"equal", Value(2.6), noUpdate, nothing},
        {"newer", Value(2.61), update, update},
        {"just above the margin", Value(2.605), update, update},
        {"just below the margin", Value(2.604), noUpdate, nothing},
        {"older", Value(2.5), noUpdate, nothing},
        {"integer", Value(3), update, update},
        {"text", Value("2.7"), update, update},
        {"text that is no number", Value("soon"), noUpdate, nothing},
        {"absent", Value(), noUpdate, nothing},
        {"boolean", Value(true), noUpdate, nothing, true},
        {"array", Value::array({Value(3.0)}), noUpdate, nothing, true},
    };
    auto controller = makeEditorController();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server_.respondWithFeed(feedWithVersion(c.version));
        log_.clear();
        EXPECT_EQ(runCheck(*controller, false), c.user);
        EXPECT_EQ(runCheck(*controller, true), c.automatic);
        EXPECT_EQ(log_.contains("Vistrel update check found update"), c.user == update);
        EXPECT_EQ(log_.contains("\"versionnumber\" has the wrong type"), c.wrongType);
        EXPECT_FALSE(log_.contains("couldn't check"));
    }
    EXPECT_EQ(server_.lastPath(), QByteArray("/connect/vistrel/latestVersion2.plist"));
    EXPECT_EQ(presenter_.centered, 2 * static_cast<int>(cases.size()));
}

TEST_F(UpdateControllerTest, AFailedCheckShowsThePanelOnlyWhenTheUserAsked)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        bool unreachable = false;
        std::chrono::milliseconds timeout = 5000ms;
    };
    const std::vector<Case> cases{
        {"not a property list", [this] { server_.respond(200, "<html><body>Moved</body></html>"); }},
        {"top level is an array",
         [this] { server_.respond(200, QByteArray::fromStdString(PropertyList::toXml(Value::array({Value(3.0)})))); }},
        {"HTTP error", [this] { server_.respond(404, "missing"); }},
        {"no answer", [this] { server_.hang(); }, false, 300ms},
        {"unreachable host", [] {}, true},
    };
    QUrl closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = UpdateController::feedUrlForHostSetting("http://127.0.0.1:" + std::to_string(probe.serverPort()));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        auto controller = makeController(PreferenceController::kSuiteIdentifier,
                                         c.unreachable ? closedPort : server_.feedUrl(), c.timeout);
        log_.clear();
        EXPECT_EQ(runCheck(*controller, false), Events{"cantUpdate"});
        EXPECT_FALSE(log_.contains("Silent Vistrel update check couldn't check for update"));
        EXPECT_EQ(runCheck(*controller, true), Events{});
        EXPECT_TRUE(log_.contains("Silent Vistrel update check couldn't check for update"));
    }
}

TEST_F(UpdateControllerTest, ACheckTurnedOffFailsWithoutNetwork)
{
    auto controller = makeController(PreferenceController::kSuiteIdentifier, QUrl());
    EXPECT_EQ(runCheck(*controller, false), Events{"cantUpdate"});
    EXPECT_EQ(runCheck(*controller, true), Events{});
    EXPECT_TRUE(log_.contains("Silent Vistrel update check couldn't check for update"));
    EXPECT_EQ(server_.requests(), 0);
}

TEST_F(UpdateControllerTest, ChecksSideBySideKeepTheirOwnSilentFlag)
{
    server_.respondWithFeed(feedWithVersion(Value(2.6)));
    auto controller = makeEditorController();
    controller->check(false);
    controller->check(true);
    waitForChecks(*controller);
    EXPECT_EQ(presenter_.events, Events{"noUpdate"});
    EXPECT_EQ(server_.requests(), 2);
}

TEST_F(UpdateControllerTest, DownloadOpensOnlyWebAddressesOfTheLastFeed)
{
    struct Case {
        Value address;
        Events afterDownload;
    };
    const std::vector<Case> cases{
        {Value("https://example.com/get"), {"hide", "open:https://example.com/get"}},
        {Value("http://example.com/get?v=2.7"), {"hide", "open:http://example.com/get?v=2.7"}},
        {Value("file:///etc/passwd"), {"hide"}},
        {Value("javascript:alert(1)"), {"hide"}},
        {Value("https://"), {"hide"}},
        {Value(42), {"hide"}},
        {Value(), {"hide"}}, // also: the previous feed's address is gone
    };
    auto controller = makeEditorController();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.debugDescription());
        Value feed = feedWithVersion(Value(2.7));
        if (!c.address.isNull())
            feed.set("download", c.address);
        server_.respondWithFeed(feed);
        EXPECT_EQ(runCheck(*controller, true), Events{"update"});
        presenter_.events.clear();
        controller->download();
        EXPECT_EQ(presenter_.events, c.afterDownload);
    }
}

class UpdatePromotionTest : public UpdateControllerTest {
protected:
    static Value promotion(Value displayVersion, Value identity, const char *url = "https://example.com/promo")
    {
        Value feed = feedWithVersion(Value(2.6));
        feed.set("commercialDisplayVersion", std::move(displayVersion));
        if (!identity.isNull())
            feed.set("commercialVersion", std::move(identity));
        feed.set("commercialUrl", url);
        feed.set("commercialWidth", 640);
        feed.set("commercialHeight", 480);
        feed.set("commercialTitle", "News");
        return feed;
    }
    static bool markOnDisk(const char *key)
    {
        UserDefaults fresh(PreferenceController::kSuiteIdentifier);
        return fresh.boolForKey(key);
    }
};

TEST_F(UpdatePromotionTest, IsShownOncePerIdentityInTheEditorWithTheCheckAnswer)
{
    auto controller = makeEditorController();
    server_.respondWithFeed(promotion(Value(2.6), Value(7)));
    EXPECT_EQ(runCheck(*controller, false), (Events{"open:https://example.com/promo", "noUpdate"}));
    EXPECT_TRUE(markOnDisk("COMMERCIAL7"));
    EXPECT_EQ(runCheck(*controller, false), Events{"noUpdate"});

    // A new identity shows again, also on an automatic check; text identities and versions work.
    server_.respondWithFeed(promotion(Value("2.6"), Value("8b")));
    EXPECT_EQ(runCheck(*controller, true), Events{"open:https://example.com/promo"});
    EXPECT_TRUE(markOnDisk("COMMERCIAL8b"));
}

TEST_F(UpdatePromotionTest, IsNotShownOutsideTheEditorOrForAnotherVersion)
{
    auto desktop = makeController(PreferenceController::desktopDomain());
    server_.respondWithFeed(promotion(Value(2.6), Value(7)));
    EXPECT_EQ(runCheck(*desktop, false), Events{"noUpdate"});
    EXPECT_FALSE(defaults_.boolForKey("COMMERCIAL7"));

    auto editor = makeEditorController();
    server_.respondWithFeed(promotion(Value(2.5), Value(7)));
    EXPECT_EQ(runCheck(*editor, true), Events{});
    server_.respondWithFeed(promotion(Value(2.6), Value()));
    EXPECT_EQ(runCheck(*editor, true), Events{});
    EXPECT_TRUE(log_.contains("without \"commercialVersion\""));
}

TEST_F(UpdatePromotionTest, AnAddressThatIsNoWebPageIsNotOpenedButMarkedShown)
{
    auto controller = makeEditorController();
    server_.respondWithFeed(promotion(Value(2.6), Value(9), "file:///home/user/.ssh/id_rsa"));
    EXPECT_EQ(runCheck(*controller, true), Events{});
    EXPECT_TRUE(markOnDisk("COMMERCIAL9"));
    EXPECT_TRUE(log_.contains("is not a web address"));
}

TEST_F(UpdateControllerTest, AutomaticCheckFollowsThePreference)
{
    server_.respondWithFeed(feedWithVersion(Value(2.7)));
    auto controller = makeEditorController();
    defaults_.setBool("autoUpdateCheck", false);
    controller->checkAutomatically(defaults_);
    EXPECT_FALSE(controller->isChecking());
    QCoreApplication::processEvents();
    EXPECT_EQ(server_.requests(), 0);

    defaults_.setBool("autoUpdateCheck", true);
    controller->checkAutomatically(defaults_);
    waitForChecks(*controller);
    EXPECT_EQ(presenter_.events, Events{"update"});
}

TEST_F(UpdateControllerTest, DestroyingTheControllerStopsARunningCheck)
{
    server_.hang();
    UpdateController::Settings settings;
    settings.feedUrl = server_.feedUrl();
    settings.defaults = &defaults_;
    settings.timeout = 600000ms;
    {
        UpdateController controller(settings);
        controller.setPresenter(&presenter_);
        controller.check(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests() == 1; }, 10000));
    } // returns only once the worker has ended
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter_.events, Events{});
}

TEST(UpdateSharedController, TakesItsHostFromTheEnvironment)
{
    // The shared controller is made once per process; this is the only test that asks for it.
    const QByteArray saved = qgetenv(UpdateController::kHostVariable);
    const bool wasSet = qEnvironmentVariableIsSet(UpdateController::kHostVariable);
    qputenv(UpdateController::kHostVariable, "off");
    LogCapture log;
    UpdateController &shared = UpdateController::instance();
    EXPECT_EQ(&shared, &UpdateController::instance());
    shared.check(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shared.isChecking(); }, 10000));
    EXPECT_TRUE(log.contains("Vistrel update check is turned off"));
    EXPECT_TRUE(log.contains("Silent Vistrel update check couldn't check for update"));
    if (wasSet)
        qputenv(UpdateController::kHostVariable, saved);
    else
        qunsetenv(UpdateController::kHostVariable);
}

TEST(UpdateSchedule, FirstCheckAfterOneMinuteThenEveryThirtyHours)
{
    FakeScheduler clock;
    Scheduler::ScopedCurrent use(clock);
    std::vector<long long> firedAt;
    auto checks = UpdateController::scheduleAutomaticChecks([&] {
        firedAt.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
    });
    clock.advance(3 * 108000s + 59s);
    EXPECT_EQ(firedAt, (std::vector<long long>{60, 108000, 216000, 324000}));
    checks.invalidate();
    clock.advance(2 * 108000s);
    EXPECT_EQ(firedAt.size(), 4u);
}

TEST(UpdateSettings, FeedAddressFromTheHostSetting)
{
    struct Case {
        std::optional<std::string> setting;
        const char *url; // empty: checks off
    };
    const std::vector<Case> cases{
        {std::nullopt, ""},
        {"", ""},
        {"off", ""},
        {"updates.example.com", "https://updates.example.com/connect/vistrel/latestVersion2.plist"},
        {"updates.example.com:8443", "https://updates.example.com:8443/connect/vistrel/latestVersion2.plist"},
        {"https://updates.example.com/", "https://updates.example.com/connect/vistrel/latestVersion2.plist"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/connect/vistrel/latestVersion2.plist"},
        {"http://localhost:8080", "http://localhost:8080/connect/vistrel/latestVersion2.plist"},
        {"http://[::1]:8080", "http://[::1]:8080/connect/vistrel/latestVersion2.plist"},
        {"http://updates.example.com", ""},
        {"ftp://updates.example.com", ""},
        {"https://updates.example.com/other/path", ""},
        {"https://user:secret@updates.example.com", ""},
        {"https://updates.example.com/?q=1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting.value_or("(unset)"));
        EXPECT_EQ(UpdateController::feedUrlForHostSetting(c.setting).toString().toStdString(), c.url);
    }
}

TEST(UpdateSettings, OnlyWebAddressesAreOpenable)
{
    EXPECT_EQ(UpdateController::webUrl("HTTPS://Example.com/x").host().toStdString(), "example.com");
    for (const char *bad : {"", "example.com/x", "mailto:a@example.com", "file:///tmp/x", "https://", "data:text/html,x",
                            "javascript:alert(1)", "http://exa mple.com/"})
        EXPECT_TRUE(UpdateController::webUrl(bad).isEmpty()) << bad;
}

} // namespace
