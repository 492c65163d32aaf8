// The screen sampler: start-up, the switches other subsystems set, the streams it starts and stops as the
// reconciler decides, the per-frame publishers, the clearing operations, the freezes and the refresh that
// turns the window list into the capture state.
#include "sampling/ScreenSampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "base/AppId.h"
#include "base/Log.h"
#include "platform/DefaultsStore.h"
#include "platform/Workspace.h"
#include "sampling/LightReflections.h"
#include "sampling/SamplerState.h"
#include "sampling/ScreenTopology.h"
#include "sampling/WindowListScans.h"

namespace velaro {

namespace {

// The refresh poll's period, and the step of the grid that resumePoll() lines a woken poll up
// with.
constexpr double kPollSeconds = 0.5;
// How often the pointer is read while a frame analysis waits for it; see followPointer().
constexpr double kPointerPollSeconds = 0.1;
// How long a newly seen filled window waits before confirmPendingFilledState() scans again to
// confirm it.
constexpr double kFilledConfirmSeconds = 0.1;
// A reconcile that keeps marking itself dirty stops after this many passes; what is left waits for
// the next reconcile() call.
constexpr int kMaxReconcilePasses = 4;
// Ink thresholds, kept at the single precision they were tuned in.
const double kInkDarkAbove = static_cast<double>(0.6f);
// Between the two thresholds the ink keeps its previous choice; see dominantColorDidSet().
const double kInkLightBelow = static_cast<double>(0.4f);
// beamNormalizedX is published again only when the new x differs from it by more than this.
constexpr double kBeamMoveEpsilon = 0.0005;
// Coverage of a screen that makes a window count as filling it, and the lower one that keeps it counted.
constexpr double kEnterCoverage = 0.9;
constexpr double kStayCoverage = 0.5;

// Example: a window covering 0.7 of a screen does not enter, since 0.7 is below 0.9. One already
// counted stays, since 0.7 is at least 0.5. At 0.4 it leaves.
bool hysteresis(bool current, double coverage) {
    return coverage >= (current ? kStayCoverage : kEnterCoverage);
}

}  // namespace

// pointerBand_ gets a function that lists every context's frame output at the moment it is called,
// so contexts opened later are included.
ScreenSampler::ScreenSampler(Services services)
    : pointerBand_(services.pointer,
                   [this] {
                       std::vector<FrameOutput*> outputs;
                       for (const auto& c : allContexts()) outputs.push_back(c->frameOutput.get());
                       return outputs;
                   }),
      pointerInBeamBand(pointerBand_.pointerInBeamBand),
      services_(std::move(services)),
      state_(std::make_unique<State>(services_.loop, *this)) {
    // Black has luminance 0: light ink. The start-up rule has no earlier state to hold.
    const double L = relativeLuminance(dominantColor());
    // Example: L = 0.5 lies between the thresholds and, with no earlier choice to keep, is settled
    // as dark by the 0.5 midpoint. L = 0.45 is settled as light.
    strokeInkIsDark.set(L > kInkDarkAbove || (L >= kInkLightBelow && L >= 0.5));
    // The primary context exists before any reconcile; makeContext() hands it to the first screen
    // that needs one.
    state_->streams.primaryContext =
        std::make_shared<StreamContext>(makeFrameOutput(VELARO_APP_ID ".frames"));
    wireCallbacks(state_->streams.primaryContext);
    registerObservers();
    // The poll timer starts before the first refresh, so that refresh's settlePoll() finds an
    // active timer it may park.
    startPollTimer();
    refresh();
}

ScreenSampler::~ScreenSampler() {
    // Ending lifetime_ first makes every guarded block and every token-checked callback still
    // queued do nothing while the rest is torn down.
    lifetime_.end();
    state_->cycle.observers.clear();
    pointerBand_.removePointerMonitors();
    state_->streams.pointerPoll.cancel();
    state_->cycle.pollTimer.cancel();
    state_->cycle.resumeTimer.cancel();
    // Leaving the park also clears the input-change callback registered with the scans.
    stopParking();
    // Streams still running would keep delivering into outputs nobody reads.
    for (const auto& c : allContexts()) {
        // Each stream is moved out of its context before its stop is asked for.
        if (auto stream = std::move(c->stream)) stream->stopCapture({});
    }
}

std::shared_ptr<FrameOutput> ScreenSampler::makeFrameOutput(const std::string& label) {
    // Each context gets its own frame output under its own queue label. All of them share the
    // loop, the pointer and the scans' foreign-menu check.
    FrameOutput::Dependencies deps;
    deps.loop = &services_.loop;
    deps.queueLabel = label;
    deps.pointer = &services_.pointer;
    deps.isForeignMenuOpen = [scans = &services_.scans] { return scans->isForeignMenuOpen(); };
    return std::make_shared<FrameOutput>(std::move(deps));
}

// Each delayed block's handle is kept in cycle.delayed under a fresh id, so the block outlives
// this call. The entry is erased one turn after the block runs.
void ScreenSampler::after(double seconds, std::function<void()> block) {
    const auto id = ++state_->cycle.nextDelayed;
    state_->cycle.delayed[id] = loop().postAfter(seconds, [this, id, block = std::move(block)] {
        // The handle goes on a later turn: dropping it here would destroy the closure that is running.
        later([this, id] { state_->cycle.delayed.erase(id); });
        block();
    });
}

// Its parts are wired to the sampler that owns it. ownMenu's callback goes through `freezes`, a
// member constructed before ownMenu.
SamplerState::SamplerState(MainLoop& loop, ScreenSampler& sampler)
    : slideGate(
          loop, [&sampler] { sampler.announceSlideGate(); },
          [&sampler] { sampler.forcePublishNextFrame(true); }),
      seam(loop, sampler.seamSuppressed),
      freezes(sampler.isSamplingFrozen,
              [&sampler](bool frozen) {
                  // A freeze change is pushed to every frame output on that output's own queue.
                  sampler.forEachFrameOutput([frozen](FrameOutput& fo) { fo.setExternalFreeze(frozen); });
              }),
      ownMenu(sampler.services_.menus, loop,
              [this](bool frozen) { freezes.set(frozen, kOwnMenuFreezeReason); }) {}

void ScreenSampler::later(std::function<void()> block) {
    // Blocks run on a later turn of the loop and do nothing once the sampler's lifetime has ended.
    loop().post(lifetime_.guard(std::move(block)));
}

std::vector<std::shared_ptr<StreamContext>> ScreenSampler::allContexts() const {
    // The primary context always comes first, even when no screen uses it, and it is listed once
    // when it also serves a screen.
    std::vector<std::shared_ptr<StreamContext>> out{state_->streams.primaryContext};
    for (const auto& [id, c] : state_->streams.contexts)
        if (c != state_->streams.primaryContext) out.push_back(c);
    return out;
}

void ScreenSampler::forEachFrameOutput(const std::function<void(FrameOutput&)>& block) const {
    // The work is queued on each output's own queue, not run here.
    for (const auto& c : allContexts()) c->frameOutput->async(block);
}

void ScreenSampler::bumpConfigGenerations() {
    // A start already in flight captured the old generation, so finishStart() finds it no longer
    // current.
    for (const auto& c : allContexts()) ++c->configGeneration;
}

// ---- what the sampler tells ----

bool ScreenSampler::isEnabled() const {
    return state_->streams.enabled;
}

bool ScreenSampler::isSlideGateOpen() const {
    return state_->slideGate.isOpen();
}

std::optional<bool> ScreenSampler::pendingFilledState() const {
    return state_->filled.pending;
}

std::int64_t ScreenSampler::colorPublishSeq() const {
    return state_->filled.colorPublishSeq;
}

bool ScreenSampler::colorPublishedSinceFillStart() const {
    return state_->filled.colorSeqAtFillStart < state_->filled.colorPublishSeq;
}

const double& ScreenSampler::recolorSnapUntil() const {
    return state_->filled.recolorSnapUntil;
}

double ScreenSampler::colorCacheFrozenUntil() const {
    return state_->filled.cacheFreezeUntil;
}

std::shared_ptr<ScreenSampler::ScreenChannel> ScreenSampler::channel(const ScreenID& screen) {
    // A channel is created on first request, whether or not the screen is listed.
    auto& channel = state_->streams.channelsByScreen[screen];
    if (!channel) channel = std::make_shared<ScreenChannel>();
    return channel;
}

void ScreenSampler::snapRecolorsUntil(double uptime) {
    state_->filled.recolorSnapUntil = uptime;
}

void ScreenSampler::freezeColorCacheUntil(double uptime) {
    state_->filled.cacheFreezeUntil = uptime;
}

void ScreenSampler::setTopBlurGeometry(const TopBlurGeometry& geometry) {
    // An unchanged geometry stores and clears nothing.
    if (geometry == state_->streams.topBlurGeometry) return;
    state_->streams.topBlurGeometry = geometry;
    // A corner without a radius loses its blurred image. A corner with a radius keeps the old
    // image until new frames replace it.
    clearBlurredCorners(geometry.leftCornerRadius <= 0, geometry.rightCornerRadius <= 0);
}

void ScreenSampler::setBeamBandMenuBarHeight(double height) {
    pointerBand_.beamBandMenuBarHeight = height;
}

void ScreenSampler::setOnMenuBarActivityEnded(std::function<void()> handler) {
    state_->hooks.menuBarActivityEnded = std::move(handler);
}

void ScreenSampler::setOnOwnerTick(std::function<void(const std::optional<std::string>&)> handler) {
    state_->hooks.ownerTick = std::move(handler);
}

void ScreenSampler::setOnSlideGateChanged(std::function<void()> handler) {
    state_->hooks.slideGateChanged = std::move(handler);
}

void ScreenSampler::announceSlideGate() {
    // Without a handler the announcement is dropped.
    if (state_->hooks.slideGateChanged) state_->hooks.slideGateChanged();
}

bool ScreenSampler::hasActiveStream() const {
    // Asked several times in every 0.5 s check: looked up in place rather than through allContexts().
    const auto& streams = state_->streams;
    // This gives the same answer as walking allContexts(), including the primary context when no
    // screen holds it.
    if (streams.primaryContext && streams.primaryContext->stream) return true;
    return std::any_of(streams.contexts.begin(), streams.contexts.end(),
                       [](const auto& entry) { return entry.second && entry.second->stream; });
}

bool ScreenSampler::isForeignMenuOpen() const {
    return services_.scans.isForeignMenuOpen();
}

std::optional<Color> ScreenSampler::averageColor(const QImage& image) {
    return velaro::averageColor(image);
}

Color ScreenSampler::vividBeamColor(const Color& color) {
    return velaro::vividBeamColor(color);
}

// ---- publishing ----

std::shared_ptr<ScreenSampler::ScreenChannel> ScreenSampler::channelFor(StreamContext& context) {
    // A context that has not yet captured a display has no channel.
    if (!context.capturedScreen) return nullptr;
    const bool listed = services_.topology.contains(*context.capturedScreen);
    auto it = state_->streams.channelsByScreen.find(context.capturedScreen->id);
    // A screen no longer in the topology gets no channel, even when the map still holds one for
    // it.
    auto channel = listed && it != state_->streams.channelsByScreen.end() ? it->second : nullptr;
    const bool missing = channel == nullptr;
    // The warning is logged when a channel first goes missing. The flag resets when the channel
    // returns, so the next loss logs again.
    if (missing != context.channelMissingLogged) {
        if (missing)
            qCWarning(lcSampling) << tagged("SAMPLER", "no channel for screen " + context.capturedScreen->id);
        context.channelMissingLogged = missing;
    }
    return channel;
}

void ScreenSampler::dominantColorDidSet(const Color& color) {
    const double L = relativeLuminance(color);
    // Example: with dark ink, L = 0.5 keeps it dark; with light ink, the same L keeps it light.
    // Above 0.6 the ink is always dark, and below 0.4 always light.
    const bool dark = L > kInkDarkAbove || (L >= kInkLightBelow && strokeInkIsDark());
    // The published value is assigned only when it changes.
    if (dark != strokeInkIsDark()) strokeInkIsDark = dark;
}

void ScreenSampler::publishDominant(const Color& color, StreamContext* from) {
    if (from) {
        // Every context writes its own screen's channel. Only the feeder, or a call with no
        // context, also sets the single published colour.
        if (auto channel = channelFor(*from)) channel->dominantColor = color;
        if (!from->feedsSingular) return;
    }
    dominantColor = color;
    dominantColorDidSet(color);
    // colorPulse rises by one on every singular publish, even when the colour is unchanged.
    colorPulse = colorPulse() + 1;
}

void ScreenSampler::wireCallbacks(const std::shared_ptr<StreamContext>& context) {
    FrameOutput& fo = *context->frameOutput;
    // The blocks hold the context only through a weak pointer, so a queued result does not keep a
    // dropped context alive.
    const Lifetime::Token life = lifetime_.token();
    const std::weak_ptr<StreamContext> weak = context;
    // Every result is copied into a block for the main loop; the block does nothing once the sampler or the
    // context is gone. A frame's blocks go out together, in the order its results were made.
    context->frameResults = std::make_shared<FrameResultBatch>(services_.loop);
    auto onMain = [life, weak, results = context->frameResults](auto body) {
        results->add([life, weak, body = std::move(body)] {
            if (!life.aliveHere()) return;
            if (auto c = weak.lock()) body(*c);
        });
    };

    // Screens under a capture stop publish nothing here. The feeder's update also advances
    // colorPublishSeq, which colorPublishedSinceFillStart() compares.
    fo.onUpdate = [this, onMain](const Color& dominant, const std::vector<Color>& zones) {
        onMain([this, dominant, zones](StreamContext& c) {
            if (!isLive(c)) return;
            if (c.capturedScreen && captureStopScreens().contains(c.capturedScreen->id)) return;
            publishDominant(dominant, &c);
            if (auto channel = channelFor(c)) channel->zoneColors = zones;
            if (c.feedsSingular) {
                zoneColors = zones;
                ++state_->filled.colorPublishSeq;
            }
        });
    };
    fo.onLine = [this, onMain](const LiveLine& line, int generation) {
        onMain([this, line, generation](StreamContext& c) {
            if (!isLive(c) || !state_->streams.liveCaptureEnabled) return;
            if (c.capturedScreen && captureStopScreens().contains(c.capturedScreen->id)) return;
            // Lines made under an older line configuration are dropped; continueStart() raises
            // lineConfigGeneration with every plan.
            if (generation != c.lineConfigGeneration) return;
            if (auto channel = channelFor(c)) channel->liveLine = line;
            if (c.feedsSingular) liveLine = line;
        });
    };
    fo.onBackdrop = [this, onMain](const BackdropImage& bar) {
        onMain([this, bar](StreamContext& c) {
            if (!isLive(c) || !state_->streams.blurCaptureEnabled) return;
            if (auto channel = channelFor(c)) channel->blurredBackdropImage = bar;
            if (c.feedsSingular) blurredBackdropImage = bar;
        });
    };
    fo.onCornerBackdrops = [this, onMain](const std::optional<BackdropImage>& left,
                                          const std::optional<BackdropImage>& right) {
        onMain([this, left, right](StreamContext& c) {
            if (!isLive(c) || !state_->streams.blurCaptureEnabled) return;
            if (auto channel = channelFor(c)) {
                // A corner image is replaced only when the analysis produced one; a missing side
                // keeps its previous image.
                if (left) channel->blurredTopLeftCorner = left;
                if (right) channel->blurredTopRightCorner = right;
            }
            if (c.feedsSingular) {
                if (left) blurredTopLeftCorner = left;
                if (right) blurredTopRightCorner = right;
            }
        });
    };
    fo.onEdgeColors = [this, onMain](const Color& left, const Color& right) {
        onMain([this, left, right](StreamContext& c) {
            if (!isLive(c)) return;
            if (auto channel = channelFor(c)) {
                channel->liveLeftCornerColor = left;
                channel->liveRightCornerColor = right;
            }
            if (c.feedsSingular) {
                liveLeftCornerColor = left;
                liveRightCornerColor = right;
            }
        });
    };
    fo.onBeam = [this, onMain](const Color& color, double x) {
        onMain([this, color, x](StreamContext& c) {
            if (!isLive(c) || !c.feedsSingular || !state_->streams.lightReflectionsEnabled) return;
            // A fully transparent colour clears the published beam, assigning only when it was not
            // clear already; x is left as it was.
            if (color.alpha == 0) {
                if (beamColor().alpha != 0) beamColor = Color::clear();
                return;
            }
            // The vivid variant is worked out again only when the colour changes.
            if (!(beamColor() == color)) {
                beamColor = color;
                beamVividColor = vividBeamColor(color);
            }
            // Example: with x at 0.5000, a new 0.5003 is ignored and 0.5008 is published.
            if (std::abs(beamNormalizedX() - x) > kBeamMoveEpsilon) beamNormalizedX = x;
        });
    };
    fo.onActivityEnded = [this, onMain] {
        onMain([this](StreamContext& c) {
            if (!isLive(c) || !c.feedsSingular) return;
            if (state_->hooks.menuBarActivityEnded) state_->hooks.menuBarActivityEnded();
            // One refresh now and two more at 0.2 s and 0.5 s pick up window changes that settle
            // after the activity ends.
            refresh();
            after(0.2, [this] { refresh(); });
            after(0.5, [this] { refresh(); });
        });
    };
    fo.onWaitsForPointer = [this, onMain](bool waits) {
        onMain([this, waits](StreamContext& c) {
            // This is recorded even for a context that is not live; followPointer() counts only
            // contexts that still hold a stream.
            c.waitsForPointer = waits;
            followPointer();
        });
    };
    fo.onForceUnfreeze = [this, onMain] {
        onMain([this](StreamContext& c) {
            if (!isLive(c)) return;
            // Every freeze reason is cleared at once, and then every output is unfrozen, not just
            // the one that asked.
            state_->freezes.clearAll();
            forEachFrameOutput([](FrameOutput& out) { out.unfreeze(); });
        });
    };
}

// ---- settings pushed into every frame analysis ----

void ScreenSampler::setOverviewActive(bool active) {
    // On entering, the outputs learn of the overview before the freeze is set. On leaving, the
    // freeze is lifted before they learn the overview ended.
    state_->frames.overviewActive = active;
    if (active) {
        forEachFrameOutput([](FrameOutput& fo) { fo.setOverviewActive(true); });
        state_->freezes.set(true, "overview");
    } else {
        state_->freezes.set(false, "overview");
        forEachFrameOutput([](FrameOutput& fo) { fo.setOverviewActive(false); });
    }
}

namespace {
// A snapshot of an output's current settings, so a setter can change one field and apply the rest
// unchanged. It runs on the output's queue inside forEachFrameOutput().
FrameOutput::Settings currentSettings(const FrameOutput& fo) {
    FrameOutput::Settings s;
    s.blurRadius = fo.blurRadius();
    s.smoothingEnabled = fo.smoothingEnabled();
    s.hoverGuardEnabled = fo.hoverGuardEnabled();
    s.overviewActive = fo.overviewActive();
    s.externallyFrozen = fo.isExternallyFrozen();
    return s;
}
}  // namespace

void ScreenSampler::setSmoothingEnabled(bool on) {
    // The stored value reaches contexts made later through applyCaptureGeometry().
    state_->frames.smoothingEnabled = on;
    forEachFrameOutput([on](FrameOutput& fo) {
        auto s = currentSettings(fo);
        s.smoothingEnabled = on;
        fo.applySettings(s);
    });
}

void ScreenSampler::setHoverGuardEnabled(bool on) {
    state_->frames.hoverGuardEnabled = on;
    forEachFrameOutput([on](FrameOutput& fo) { fo.setHoverGuardEnabled(on); });
}

void ScreenSampler::setBlurRadius(double radius) {
    state_->frames.blurRadius = radius;
    forEachFrameOutput([radius](FrameOutput& fo) {
        auto s = currentSettings(fo);
        s.blurRadius = radius;
        fo.applySettings(s);
    });
}

void ScreenSampler::forcePublishNextFrame(bool snapSmoothing) {
    forEachFrameOutput([snapSmoothing](FrameOutput& fo) { fo.forcePublish(snapSmoothing); });
}

void ScreenSampler::setCaptureGeometry(std::map<ScreenID, CaptureGeometry> geometry) {
    // The whole map is replaced. A context whose screen has no entry keeps the geometry it had.
    state_->streams.captureGeometryByScreen = std::move(geometry);
    bool changed = false;
    for (auto& [id, c] : state_->streams.contexts) {
        auto it = state_->streams.captureGeometryByScreen.find(id);
        if (it == state_->streams.captureGeometryByScreen.end()) continue;
        if (c->geometry && *c->geometry == it->second) continue;
        c->geometry = it->second;
        // Raising the generation makes a start in flight for this context no longer current; the
        // reconcile afterwards starts a stream with the new geometry.
        ++c->configGeneration;
        stopStream(*c);
        changed = true;
    }
    if (changed) reconcile();
}

void ScreenSampler::setLiveCaptureEnabled(bool on) {
    if (on == state_->streams.liveCaptureEnabled) return;
    state_->streams.liveCaptureEnabled = on;
    // Each stream-shaping switch keeps the same order: raise the generations, clear the outputs it
    // no longer feeds, stop running streams, then reconcile so new streams start with the new
    // setting.
    bumpConfigGenerations();
    if (!state_->streams.liveCaptureEnabled) clearLiveLines();
    if (hasActiveStream()) stopAllStreams();
    reconcile();
}

void ScreenSampler::setLiveCaptureFPS(int fps) {
    if (fps == state_->streams.liveCaptureFPS) return;
    state_->streams.liveCaptureFPS = fps;
    bumpConfigGenerations();
    if (hasActiveStream()) stopAllStreams();
    reconcile();
}

void ScreenSampler::setBlurCaptureEnabled(bool on) {
    if (on == state_->streams.blurCaptureEnabled) return;
    state_->streams.blurCaptureEnabled = on;
    bumpConfigGenerations();
    if (!state_->streams.blurCaptureEnabled) {
        clearBlurredBackdrops();
        clearBlurredCorners(true, true);
        // The published backdrops and corners are cleared before each output is told to hold its
        // blur commit.
        forEachFrameOutput([](FrameOutput& fo) { fo.holdBlurCommit(); });
    }
    if (hasActiveStream()) stopAllStreams();
    reconcile();
}

void ScreenSampler::setLightReflectionsEnabled(bool on) {
    if (on == state_->streams.lightReflectionsEnabled) return;
    state_->streams.lightReflectionsEnabled = on;
    bumpConfigGenerations();
    // Turning reflections off clears the beam at once; followPointer() then updates the pointer
    // band for the new switch.
    if (!state_->streams.lightReflectionsEnabled) beamColor = Color::clear();
    followPointer();
    if (hasActiveStream()) stopAllStreams();
    reconcile();
}

void ScreenSampler::setMasterEnabled(bool on) {
    if (on == state_->streams.masterEnabled) return;
    state_->streams.masterEnabled = on;
    if (state_->streams.masterEnabled) {
        startPollTimer();
        refresh();
    } else {
        // Turning off drops the pending fill, its timer and any seam release, so none of them
        // fires for a disabled sampler.
        stopPollTimer();
        state_->filled.pending.reset();
        state_->filled.confirmTimer.cancel();
        state_->seam.cancelRelease();
    }
    followPointer();
    reconcile();
}

void ScreenSampler::setCaptureDemand(bool demand) {
    if (demand == state_->streams.captureDemand) return;
    state_->streams.captureDemand = demand;
    reconcile();
    // A stream left open with nothing demanding it is logged once.
    state_->streams.undemandedOpenLogged = hasActiveStream() ? !demand : false;
}

void ScreenSampler::enable() {
    state_->streams.enabled = true;
    reconcile();
}

// ---- capture streams: the reconciler decides, the sampler carries it out ----

CaptureWish ScreenSampler::captureWish() const {
    // A snapshot of the inputs the reconciler reads, taken anew on each call, including the
    // current uptime.
    CaptureWish wish;
    wish.masterEnabled = state_->streams.masterEnabled;
    wish.screensAsleep = screensAsleep();
    wish.captureDemand = state_->streams.captureDemand;
    wish.enabled = state_->streams.enabled;
    wish.filledWindowActive = isFilledWindowActive();
    // No pending fill counts as false.
    wish.fillPending = state_->filled.pending.value_or(false);
    wish.lastFilledActivity = state_->filled.lastActivity;
    wish.now = loop().uptime();
    return wish;
}

bool ScreenSampler::shouldCapture() const {
    return StreamReconciler::shouldCapture(captureWish());
}

bool ScreenSampler::wantsCapture(const ScreenID& screen) const {
    return state_->streams.reconciler.wantsCapture(screen, captureWish(), captureStopScreens());
}

bool ScreenSampler::isCurrent(const ScreenID& screen, const std::shared_ptr<StreamContext>& context) const {
    // A retired context, or one no longer mapped to the screen, is never current, so late
    // callbacks for it stop here.
    if (!context || context->retired) return false;
    auto it = state_->streams.contexts.find(screen);
    return it != state_->streams.contexts.end() && it->second == context;
}

void ScreenSampler::reconcile() {
    // The idle teardown timer is set or cancelled on every call, even one that only marks a
    // running reconcile dirty.
    if (const auto delay = StreamReconciler::idleTeardownDelay(captureWish()))
        scheduleIdleTeardown(*delay);
    else
        state_->streams.idleTeardownTimer.cancel();

    // A reconcile called from inside a pass only marks the running one dirty, and that one then
    // runs another pass.
    if (state_->streams.isReconciling) {
        state_->streams.reconcileDirty = true;
        return;
    }
    state_->streams.isReconciling = true;
    state_->streams.reconcileDirty = false;
    int passes = 0;
    do {
        state_->streams.reconcileDirty = false;
        reconcilePass();
        ++passes;
    } while (state_->streams.reconcileDirty && passes < kMaxReconcilePasses);
    state_->streams.isReconciling = false;
    // A switch turned on may start a stream the next check would look after.
    if (state_->cycle.parked && !canParkPoll()) resumePoll(loop().uptime());
}

void ScreenSampler::reconcilePass() {
    auto& streams = state_->streams;
    // The main display is the primary monitor, the first of the live list.
    std::optional<ScreenID> main;
    // With no screens, main stays empty and the arrangement is made without a main display.
    if (const auto& all = services_.topology.screens(); !all.empty()) main = all.front().id;
    const auto arrangement = streams.reconciler.arrange(services_.topology.screenDescriptions(), main);

    // A closed screen loses its stream and is marked retired, so callbacks still in flight treat
    // it as not current. Its channel is cleared only if it fed the singular values.
    for (const auto& id : arrangement.closed) {
        const auto it = streams.contexts.find(id);
        if (it == streams.contexts.end()) continue;
        auto context = it->second;
        stopStream(*context);
        context->retired = true;
        if (context->feedsSingular) {
            clearChannel(id);
            context->feedsSingular = false;
        }
        streams.contexts.erase(id);
    }
    for (const auto& s : arrangement.opened) {
        streams.contexts[s.id] = makeContext(s);
        ++streams.contextsOpenedTotal;
    }
    // At most one context, the arrangement's feeder, feeds the singular values. A new feeder is
    // made to publish its next frame, so the singular values switch at once.
    for (auto& [id, context] : streams.contexts) {
        const bool feeds = arrangement.feeder == id;
        if (feeds && arrangement.feederChanged)
            context->frameOutput->async([](FrameOutput& fo) { fo.forcePublish(); });
        context->feedsSingular = feeds;
    }
    // A newly opened screen starts from a fresh pointer position in the band.
    if (!arrangement.opened.empty()) pointerBand_.cachePointerPosition();

    // When capture is not wanted at all, every stream stops and no per-screen decision is made.
    if (!shouldCapture()) {
        stopAllStreams();
        return;
    }
    for (auto& [id, context] : streams.contexts) {
        if (wantsCapture(id)) {
            auto screen = screenNamed(id);
            if (!screen) continue;
            // Starts run on a later turn and hold the context weakly, so a context dropped
            // meanwhile is skipped, and startStream() checks again that it is current.
            later([this, screen = *screen, weak = std::weak_ptr<StreamContext>(context)] {
                if (auto c = weak.lock()) startStream(screen, c);
            });
        } else {
            stopStream(*context);
        }
    }
}

std::optional<ScreenInfo> ScreenSampler::screenNamed(const ScreenID& id) const {
    for (const auto& s : services_.topology.screens())
        if (s.id == id) return s;
    return std::nullopt;
}

std::shared_ptr<StreamContext> ScreenSampler::makeContext(const ScreenInfo& screen) {
    // The primary context is reused while no screen maps to it, so its output and callbacks are
    // not built again.
    const bool primaryInUse =
        std::any_of(state_->streams.contexts.begin(), state_->streams.contexts.end(),
                    [this](const auto& e) { return e.second == state_->streams.primaryContext; });
    std::shared_ptr<StreamContext> context;
    if (!primaryInUse) {
        context = state_->streams.primaryContext;
        context->retired = false;
        // Reuse starts clean: the once-only log flags and the screen captured in its last use are
        // reset.
        context->geometryMissingLogged = context->channelMissingLogged = context->displayMissLogged = false;
        context->capturedScreen.reset();
    } else {
        // Example: with no display id and contextsOpenedTotal at 3, the label ends in
        // ".frames.ctx3".
        const std::string label =
            VELARO_APP_ID ".frames." +
            displayID(screen).value_or("ctx" + std::to_string(state_->streams.contextsOpenedTotal));
        context = std::make_shared<StreamContext>(makeFrameOutput(label));
        wireCallbacks(context);
    }
    // Both paths give the context its screen's geometry and the current frame settings.
    applyCaptureGeometry(*context, screen.id);
    return context;
}

void ScreenSampler::applyCaptureGeometry(StreamContext& context, const ScreenID& screen) {
    auto it = state_->streams.captureGeometryByScreen.find(screen);
    context.geometry = it == state_->streams.captureGeometryByScreen.end()
                           ? std::nullopt
                           : std::optional<CaptureGeometry>(it->second);
    FrameOutput::Settings settings;
    settings.blurRadius = state_->frames.blurRadius;
    settings.smoothingEnabled = state_->frames.smoothingEnabled;
    settings.hoverGuardEnabled = state_->frames.hoverGuardEnabled;
    settings.overviewActive = state_->frames.overviewActive;
    // The freeze is read from the sampler, so a context made during a freeze starts frozen.
    settings.externallyFrozen = isSamplingFrozen();
    context.frameOutput->async([settings](FrameOutput& fo) { fo.applySettings(settings); });
}

void ScreenSampler::startStream(const ScreenInfo& screen, const std::shared_ptr<StreamContext>& context) {
    // The screen may have closed, or changed context, during the turn this start waited.
    if (!isCurrent(screen.id, context)) return;
    switch (state_->streams.reconciler.startFor(screen.id, context->facts(), captureWish(),
                                                captureStopScreens())) {
        case StreamReconciler::Start::no:
            return;
        case StreamReconciler::Start::waitForGeometry:
            // The wait is logged once; the flag clears when a start goes ahead.
            if (!context->geometryMissingLogged)
                qCInfo(lcSampling) << tagged(
                    "SAMPLER", "no capture geometry for screen " + screen.id + "; not capturing it yet");
            context->geometryMissingLogged = true;
            return;
        case StreamReconciler::Start::go:
            break;
    }
    context->geometryMissingLogged = false;
    // The flag stays set through the asynchronous steps and each exit below clears it. While it is
    // set, no filter update runs and the poll does not park.
    context->isConfiguringStream = true;
    context->lastStartAttempt = loop().uptime();
    // The generation at this moment; finishStart() drops the stream if a setting change raised it
    // meanwhile.
    const std::int64_t g = context->configGeneration;
    services_.capture.getShareableContent(
        false, false,
        [this, life = lifetime_.token(), weak = std::weak_ptr<StreamContext>(context), id = screen.id, g](
            std::optional<ShareableContent> content, std::optional<CaptureError> error) {
            if (!life.aliveHere()) return;
            auto c = weak.lock();
            if (!c) return;
            // A failed content query ends the attempt; a later reconcile or a due retry decides
            // whether to try again.
            if (error || !content) {
                c->stream.reset();
                c->isConfiguringStream = false;
                return;
            }
            continueStart(id, c, g, *content);
        });
}

void ScreenSampler::continueStart(const ScreenID& screen, const std::shared_ptr<StreamContext>& context,
                                  std::int64_t g, const ShareableContent& content) {
    // By the time content arrives, the context may no longer be current or capture may be
    // unwanted.
    if (!isCurrent(screen, context) || !wantsCapture(screen)) {
        context->isConfiguringStream = false;
        return;
    }
    const CaptureDisplay* display = nullptr;
    std::optional<ScreenInfo> captured;
    for (const auto& d : content.displays) {
        // Displays are matched to the screen by their display number, and the first match wins.
        auto s = screenForDisplayNumber(services_.screens, d.displayID);
        if (s && s->id == screen) {
            display = &d;
            captured = s;
            break;
        }
    }
    if (!display) {
        if (!context->displayMissLogged)
            qCWarning(lcSampling) << tagged("SAMPLER", "no display to capture for screen " + screen);
        context->displayMissLogged = true;
        context->isConfiguringStream = false;
        return;
    }
    context->displayMissLogged = false;
    // Building the filter also records which sample-stop ids it applied, which refresh() compares
    // with the stored set.
    const ContentFilter filter = makeContentFilter(content, *display);
    context->capturedScreen = captured;
    // Without geometry the display is remembered in capturedScreen but no stream is made;
    // setCaptureGeometry() later stops and reconciles the context.
    if (!context->geometry) {
        context->isConfiguringStream = false;
        return;
    }

    StreamPlanInput in;
    in.displayWidth = display->width();
    in.displayHeight = display->height();
    in.displayOrigin = display->frame.origin;
    in.geometry = *context->geometry;
    in.liveCaptureEnabled = state_->streams.liveCaptureEnabled;
    in.liveCaptureFPS = state_->streams.liveCaptureFPS;
    in.blurCaptureEnabled = state_->streams.blurCaptureEnabled;
    in.lightReflectionsEnabled = state_->streams.lightReflectionsEnabled;
    in.backingScale = captured->backingScale;
    in.cornerRadius = displayCornerRadius(*captured);
    StreamPlan plan = planStream(in);
    // Every plan gets a new line generation, so onLine drops lines from an older stream of this
    // context.
    plan.lineConfig.generation = ++context->lineConfigGeneration;

    // Both before the stream exists, so its first frame already has them.
    auto zones = menuBarGuardZones(services_.screens.screens(), services_.screens.statusBarThickness());
    context->frameOutput->async(
        [zones = std::move(zones)](FrameOutput& fo) mutable { fo.setGuardZones(std::move(zones)); });
    context->frameOutput->async([config = plan.lineConfig](FrameOutput& fo) { fo.setLineConfig(config); });

    // The stop callback only posts handleStreamStopped() with the stream's address. The address is
    // compared there, never dereferenced.
    auto stream = services_.capture.makeStream(
        filter, plan.configuration(),
        [this, life = lifetime_.token()](CaptureStream& stopped, const CaptureError&) {
            const CaptureStream* which = &stopped;
            if (!life.alive()) return;
            later([this, which] { handleStreamStopped(which); });
        });
    if (!stream) {
        context->isConfiguringStream = false;
        return;
    }
    // The analysis asks this stream for the frames it wants again; queued before any frame of it.
    context->frameOutput->async([weak = std::weak_ptr<CaptureStream>(stream)](FrameOutput& fo) {
        // Held weakly: the analysis never keeps the stream alive.
        fo.onWantsFrame = [weak] {
            if (auto s = weak.lock()) s->requestFrame();
        };
    });
    // The queue handed to the stream keeps the frame analysis alive for as long as the stream may use it.
    FrameOutput* output = context->frameOutput.get();
    // The aliasing constructor points at the output's queue while sharing ownership of the whole
    // frame output.
    std::shared_ptr<SerialQueue> queue(context->frameOutput, &context->frameOutput->queue());
    auto handler = [output, results = context->frameResults](const CaptureFrame& frame) {
        // Without a batch the frame is received directly. With one, the receive runs inside
        // runFrame, so the results it makes are grouped.
        if (!results) return output->receive(frame);
        results->runFrame([&] { output->receive(frame); });
    };
    // A true result from addStreamOutput ends the attempt without starting capture.
    if (stream->addStreamOutput(std::move(handler), std::move(queue))) {
        context->stream.reset();
        context->isConfiguringStream = false;
        return;
    }
    stream->startCapture([this, life = lifetime_.token(), weak = std::weak_ptr<StreamContext>(context),
                          screen, g, stream](std::optional<CaptureError> error) {
        // Capture that started after the sampler or the context is gone is stopped here; a start
        // that failed needs no stop.
        if (!life.aliveHere()) {
            // Nobody will ever stop it otherwise.
            if (!error) stream->stopCapture({});
            return;
        }
        auto c = weak.lock();
        if (!c) {
            if (!error) stream->stopCapture({});
            return;
        }
        finishStart(screen, c, g, stream, error);
    });
}

void ScreenSampler::finishStart(const ScreenID& screen, const std::shared_ptr<StreamContext>& context,
                                std::int64_t g, std::shared_ptr<CaptureStream> stream,
                                std::optional<CaptureError> error) {
    if (error) {
        context->stream.reset();
        context->isConfiguringStream = false;
        return;
    }
    // Current means the same context still serves the screen, and no setting change has raised its
    // generation since startStream().
    const bool current = isCurrent(screen, context) && context->configGeneration == g;
    if (state_->streams.reconciler.keepsStart(screen, current, captureWish(), captureStopScreens())) {
        context->stream = std::move(stream);
        // A kept stream forces its next frame to publish, so its values appear without waiting for
        // a change.
        context->frameOutput->async([](FrameOutput& fo) { fo.forcePublish(); });
        updateUndemandedLog();
        context->isConfiguringStream = false;
        return;
    }
    // Stale: the screen went, the context was replaced, capture is no longer wanted or the settings
    // changed. The new stream is never kept. Whether to start another is decided once the stop is done, on
    // the state of that moment, since a reconcile meanwhile could not start one while this start held the
    // context.
    stream->stopCapture([this, life = lifetime_.token(), weak = std::weak_ptr<StreamContext>(context),
                         screen](std::optional<CaptureError>) {
        if (!life.aliveHere()) return;
        auto c = weak.lock();
        if (!c) return;
        c->isConfiguringStream = false;
        // The context leaves the configuring state first. Only a screen that still wants capture
        // and keeps this context triggers another reconcile.
        if (wantsCapture(screen) && isCurrent(screen, c)) reconcile();
    });
}

ContentFilter ScreenSampler::makeContentFilter(const ShareableContent& content,
                                               const CaptureDisplay& display) {
    auto choice = velaro::makeContentFilter(content, display, services_.ownAppId,
                                            services_.workspace.ownProcessIdentifier(), storedSampleStop());
    state_->streams.appliedSampleStop = std::move(choice.appliedSampleStop);
    return std::move(choice.filter);
}

void ScreenSampler::followPointer() {
    auto& streams = state_->streams;
    pointerBand_.update(streams.lightReflectionsEnabled, streams.masterEnabled);
    bool framesWait = false;
    // Only contexts with a running stream count, and a master switch that is off cancels the wait.
    for (const auto& c : allContexts()) framesWait = framesWait || (c->stream && c->waitsForPointer);
    framesWait = framesWait && streams.masterEnabled;
    pointerBand_.setFramesWaitForPointer(framesWait);
    // A pointer another program warps moves no input device, so no watch hears of it: while a change waits
    // for the pointer, it is also read now and then, which brings a warp to the analyses like a move.
    if (!framesWait)
        streams.pointerPoll.cancel();
    else if (!streams.pointerPoll.isActive())
        streams.pointerPoll =
            loop().every(kPointerPollSeconds, [this] { pointerBand_.cachePointerPosition(); });
}

void ScreenSampler::stopStream(StreamContext& context) {
    if (!context.stream) return;
    // The stream is taken out at once, so hasActiveStream() and later calls see the context as
    // stopped. The stop itself runs on a later turn.
    auto stream = std::move(context.stream);
    context.stream.reset();
    // A stopped context no longer waits for the pointer, and followPointer() may then cancel the
    // pointer poll.
    if (context.waitsForPointer) {
        context.waitsForPointer = false;
        followPointer();
    }
    // Clearing the beam is left to a later turn.
    if (context.feedsSingular) later([this] { beamColor = Color::clear(); });
    // The output holds its blur commit and resets its publish state before any new stream feeds
    // it.
    context.frameOutput->async([](FrameOutput& fo) {
        fo.holdBlurCommit();
        fo.resetPublishState();
    });
    updateUndemandedLog();
    later([stream = std::move(stream)] { stream->stopCapture({}); });
}

bool ScreenSampler::isAnyStreamConfiguring() const {
    for (const auto& c : allContexts())
        if (c->isConfiguringStream) return true;
    return false;
}

bool ScreenSampler::needsStreamRestart() const {
    const CaptureWish wish = captureWish();
    for (const auto& [id, c] : state_->streams.contexts)
        if (state_->streams.reconciler.retryDue(id, c->facts(), wish, captureStopScreens())) return true;
    return false;
}

void ScreenSampler::handleStreamStopped(const CaptureStream* stream) {
    // Matching is by address. A stream that stopStream() already took out is no longer in any
    // context, so only the log update and the reconcile run.
    for (const auto& c : allContexts()) {
        if (c->stream && c->stream.get() == stream) {
            c->stream.reset();
            c->waitsForPointer = false;
            followPointer();
            break;
        }
    }
    updateUndemandedLog();
    reconcile();
}

void ScreenSampler::stopAllStreams() {
    for (const auto& c : allContexts()) stopStream(*c);
}

void ScreenSampler::scheduleIdleTeardown(double delay) {
    // A running timer is left alone, so the first delay asked for stands until it fires or
    // reconcile() cancels it.
    if (state_->streams.idleTeardownTimer.isActive()) return;
    state_->streams.idleTeardownTimer = loop().postAfter(delay, [this] { idleTeardownFired(); });
}

void ScreenSampler::idleTeardownFired() {
    // The handle is cleared before reconcile(), so reconcile() can schedule a new teardown.
    state_->streams.idleTeardownTimer = Cancellable();
    reconcile();
}

void ScreenSampler::updateUndemandedLog() {
    const bool undemanded = hasActiveStream() && !state_->streams.captureDemand;
    // The warning is logged when a stream first runs with no demand, and not again while that
    // lasts.
    if (undemanded && !state_->streams.undemandedOpenLogged)
        qCWarning(lcSampling) << tagged("SAMPLER", "a stream runs while no feature asks for capture");
    state_->streams.undemandedOpenLogged = undemanded;
}

// ---- clearing ----

std::shared_ptr<ScreenSampler::ScreenChannel> ScreenSampler::liveContextScreenValue() {
    // The first context feeding singular values decides. Its channel is returned only if its
    // screen is still listed.
    for (const auto& [id, c] : state_->streams.contexts) {
        if (!c->feedsSingular) continue;
        if (!c->capturedScreen || !services_.topology.contains(*c->capturedScreen)) return nullptr;
        auto it = state_->streams.channelsByScreen.find(c->capturedScreen->id);
        return it == state_->streams.channelsByScreen.end() ? nullptr : it->second;
    }
    return nullptr;
}

void ScreenSampler::clearBlurredBackdrops() {
    // Each value is assigned only when set, so channels already empty see no assignment.
    for (auto& [id, ch] : state_->streams.channelsByScreen)
        if (ch->blurredBackdropImage()) ch->blurredBackdropImage = std::nullopt;
    blurredBackdropImage = std::nullopt;
}

void ScreenSampler::clearBlurredCorners(bool left, bool right) {
    for (auto& [id, ch] : state_->streams.channelsByScreen) {
        if (left && ch->blurredTopLeftCorner()) ch->blurredTopLeftCorner = std::nullopt;
        if (right && ch->blurredTopRightCorner()) ch->blurredTopRightCorner = std::nullopt;
    }
    if (left) blurredTopLeftCorner = std::nullopt;
    if (right) blurredTopRightCorner = std::nullopt;
}

void ScreenSampler::clearLiveLines() {
    for (auto& [id, ch] : state_->streams.channelsByScreen)
        if (ch->liveLine()) ch->liveLine = std::nullopt;
    liveLine = std::nullopt;
}

void ScreenSampler::clearChannel(const ScreenID& screen) {
    auto it = state_->streams.channelsByScreen.find(screen);
    if (it == state_->streams.channelsByScreen.end()) return;
    auto ch = it->second;  // a handler may drop the map entry meanwhile
    if (ch->liveLeftCornerColor()) ch->liveLeftCornerColor = std::nullopt;
    if (ch->liveRightCornerColor()) ch->liveRightCornerColor = std::nullopt;
    if (ch->blurredBackdropImage()) ch->blurredBackdropImage = std::nullopt;
    if (ch->blurredTopLeftCorner()) ch->blurredTopLeftCorner = std::nullopt;
    if (ch->blurredTopRightCorner()) ch->blurredTopRightCorner = std::nullopt;
    if (ch->dominantColor()) ch->dominantColor = std::nullopt;
    if (ch->zoneColors()) ch->zoneColors = std::nullopt;
    if (ch->liveLine()) ch->liveLine = std::nullopt;
}

void ScreenSampler::pruneScreens(const std::set<ScreenID>& keeping) {
    // Works on a copy and assigns it back only when an entry was dropped.
    auto channels = state_->streams.channelsByScreen;
    std::erase_if(channels, [&](const auto& e) { return !keeping.contains(e.first); });
    if (channels.size() != state_->streams.channelsByScreen.size())
        state_->streams.channelsByScreen = std::move(channels);
    // Last good colours of removed screens go too, so a screen that comes back does not get them
    // restored.
    std::erase_if(state_->filled.lastGoodByScreen, [&](const auto& e) { return !keeping.contains(e.first); });
    auto stopped = captureStopScreens();
    std::erase_if(stopped, [&](const ScreenID& id) { return !keeping.contains(id); });
    // captureStopScreens is assigned only when a screen actually left it.
    if (stopped.size() != captureStopScreens().size()) captureStopScreens = std::move(stopped);
}

void ScreenSampler::startPollTimer() {
    // Restarting clears any park, resume timer or menu poll hold, and moves the grid's anchor to
    // now.
    stopPollTimer();
    state_->cycle.anchor = loop().uptime();
    state_->cycle.pollTimer = loop().every(kPollSeconds, [this] { pollTick(); });
}

void ScreenSampler::stopPollTimer() {
    state_->cycle.pollTimer.cancel();
    state_->cycle.resumeTimer.cancel();
    stopParking();
    state_->menuPoll.release();
}

void ScreenSampler::pollTick() {
    // Each tick moves the anchor, so resumePoll() measures from the latest tick.
    state_->cycle.anchor = loop().uptime();
    refresh();
}

// ---- the parked poll ----

bool ScreenSampler::canParkPoll() const {
    // Plainly idle: nothing fills the top or waits to, no stream runs or may start, and the menu poll, the
    // slide gate and the seam have nothing left to time. The owner is absent, so the owner ticks a parked
    // poll leaves out would record nothing.
    const State& s = *state_;
    return !isFilledWindowActive() && !s.filled.pending && !s.filled.confirmTimer.isActive() &&
           !filledOwnerAppId() && !shouldCapture() && !hasActiveStream() && !s.streams.isUpdatingFilter &&
           !isAnyStreamConfiguring() && !s.slideGate.isOpen() && s.menuPoll.settled() &&
           !s.seam.glassSurfaceOverTopStrip() && !s.seam.releasePending() && !seamSuppressed();
}

void ScreenSampler::settlePoll(bool scanSettled) {
    auto& cycle = state_->cycle;
    // Parking needs both a settled scan from refresh() and canParkPoll().
    const bool quiet = scanSettled && canParkPoll();
    // A poll stopped by the master switch or by sleeping screens has no timer and is never parked.
    if (quiet && !cycle.parked && cycle.pollTimer.isActive())
        parkPoll();
    else if (!quiet && cycle.parked)
        resumePoll(loop().uptime());
}

void ScreenSampler::parkPoll() {
    auto& cycle = state_->cycle;
    // The timer stops, and the poll sleeps until the scans report an input change.
    cycle.pollTimer.cancel();
    cycle.parked = true;
    const std::uint64_t seq = ++cycle.parkSeq;
    // Rung on whichever thread moved an input; the first ring of this park posts the one wake.
    auto told = std::make_shared<std::atomic<bool>>(false);
    // A wake for an older park, or one that comes after a resume, finds another parkSeq or an
    // unparked poll and does nothing.
    auto resume = lifetime_.guard([this, seq](double changedAt) {
        if (state_->cycle.parked && state_->cycle.parkSeq == seq) resumePoll(changedAt);
    });
    auto wake = [told, loop = &loop(), resume] {
        if (told->exchange(true)) return;
        const double changedAt = loop->uptime();
        loop->post([resume, changedAt]() mutable { resume(changedAt); });
    };
    // When the scans cannot report changes, the poll resumes at once instead of sleeping.
    if (!services_.scans.callOnNextInputChange(wake)) resumePoll(loop().uptime());
}

void ScreenSampler::resumePoll(double changedAt) {
    auto& cycle = state_->cycle;
    stopParking();
    // The first tick the running poll would have made after the change, so every delay and hysteresis
    // counts from the same ticks as if it had never slept.
    const double ticks = std::max(std::floor((changedAt - cycle.anchor) / kPollSeconds) + 1, 1.0);
    const double due = cycle.anchor + ticks * kPollSeconds;
    // A due time already past fires on the next turn.
    cycle.resumeTimer = loop().postAfter(std::max(due - loop().uptime(), 0.0), [this] {
        // The repeating timer starts at the due tick, and that tick runs at once.
        state_->cycle.pollTimer = loop().every(kPollSeconds, [this] { pollTick(); });
        pollTick();
    });
}

void ScreenSampler::stopParking() {
    auto& cycle = state_->cycle;
    // Nothing to undo when the poll is not parked.
    if (!cycle.parked) return;
    cycle.parked = false;
    // Moving the sequence voids any wake already posted for this park, and the registered callback
    // is dropped.
    ++cycle.parkSeq;
    services_.scans.callOnNextInputChange(nullptr);
}

// ---- refresh ----

std::set<std::string> ScreenSampler::storedSampleStop() const {
    // A missing key reads as no ids.
    auto list =
        services_.defaults.stringArrayValue(kExcludedSampleStopKey).value_or(std::vector<std::string>{});
    return {list.begin(), list.end()};
}

std::optional<std::string> ScreenSampler::appIdOf(std::int32_t pid) {
    // A pid below 1 names no process.
    if (pid < 1) return std::nullopt;
    // A one-entry cache keyed by pid, which also remembers a pid with no app id. Launches and
    // terminations clear it in registerObservers().
    if (pid == state_->filled.lastResolvedPID) return state_->filled.lastResolvedAppId;
    auto app = services_.workspace.runningApplication(pid);
    state_->filled.lastResolvedPID = pid;
    state_->filled.lastResolvedAppId = app ? app->appId : std::nullopt;
    return state_->filled.lastResolvedAppId;
}

void ScreenSampler::refresh() {
    // With the sampler disabled or the screens asleep, refresh() does nothing, including the park
    // decision.
    if (!state_->streams.masterEnabled || screensAsleep()) return;
    const double now = loop().uptime();
    // lastActivity holds the uptime of the latest refresh that found the filled state active;
    // captureWish() passes it to the reconciler.
    if (isFilledWindowActive()) state_->filled.lastActivity = now;

    // Filter check: a changed sample-stop set reaches the running streams without restarting them.
    if (hasActiveStream() && !isAnyStreamConfiguring() && !state_->streams.isUpdatingFilter &&
        storedSampleStop() != state_->streams.appliedSampleStop)
        later([this] { updateContentFilters(); });

    // The scan is given the last positions, so it can count slide moves against them.
    const WindowScanResult r = services_.scans.scanWindows(state_->slideGate.previousPositions());
    // The slide moves of a repeat are measured against these positions: the same, they stay at 0.
    const bool samePositions = r.windowPositions == state_->slideGate.previousPositions();
    // The menu poll learns whether a foreign menu was seen, and its callback delays the
    // menu-bar-activity hook.
    state_->menuPoll.track(hasActiveStream(), r.foreignMenuSeen, now,
                           [this](double delay) { notifyMenuBarActivityEnded(delay); });
    state_->slideGate.update(r);

    std::optional<std::string> owner;
    // The owner is known only while the filled state holds and coverage is at least 0.5; otherwise
    // it is cleared.
    if (isFilledWindowActive() && r.filledCoverage >= kStayCoverage) owner = appIdOf(r.filledPID);
    if (owner != filledOwnerAppId()) filledOwnerAppId = owner;
    // The hook hears the owner on every refresh, whether it changed or not.
    if (state_->hooks.ownerTick) state_->hooks.ownerTick(filledOwnerAppId());

    state_->seam.update(r.foreignMenuSeen, services_.defaults);

    // One hysteresis drives the overall covering flag; another, per screen, decides where the
    // overlay hides.
    const bool covering = hysteresis(excludedAppCovering(), r.overlayHideCoverage);
    if (covering != excludedAppCovering()) excludedAppCovering = covering;
    std::set<ScreenID> hide;
    for (const auto& [id, coverage] : r.overlayHideCoverageByScreen)
        if (hysteresis(state_->filled.overlayHideScreens.contains(id), coverage)) hide.insert(id);
    if (hide != state_->filled.overlayHideScreens) state_->filled.overlayHideScreens = std::move(hide);

    // Before the capture stops are updated, each screen below the stay coverage saves its current
    // colour and line. A stop that starts now therefore keeps the colours from before it.
    for (const auto& [id, c] : state_->streams.contexts) {
        auto cov = r.captureStopCoverageByScreen.find(id);
        if (cov != r.captureStopCoverageByScreen.end() && cov->second >= kStayCoverage) continue;
        auto ch = state_->streams.channelsByScreen.find(id);
        if (ch != state_->streams.channelsByScreen.end() && ch->second->dominantColor())
            state_->filled.lastGoodByScreen[id] =
                State::Filled::LastGood{*ch->second->dominantColor(), ch->second->liveLine()};
    }

    std::set<ScreenID> stopped;
    for (const auto& [id, coverage] : r.captureStopCoverageByScreen)
        if (hysteresis(captureStopScreens().contains(id), coverage)) stopped.insert(id);
    if (stopped != captureStopScreens()) {
        std::set<ScreenID> released;
        // The released screens are those stopped before and not stopped now.
        std::set_difference(captureStopScreens().begin(), captureStopScreens().end(), stopped.begin(),
                            stopped.end(), std::inserter(released, released.end()));
        captureStopScreens = stopped;
        for (const auto& id : released) {
            auto cit = state_->streams.contexts.find(id);
            auto good = state_->filled.lastGoodByScreen.find(id);
            if (cit == state_->streams.contexts.end() || good == state_->filled.lastGoodByScreen.end())
                continue;
            auto context = cit->second;
            const State::Filled::LastGood last = good->second;
            // A released screen gets its last good colour back at once, and its line only while
            // live capture is on.
            publishDominant(last.color, context.get());
            if (state_->streams.liveCaptureEnabled) {
                if (auto channel = channelFor(*context)) channel->liveLine = last.line;
                if (context->feedsSingular) liveLine = last.line;
            }
        }
        // The reconcile runs whenever the set changed, for newly stopped screens as well as
        // released ones.
        reconcile();
    }

    const double c = r.filledCoverage;
    const bool seen = hysteresis(isFilledWindowActive(), c);
    // The state is steady: any pending change is dropped, and a stream due for a restart is
    // retried.
    if (seen == isFilledWindowActive()) {
        state_->filled.pending.reset();
        state_->filled.confirmTimer.cancel();
        if (shouldCapture() && needsStreamRestart()) reconcile();
    } else if (seen) {
        // Entering waits for confirmation. The first sighting sets pending, records the colour
        // sequence, forces a publish and arms the 0.1 s check; later sightings while pending
        // change nothing.
        if (!state_->filled.pending.value_or(false)) {
            state_->filled.pending = true;
            state_->filled.colorSeqAtFillStart = state_->filled.colorPublishSeq;
            forcePublishNextFrame(false);
            reconcile();
            state_->filled.confirmTimer =
                loop().postAfter(kFilledConfirmSeconds, [this] { confirmPendingFilledState(); });
        }
    } else {
        // Leaving the filled state takes effect at once, without confirmation.
        state_->filled.pending.reset();
        state_->filled.confirmTimer.cancel();
        isFilledWindowActive = false;
        reconcile();
    }

    // The gate's pending close is taken once: the hook hears it, and frames publish with smoothing
    // snapped.
    if (state_->slideGate.takePendingClose()) {
        announceSlideGate();
        forcePublishNextFrame(true);
    }
    // The scan counts as settled when the positions repeat, no window slid and no foreign menu was
    // seen.
    settlePoll(samePositions && r.maxSlideMoves == 0 && !r.foreignMenuSeen);
}

bool ScreenSampler::isFilledNow() {
    // A fresh scan with no previous positions, read through the same hysteresis as refresh().
    const auto r = services_.scans.scanWindows({});
    return hysteresis(isFilledWindowActive(), r.filledCoverage);
}

void ScreenSampler::confirmPendingFilledState() {
    // The handle is cleared first, so canParkPoll() sees no confirm timer.
    state_->filled.confirmTimer = Cancellable();
    const auto p = state_->filled.pending;
    state_->filled.pending.reset();
    if (!p) return;
    if (!state_->streams.masterEnabled || screensAsleep()) return;
    const bool f = isFilledNow();
    // The change holds only if the fresh scan agrees with the pending state; otherwise nothing
    // changes and the next refresh decides again.
    if (f != *p) return;
    if (f != isFilledWindowActive()) {
        isFilledWindowActive = f;
        reconcile();
    }
}

void ScreenSampler::notifyMenuBarActivityEnded(double delay) {
    // The hook is read when the delay ends, so a handler set meanwhile is the one called.
    after(delay, [this] {
        if (state_->hooks.menuBarActivityEnded) state_->hooks.menuBarActivityEnded();
    });
}

// ---- the filter update ----

void ScreenSampler::updateContentFilters() {
    // At most one filter update runs at a time, and none while a stream is being configured.
    if (!hasActiveStream() || state_->streams.isUpdatingFilter || isAnyStreamConfiguring()) return;
    state_->streams.isUpdatingFilter = true;
    services_.capture.getShareableContent(
        false, false,
        [this, life = lifetime_.token()](std::optional<ShareableContent> content,
                                         std::optional<CaptureError> error) {
            if (!life.aliveHere()) return;
            if (error || !content) {
                failFilterUpdate();
                return;
            }
            applyFiltersTo(*content);
        });
}

void ScreenSampler::applyFiltersTo(const ShareableContent& content) {
    // A reconcile may replace or retire contexts while the updates wait, so the walk works on a snapshot
    // and checks each context again before touching it.
    struct Target {
        ScreenID screen;
        std::weak_ptr<StreamContext> context;
        std::shared_ptr<CaptureStream> stream;
    };
    std::vector<Target> targets;
    for (const auto& [id, c] : state_->streams.contexts)
        if (c->stream) targets.push_back({id, c, c->stream});

    // The count starts at one for the walk itself, and the done() after the loop removes it.
    // Example: two updated streams raise it to 3, and the flag clears only after both replies and
    // that final done().
    auto remaining = std::make_shared<int>(1);
    auto failed = std::make_shared<bool>(false);
    auto done = [this, life = lifetime_.token(), remaining, failed] {
        // Replies that arrive after the sampler has ended do not touch its state.
        if (--*remaining > 0 || !life.aliveHere()) return;
        if (*failed)
            failFilterUpdate();
        else
            state_->streams.isUpdatingFilter = false;
    };
    for (const auto& t : targets) {
        auto c = t.context.lock();
        // A context that was retired or replaced, or whose stream changed since the snapshot, is
        // skipped.
        if (!c || !isCurrent(t.screen, c) || c->stream != t.stream) continue;
        const CaptureDisplay* display = nullptr;
        for (const auto& d : content.displays) {
            auto s = screenForDisplayNumber(services_.screens, d.displayID);
            if (s && s->id == t.screen) {
                display = &d;
                break;
            }
        }
        // A stream whose display is gone is stopped rather than updated.
        if (!display) {
            stopStream(*c);
            continue;
        }
        ++*remaining;
        t.stream->updateContentFilter(makeContentFilter(content, *display),
                                      [failed, done](std::optional<CaptureError> error) {
                                          // One failed update fails the whole round.
                                          if (error) *failed = true;
                                          done();
                                      });
    }
    done();
}

void ScreenSampler::failFilterUpdate() {
    // A failed update restarts capture. Generations rise so starts in flight are no longer
    // current, all streams stop, and the reconcile starts new ones whose filters are built afresh.
    bumpConfigGenerations();
    stopAllStreams();
    reconcile();
    // The flag clears only after the restart is under way.
    state_->streams.isUpdatingFilter = false;
}

// ---- observers ----

void ScreenSampler::registerObservers() {
    state_->cycle.observers.push_back(services_.workspace.events().sink([this](const WorkspaceEvent& e) {
        using K = WorkspaceEvent::Kind;
        switch (e.kind) {
            case K::didActivateApplication:
            case K::didLaunchApplication:
            case K::didTerminateApplication:
            case K::didHideApplication:
            case K::didUnhideApplication:
            case K::activeSpaceDidChange:
                // A process that ended or was named anew (an app installed while it runs) is asked again.
                if (e.kind == K::didLaunchApplication || e.kind == K::didTerminateApplication) {
                    // Any launch or termination forgets the cached pid lookup, even one that skips
                    // the refreshes below.
                    state_->filled.lastResolvedPID = 0;
                    // Only the first launch or termination of a turn refreshes; appsChecked clears
                    // on the next turn.
                    if (std::exchange(state_->cycle.appsChecked, true)) break;
                    later([this] { state_->cycle.appsChecked = false; });
                }
                // One refresh now and one 0.1 s later; an activation adds another at 0.01 s.
                refresh();
                after(0.1, [this] { refresh(); });
                if (e.kind == K::didActivateApplication) after(0.01, [this] { refresh(); });
                break;
            case K::willSleep:
                // Streams stop before the system sleeps, while the poll keeps its timer.
                stopAllStreams();
                break;
            case K::didWake:
                // After the system wakes, every stream starts again from scratch.
                stopAllStreams();
                refresh();
                reconcile();
                break;
            case K::screensDidSleep:
                // With the screens asleep, refresh() returns at once, and the poll, the pending
                // fill, the seam release and the idle teardown are all stopped.
                screensAsleep = true;
                stopAllStreams();
                stopPollTimer();
                state_->filled.pending.reset();
                state_->filled.confirmTimer.cancel();
                state_->seam.cancelRelease();
                state_->streams.idleTeardownTimer.cancel();
                break;
            case K::screensDidWake:
                screensAsleep = false;
                stopAllStreams();
                // The poll and capture come back only if the master switch is on.
                if (state_->streams.masterEnabled) {
                    startPollTimer();
                    refresh();
                    reconcile();
                }
                break;
        }
    }));
    state_->cycle.observers.push_back(
        services_.screens.parametersChanged().sink([this](int) { handleScreenParametersChanged(); }));
}

void ScreenSampler::handleScreenParametersChanged() {
    // Generations rise, the channels, last colours and stops of vanished screens are pruned, and
    // running streams stop. Then refresh and reconcile build them again for the new layout.
    bumpConfigGenerations();
    std::set<ScreenID> keep;
    for (const auto& s : services_.topology.screens()) keep.insert(s.id);
    pruneScreens(keep);
    if (hasActiveStream()) stopAllStreams();
    refresh();
    reconcile();
}

}  // namespace velaro
