// Running apps and session events controlled by the test.
#pragma once

#include <algorithm>

#include "platform/Workspace.h"

namespace velaro::test {

// The test writes frontmost, running and ownPID directly, and the overrides hand those values
// back. Events go out only through send() or activate().
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() const override { return frontmost; }
    std::vector<RunningApp> runningApplications() const override {
        // The counter is mutable so this const read can still record how many times the running
        // list was fetched.
        ++runningReads;
        return running;
    }
    std::optional<RunningApp> runningApplication(std::int32_t pid) const override {
        // Finds a running app by pid with a linear search; if two entries share a pid, the first
        // one wins.
        auto it =
            std::find_if(running.begin(), running.end(), [&](const RunningApp& a) { return a.pid == pid; });
        if (it == running.end()) return std::nullopt;
        return *it;
    }
    std::int32_t ownProcessIdentifier() const override { return ownPID; }
    Stream<WorkspaceEvent> events() const override { return events_.stream(); }

    void send(WorkspaceEvent::Kind kind, std::optional<RunningApp> app = std::nullopt) {
        events_.send(WorkspaceEvent{kind, std::move(app)});
    }
    // Makes `app` frontmost (and running) and reports the activation with it.
    void activate(const RunningApp& app) {
        // frontmost is set, and the app added, before the event is sent, so a subscriber that
        // queries the workspace on activation already sees the new state.
        frontmost = app;
        // The app is appended only if no running entry has its pid, so activating it again adds no
        // duplicate.
        if (!runningApplication(app.pid)) running.push_back(app);
        send(WorkspaceEvent::Kind::didActivateApplication, app);
    }

    std::optional<RunningApp> frontmost;
    std::vector<RunningApp> running;
    mutable int runningReads = 0;
    std::int32_t ownPID = 4242;

private:
    PassthroughSubject<WorkspaceEvent> events_;
};

}  // namespace velaro::test
