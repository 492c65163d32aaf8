// The tour's navigation: what each move stores and starts, when pages animate, when Next may be pressed,
// how the tour ends, and the welcome button's entrance and pulse.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "onboarding/AllSetPage.h"
#include "onboarding/PermissionsPage.h"
#include "onboarding/TourCard.h"
#include "onboarding/TourControls.h"
#include "onboarding/TourStyleOptionPage.h"
#include "onboarding/TourTestRig.h"
#include "onboarding/WelcomePage.h"
#include "support/WidgetSearch.h"

namespace velaro {
namespace {

using test::TourRig;

// The tour's button of that object name ("letsStart", "back", "next").
QAbstractButton& button(QWidget& view, const char* name) {
    auto* found = test::findNamed<QAbstractButton>(&view, name);
    // A button that is not found fails the test with its object name in the message.
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// The permissions page's row of that title.
TourCard& row(QWidget* page, const QString& title) {
    // Rows are matched by accessible name, so `title` must be the card's accessible name exactly.
    for (TourCard* card : test::findWidgets<TourCard>(page))
        if (card->accessibleName() == title) return *card;
    // With no row of that title the test is marked failed and the first card found is returned, so
    // the caller's checks go on.
    ADD_FAILURE() << title.toStdString();
    return *test::findWidget<TourCard>(page);
}

// Whether the desktop is asked again as time passes: the tour's poll runs.
bool polls(TourRig& rig) {
    // Counts the desktop checks for the X11 session before and after two poll intervals. Two
    // intervals, not one, still catch a poll whose timer started part-way through an interval.
    const int before = rig.permissions.checks(Capability::x11Session);
    rig.loop.advance(2 * TourPermissionModel::pollInterval);
    return rig.permissions.checks(Capability::x11Session) > before;
}

// The tour's pages alive now: one at rest, two while the old one slides out.
std::vector<QWidget*> pages(QWidget& view) {
    std::vector<QWidget*> found;
    // Only direct children are pages, and only the four page types cast for here are counted.
    for (QWidget* child : view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (dynamic_cast<WelcomePage*>(child) || dynamic_cast<PermissionsPage*>(child) ||
            dynamic_cast<TourStyleOptionPage*>(child) || dynamic_cast<AllSetPage*>(child))
            found.push_back(child);
    return found;
}

// Whether the welcome page paints as its artwork does with the logo's entrance, then each line's, at
// `progress`.
bool paintsAt(WelcomePage& page, const std::array<double, 4>& progress) {
    // The expected image is built at the page's device pixel ratio, filled with its background,
    // then painted by WelcomeArt at `progress`. For example, a 400x300 page at ratio 2 gives an
    // 800x600 image that the grab must match pixel for pixel.
    const qreal scale = page.devicePixelRatioF();
    QImage expected((QSizeF(page.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(scale);
    expected.fill(page.palette().color(page.backgroundRole()));
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        WelcomeArt(scale).paint(painter, progress);
    }
    // Both sides are in one format, so the comparison is of pixels alone.
    return page.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == expected;
}

// The welcome button drawn on its own: how opaque the middle of its face is, and whether a pulse ring shows
// in the room left of the face, where nothing else is drawn once the entrance is over.
struct StartButtonLook {
    int faceAlpha = 0;
    bool ring = false;
};
StartButtonLook startButtonLook(QWidget& view) {
    auto& start = button(view, "letsStart");
    // The button is rendered alone onto a transparent image, so only its own drawing has any
    // alpha.
    QImage image(start.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    start.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    StartButtonLook look;
    // Any pixel in columns 0 to 21 with alpha above 40 counts as a ring.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 22; ++x) look.ring = look.ring || qAlpha(image.pixel(x, y)) > 40;
    // The face's opacity is sampled at the horizontal middle, on row 41.
    look.faceAlpha = qAlpha(image.pixel(image.width() / 2, 41));
    return look;
}
// Moves time on by `seconds` in 50 ms steps; whether a ring showed at any of them.
bool ringShowsWithin(TourRig& rig, QWidget& view, double seconds) {
    bool shown = false;
    // For example, 1.35 s gives 27 steps. Each look is taken after a step, so the state before the
    // first step is not checked.
    for (int step = 0; step < std::lround(seconds / 0.05); ++step) {
        rig.loop.advance(0.05);
        shown = startButtonLook(view).ring || shown;
    }
    return shown;
}

void pressReturn(QWidget& widget) {
    // The key goes straight to the widget through sendEvent, whatever has focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

TEST(OnboardingRootView, MovesStartTheRuntimeOnlyBeforeFeaturePagesAndStoreOnlyWithProgress) {
    // Runs once for a tour that stores its progress and once for a replay. In the replay the
    // stored step is seeded to 4 beforehand and must stay 4 through every move.
    for (const bool persists : {true, false}) {
        TourRig rig;
        if (!persists) rig.defaults.seed(onboardingStepKey, PlistValue(4));
        auto& view = rig.open(OnboardingStep::welcome, persists);
        struct Move {
            OnboardingStep target;
            int runtimeStarts;
        };
        // The counts are running totals. Each move onto menubarShape, roundedCorners or fillWindow
        // adds one, and the moves onto permissions, allSet and welcome add none.
        const Move moves[] = {
            {OnboardingStep::permissions, 0},    {OnboardingStep::menubarShape, 1},
            {OnboardingStep::roundedCorners, 2}, {OnboardingStep::allSet, 2},
            {OnboardingStep::fillWindow, 3},     {OnboardingStep::welcome, 3},
        };
        for (const auto& move : moves) {
            view.go(move.target);
            EXPECT_EQ(view.step(), move.target);
            EXPECT_EQ(rig.runtimeStarts, move.runtimeStarts) << int(move.target);
            // When persisting, the stored step is the target's enum value after every move,
            // backward moves included.
            EXPECT_EQ(rig.storedStep(), persists ? static_cast<std::int64_t>(move.target) : 4)
                << "persists " << persists << " at " << int(move.target);
        }
    }
}

TEST(OnboardingRootView, NextAndBackWalkThePageOrderAndStopAtItsEnds) {
    TourRig rig;
    auto& view = rig.open();
    auto* indicator = test::findWidget<tour::TourPageIndicator>(&view);
    ASSERT_NE(indicator, nullptr);
    // Back on the first page leaves the tour where it is.
    view.goBack();
    EXPECT_EQ(view.step(), OnboardingStep::welcome);
    // Starts at index 1 because the view opens on the first page. The indicator counts from one,
    // so index i reads "Page i+1 of N".
    for (std::size_t i = 1; i < onboardingPageOrder.size(); ++i) {
        view.advance();
        EXPECT_EQ(view.step(), onboardingPageOrder[i]);
        EXPECT_EQ(indicator->accessibleName(),
                  QStringLiteral("Page %1 of %2").arg(i + 1).arg(onboardingPageOrder.size()));
    }
    EXPECT_EQ(indicator->accessibleName(), QStringLiteral("Page 9 of 9"));
    EXPECT_EQ(button(view, "next").text(), QStringLiteral("Done"));
    // Next on the last page, labelled Done, leaves the tour on that page.
    view.advance();
    EXPECT_EQ(view.step(), OnboardingStep::allSet) << "the last page stays";
    view.goBack();
    EXPECT_EQ(view.step(), OnboardingStep::fillWindow);
    EXPECT_EQ(rig.storedStep(), 10);
}

TEST(OnboardingRootView, PagesAnimateExceptBetweenFeaturePagesOrWithReducedMotion) {
    struct Case {
        bool reduceMotion;
        OnboardingStep from, to;
        bool animated;
    };
    // A move between two feature pages (menubarShape to roundedCorners) does not slide. A move
    // between permissions and menubarShape slides both ways. With reduced motion no move slides.
    const Case cases[] = {
        {false, OnboardingStep::permissions, OnboardingStep::menubarShape, true},
        {false, OnboardingStep::menubarShape, OnboardingStep::roundedCorners, false},
        {false, OnboardingStep::menubarShape, OnboardingStep::permissions, true},
        {false, OnboardingStep::fillWindow, OnboardingStep::allSet, true},
        {true, OnboardingStep::permissions, OnboardingStep::menubarShape, false},
        {true, OnboardingStep::welcome, OnboardingStep::permissions, false},
    };
    for (const auto& c : cases) {
        TourRig rig;
        auto& view = rig.open(c.from, true, c.reduceMotion);
        ASSERT_EQ(pages(view).size(), 1u);
        // QPointer turns null once the old page is deleted, so it shows whether that page outlives
        // the step change to slide out.
        QPointer<QWidget> before = pages(view).front();
        view.go(c.to);
        const auto now = pages(view);
        EXPECT_EQ(now.size(), c.animated ? 2u : 1u);
        EXPECT_TRUE(std::any_of(now.begin(), now.end(), [&](QWidget* p) { return p != before; }))
            << "each step change makes its page anew";
        EXPECT_EQ(!before.isNull(), c.animated)
            << "the old page slides out, or goes at once: " << int(c.from) << " → " << int(c.to);
        // 0.2 s is past the 0.18 s slide, so by then only the new page is left.
        rig.loop.advance(0.2);
        EXPECT_TRUE(before.isNull()) << "the slide lasts 0.18 s";
        ASSERT_EQ(pages(view).size(), 1u);
        EXPECT_EQ(pages(view).front()->pos(), QPoint(0, 0));
    }
}

TEST(OnboardingRootView, NextWaitsForAnX11SessionAndReturnDoesNothingBefore) {
    TourRig rig;
    // Without the X11 session, Return and a click on Next are both ignored, and the runtime is not
    // started.
    rig.permissions[Capability::x11Session] = false;
    auto& view = rig.open(OnboardingStep::permissions);
    EXPECT_FALSE(view.canContinue());
    EXPECT_FALSE(button(view, "next").isEnabled());
    pressReturn(view);
    button(view, "next").click();
    EXPECT_EQ(view.step(), OnboardingStep::permissions);
    EXPECT_EQ(rig.runtimeStarts, 0);

    // There now; the page's poll sees it within a second and Next enables itself.
    rig.permissions[Capability::x11Session] = true;
    // A second of fake time lets the page's poll run and see the session.
    rig.loop.advance(1.0);
    EXPECT_TRUE(button(view, "next").isEnabled());
    pressReturn(view);
    EXPECT_EQ(view.step(), OnboardingStep::menubarShape);
    EXPECT_EQ(rig.runtimeStarts, 1);
    // Return now acts as Next: the tour reaches menubarShape, starts the runtime once and stores
    // step 5.
    EXPECT_EQ(rig.storedStep(), 5);
}

TEST(OnboardingRootView, DoneAndOpenSettingsCompleteTheTourEvenInAReplay) {
    for (const bool persists : {true, false}) {
        TourRig rig;
        auto& view = rig.open(OnboardingStep::allSet, persists);
        // Done on allSet stores 4 and finishes once, without opening settings.
        view.continueTapped();
        EXPECT_EQ(rig.storedStep(), 4);
        EXPECT_EQ(rig.finishes, 1);
        EXPECT_EQ(rig.settingsOpened, 0);

        // Reseeding 3 shows that opening settings writes 4 itself rather than keeping the earlier
        // value. The finish and settings counts are running totals.
        rig.defaults.seed(onboardingStepKey, PlistValue(3));
        view.finishAndOpenSettings();
        EXPECT_EQ(rig.storedStep(), 4);
        EXPECT_EQ(rig.finishes, 2);
        EXPECT_EQ(rig.settingsOpened, 1);
    }
}

TEST(OnboardingRootView, WelcomeButtonComesInAndPulsesOnlyWhileTheWelcomePageStays) {
    {
        TourRig rig;
        auto& view = rig.open();
        // The face is fully transparent right after opening.
        EXPECT_EQ(startButtonLook(view).faceAlpha, 0) << "the button comes in after 0.85 s";
        // 27 steps through the entrance, with no ring at any of them.
        EXPECT_FALSE(ringShowsWithin(rig, view, 1.35));
        EXPECT_EQ(startButtonLook(view).faceAlpha, 255) << "in by 1.35 s";
        // Three rings from 1.35 s, each 0.9 s; each shows while it grows and fades.
        for (int round = 1; round <= 3; ++round)
            EXPECT_TRUE(ringShowsWithin(rig, view, 0.9)) << "round " << round;
        // Another second, to 5.05 s, with no ring.
        EXPECT_FALSE(ringShowsWithin(rig, view, 1.0)) << "gone at 4.1 s";
        // No pending timers means the entrance and pulse timers have all ended.
        EXPECT_EQ(rig.loop.pendingTimers(), 0u) << "nothing left running on a page at rest";
    }
    {
        TourRig rig;
        auto& view = rig.open();
        // Leaves at 1.0 s, after the face is in (the later check wants 255) but before the pulse's
        // 1.35 s start.
        rig.loop.advance(1.0);
        view.advance();
        EXPECT_FALSE(ringShowsWithin(rig, view, 0.5)) << "left before 1.35 s: no pulse";
        // Going back makes the welcome page anew, yet the button shows at full opacity with no
        // entrance.
        view.goBack();
        EXPECT_EQ(startButtonLook(view).faceAlpha, 255) << "coming back replays no entrance";
        EXPECT_FALSE(ringShowsWithin(rig, view, 5)) << "nor the pulse";
    }
    {
        TourRig rig;
        auto& view = rig.open(OnboardingStep::welcome, true, true);
        EXPECT_EQ(startButtonLook(view).faceAlpha, 255) << "reduced motion: in at once";
        EXPECT_FALSE(ringShowsWithin(rig, view, 5)) << "reduced motion: no pulse ring";
        auto* page = test::findWidget<WelcomePage>(&view);
        ASSERT_NE(page, nullptr);
        // With reduced motion the page paints as the artwork does with every entrance complete.
        EXPECT_TRUE(paintsAt(*page, {1.0, 1.0, 1.0, 1.0}));
    }
}

TEST(OnboardingRootView, PendingWelcomeStepsEndWithTheView) {
    TourRig rig;
    rig.open();
    // At 1.4 s the pulse has begun, so welcome timers are pending when the view is destroyed.
    rig.loop.advance(1.4);
    rig.view.reset();
    // Destroying the view must cancel every timer it started.
    EXPECT_EQ(rig.loop.pendingTimers(), 0u);
    rig.loop.advance(5);  // under the sanitizer, a step left behind would touch the freed view
}

TEST(OnboardingRootView, WelcomeLinesComeInOneAfterAnother) {
    TourRig rig;
    auto& view = rig.open();
    // Entrances started with the page: the logo at once, the lines 0.25 s later and 0.15 s apart.
    std::array<std::unique_ptr<tour::Entrance>, 4> reference;
    // The references start on the same loop with delays of 0, 0.25, 0.4 and 0.55 s, so they track
    // what the page should show.
    for (std::size_t i = 0; i < reference.size(); ++i) {
        reference[i] = std::make_unique<tour::Entrance>(rig.loop);
        reference[i]->show(true, i == 0 ? 0.0 : 0.25 + 0.15 * double(i - 1));
    }
    const auto progress = [&] {
        return std::array<double, 4>{reference[0]->progress(), reference[1]->progress(),
                                     reference[2]->progress(), reference[3]->progress()};
    };
    auto* page = test::findWidget<WelcomePage>(&view);
    ASSERT_NE(page, nullptr);
    rig.loop.advance(0.3);
    const auto early = progress();
    EXPECT_GT(early[0], 0.5);
    EXPECT_GT(early[1], 0.0);
    EXPECT_LT(early[1], 0.5);
    EXPECT_EQ(early[2], 0.0);
    EXPECT_TRUE(paintsAt(*page, early)) << "the logo well in, the first line coming, the others waiting";
    // Painting the first line at 0 must differ from the page, so that line is already visible.
    EXPECT_FALSE(paintsAt(*page, {early[0], 0.0, 0.0, 0.0})) << "the first line shows where it is";
    // At 1.01 s in all, the test expects every entrance, the last of which started at 0.55 s, to
    // be complete.
    rig.loop.advance(0.71);
    EXPECT_TRUE(paintsAt(*page, {1.0, 1.0, 1.0, 1.0}));
}

TEST(OnboardingRootView, PermissionsPageHoldsTheModelWhileItShowsAndItsRowsFollowTheSession) {
    TourRig rig;
    // The compositor is missing, and the sound server's answer is held back until answerPending.
    rig.permissions[Capability::compositor] = false;
    rig.permissions.heldBack = {Capability::soundServer};
    auto& view = rig.open(OnboardingStep::welcome);
    // On the welcome page nothing polls, and the permissions page polls while it shows.
    EXPECT_FALSE(polls(rig));
    view.advance();
    EXPECT_TRUE(polls(rig));
    view.goBack();
    // 0.2 s lets the permissions page finish sliding out. It still exists during the slide, so its
    // poll stops only once it is gone.
    rig.loop.advance(0.2);
    EXPECT_FALSE(polls(rig));

    view.advance();
    auto* page = test::findWidget<PermissionsPage>(&view);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(row(page, QStringLiteral("X11 Session")).state(), TourCard::State::badge);
    EXPECT_EQ(row(page, QStringLiteral("X11 Session")).label(), QStringLiteral("Running"));
    // A held-back answer leaves the row with no state at all.
    EXPECT_EQ(row(page, QStringLiteral("Sound Server")).state(), TourCard::State::none)
        << "no word before the server answers";

    // Missing: what it costs, and a button to the help page; no quitting and reopening anywhere.
    TourCard& compositor = row(page, QStringLiteral("Compositing Manager"));
    ASSERT_NE(compositor.button(), nullptr);
    EXPECT_EQ(compositor.button()->text(), QStringLiteral("Open Help"));
    EXPECT_EQ(compositor.detail().first(), QStringLiteral("Without one the overlay is opaque"));
    compositor.button()->click();
    EXPECT_EQ(rig.permissions.openedHelp, std::vector<Capability>{Capability::compositor});

    // Started in the session: the poll turns it green; the sound server's late answer lands too.
    rig.permissions[Capability::compositor] = true;
    // One poll interval turns the compositor row green, and answerPending then delivers the sound
    // server's answer.
    rig.loop.advance(TourPermissionModel::pollInterval);
    rig.permissions.answerPending();
    EXPECT_EQ(compositor.state(), TourCard::State::badge);
    EXPECT_EQ(compositor.detail().first(), QStringLiteral("Lets the overlay blend into"));
    EXPECT_EQ(row(page, QStringLiteral("Sound Server")).state(), TourCard::State::badge);

    rig.permissions[Capability::mediaPlayer] = false;
    // An activation signal makes the model check again without waiting for the poll, so the media
    // player row changes at once.
    rig.activation.send({});
    EXPECT_EQ(row(page, QStringLiteral("Media Player")).state(), TourCard::State::button);
    EXPECT_TRUE(view.canContinue()) << "only the X11 session holds Next back";

    // A top panel that hides the overlay is named on the compositor's row, which opens its help.
    rig.permissions[Capability::clearPanel] = false;
    // With clearPanel false and lxpanel hiding the overlay, the compositor row names the panel,
    // and its button opens clearPanel's help.
    rig.permissions.hidingPanels = {"lxpanel"};
    rig.loop.advance(TourPermissionModel::pollInterval);
    EXPECT_EQ(compositor.detail(), (QStringList{QStringLiteral("lxpanel paints its own background"),
                                                QStringLiteral("over the overlay: give it a clear one.")}));
    ASSERT_NE(compositor.button(), nullptr);
    compositor.button()->click();
    EXPECT_EQ(rig.permissions.openedHelp.back(), Capability::clearPanel);
    // No top panel at all: the same row says what is needed.
    rig.permissions.hidingPanels = {};
    // With no top panel, the same row gives the other two lines, and its button stays.
    rig.permissions.topPanelMissing = true;
    rig.loop.advance(TourPermissionModel::pollInterval);
    EXPECT_EQ(compositor.detail(), (QStringList{QStringLiteral("No top panel, so no band: Velaro needs"),
                                                QStringLiteral("a top panel with a clear background.")}));
    EXPECT_NE(compositor.button(), nullptr);
    // Both restored, the next poll turns the row back to a badge.
    rig.permissions[Capability::clearPanel] = true;
    rig.permissions.topPanelMissing = false;
    rig.loop.advance(TourPermissionModel::pollInterval);
    EXPECT_EQ(compositor.state(), TourCard::State::badge);
}

}  // namespace
}  // namespace velaro
