/*
 * Each fake implements one editor interface. Values a test sets in public fields answer the
 * getters, and actions append a word to that fake's own log, so order can be compared only within
 * one fake. FakeEditorWindow marks itself visible at the start of any fade and queues the fade
 * with its completion. Only finishFades settles visibility and runs those completions.
 * FakeEditorPlatform keeps the splash and clipboard callbacks it is handed, so the test decides
 * when they run, and asks the test's windowVisible function for anyWindowVisible.
 */
#pragma once
// Recording stand-ins for what the editor's controller talks to: the notification sink, the
// window, the platform and the companions (inspector, preferences). Calls are logged as short
// words in order, so a test can compare one sequence; fades wait until the test finishes them.
#include "editor/photoinfo/PhotoInfo.h"
#include "editor/EditorPlatform.h"
#include "editor/documents/EditorPreferences.h"
#include "editor/EditorWindow.h"
#include "editor/canvas/NotificationSink.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vistrel::test {

// Every post, with what the test's hook found at that moment.
class RecordingSink : public NotificationSink {
public:
    // One recorded notification, holding the name and user info exactly as passed to post.
    struct Post {
        std::string name;
        Value userInfo;
    };
    // Stores the post before calling the hook, so the hook already finds it as the last entry of
    // posts.
    void post(const std::string &name, const Value &userInfo) override
    {
        posts.push_back({name, userInfo});
        if (onPost)
            onPost(posts.back());
    }
    // Only the names, in arrival order, for comparing a whole sequence in one expectation.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Post &p : posts)
            out.push_back(p.name);
        return out;
    }
    std::vector<Post> posts;
    // Runs after each post is stored; when empty, nothing runs.
    std::function<void(const Post &)> onPost;
};

class FakeEditorWindow : public EditorWindow {
public:
    bool isVisible() const override { return visible; }
    bool hasAttachedSheet() const override { return sheet; }
    double backingScaleFactor() const override { return scale; }
    KyRect contentFrame() const override { return frame; }
    // contentFrame answers the stored frame from now on.
    void setContentFrame(const KyRect &f) override
    {
        frame = f;
        log.push_back("frame");
    }
    // Only logged; neither transparency nor opacity is kept.
    void setTransparant(bool t) override { log.push_back(t ? "transparent" : "opaque"); }
    // Visible at once; the duration goes to fadeSeconds and the completion waits in pending as a
    // fade in.
    void fadeIn(float seconds, Completion completion) override
    {
        log.push_back("fadeIn");
        fadeSeconds.push_back(seconds);
        visible = true;
        pending.emplace_back(true, std::move(completion));
    }
    // Also visible at once: the window counts as hidden only when finishFades reaches this fade
    // out.
    void fadeOut(float seconds, Completion completion) override
    {
        log.push_back("fadeOut");
        fadeSeconds.push_back(seconds);
        visible = true;
        pending.emplace_back(false, std::move(completion));
    }
    void makeKeyWindow() override { log.push_back("makeKey"); }
    void setAlphaValue(float a) override { alpha = a; }
    void installCanvas(const std::shared_ptr<KyCoreSurface> &surface) override
    {
        canvas = surface;
        log.push_back("installCanvas");
    }
    void createToolbar() override { log.push_back("toolbar"); }
    void setPhotosetsSelected(bool selected) override { photosetsSelected = selected; }
    void showAlert(const std::string &title, const std::string &detail) override
    {
        alerts.push_back({title, detail});
    }
    bool isDrawerOpen() const override { return drawer; }
    // Answers an empty rect while the drawer is closed, so drawerRect counts only when drawer is
    // true.
    KyRect drawerFrame() const override { return drawer ? drawerRect : KyRect(); }
    void openDrawer() override
    {
        drawer = true;
        log.push_back("openDrawer");
    }
    void closeDrawer() override
    {
        drawer = false;
        log.push_back("closeDrawer");
    }

    // Ends the running fades in order (a fade out hides the window), then runs their completions.
    void finishFades()
    {
        while (!pending.empty()) {
            // The entry leaves the queue before its completion runs, so a fade started by that
            // completion is appended and finished by this same loop.
            auto [in, completion] = std::move(pending.front());
            pending.erase(pending.begin());
            // The last finished fade decides: a fadeOut then a fadeIn leave the window visible.
            visible = in;
            if (completion)
                completion();
        }
    }

    bool visible = false;
    bool sheet = false;
    bool drawer = false;
    KyRect drawerRect; // where the open drawer lies
    bool photosetsSelected = false;
    float alpha = 1.0f;
    double scale = 1.0;
    // Answered by contentFrame until setContentFrame replaces it.
    KyRect frame{100, 100, 640, 400};
    std::shared_ptr<KyCoreSurface> canvas;
    std::vector<std::string> log;
    // Every alert shown: its title and its detail.
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<float> fadeSeconds;
    // Fades in call order: true for a fade in, false for a fade out, each with its completion.
    std::vector<std::pair<bool, Completion>> pending;
};

class FakeEditorPlatform : public EditorPlatform {
public:
    bool canGrab() override { return camera; }
    void hideOtherApplications() override { log.push_back("hideOthers"); }
    // The completion is kept, not run; the test calls splashCompleted to end the splash.
    void showSplash(const Image &, std::function<void()> completed) override
    {
        log.push_back("splash");
        splashCompleted = std::move(completed);
    }
    void showAbout(const Image &) override { log.push_back("about"); }
    bool isDesktopApplicationRunning() override { return desktopRunning; }
    void openDesktopApplication() override { log.push_back("openDesktop"); }
    void openSetupAssistant() override { log.push_back("openSetup"); }
    void openScreenSaver() override { log.push_back("openSaver"); }
    void openUrl(const QUrl &url) override { urls.push_back(url); }
    void checkForUpdates(bool silent) override { log.push_back(silent ? "silentUpdateCheck" : "updateCheck"); }
    bool canCheckForUpdates() override { return updateHostSet; }
    // True when the test set clipboard, or when setClipboardPhoto stored non-empty data.
    bool clipboardHasPhoto() override { return clipboard || !clipboardData.isEmpty(); }
    // With clipboardKeepsNothing set, the data is dropped and no observer is told; otherwise the
    // observer from observeClipboard, if any, runs after the store.
    void setClipboardPhoto(const QByteArray &data) override
    {
        if (clipboardKeepsNothing)
            return;
        clipboardData = data;
        if (clipboardChanged)
            clipboardChanged();
    }
    QByteArray clipboardPhoto() override { return clipboardData; }
    void observeClipboard(std::function<void()> changed) override { clipboardChanged = std::move(changed); }
    std::optional<QCursor> canvasCursor() override { return std::nullopt; }
    // Defers to the test's function; without one, no window counts as visible.
    bool anyWindowVisible() override { return windowVisible ? windowVisible() : false; }
    void fixLoginItem() override { log.push_back("fixLoginItem"); }
    // Counted as well as logged, so a test can check how many times termination was asked for.
    void terminate() override
    {
        log.push_back("terminate");
        ++terminateRequests;
    }

    bool camera = false;
    bool desktopRunning = true;
    bool clipboard = false;
    // True by default, so canCheckForUpdates answers true unless a test clears it.
    bool updateHostSet = true;
    QByteArray clipboardData;
    bool clipboardKeepsNothing = false; // as when another program takes the clipboard at once
    std::function<void()> clipboardChanged;
    std::function<bool()> windowVisible;
    std::function<void()> splashCompleted;
    std::vector<std::string> log;
    std::vector<QUrl> urls;
    int terminateRequests = 0;
};

class FakePreferences : public EditorPreferences {
public:
    // show and close toggle shown, which visible answers.
    void show() override
    {
        log.push_back("show");
        shown = true;
    }
    void showSetChanger() override { log.push_back("showSetChanger"); }
    void showVistrelEditor() override { log.push_back("showVistrelEditor"); }
    bool visible() const override { return shown; }
    void close() override
    {
        log.push_back("close");
        shown = false;
    }
    bool shown = false;
    std::vector<std::string> log;
};

class FakePhotoInfo : public PhotoInfo {
public:
    // Stores the photo for the test to inspect; nothing is logged.
    void setSelectedPhoto(const std::shared_ptr<CorePhoto> &photo) override { selected = photo; }
    void show() override { log.push_back("show"); }
    void readUpdatedPhotoSettings() override { log.push_back("read"); }
    void closePanel() override { log.push_back("close"); }
    bool isPanelVisible() const override { return panelVisible; }
    void setPanelAlpha(float a) override { alpha = a; }
    std::shared_ptr<CorePhoto> selected;
    bool panelVisible = false;
    float alpha = 1.0f;
    std::vector<std::string> log;
};

} // namespace vistrel::test
