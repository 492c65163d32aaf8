// The popover's content: which parts the column holds, the cards of what is missing and their buttons, the
// height that follows the column up to its cap, the eye button writing at once and the overlay switch one
// turn later.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include "support/RowSearch.h"
#include "ui/settings/kit/StyleOpacityControls.h"
#include "ui/settings/kit/StylePicker.h"
#include "ui/tray/LivePreviewHeader.h"
#include "ui/tray/StatusPopoverTestRig.h"

namespace velaro {
namespace {

// The tests set the rig's fake permissions before makePopover() so that the first showing sees
// them, then drive the rig's loop. The helpers find parts by widget type or by visible text.
class StatusPopoverTest : public ::testing::Test {
protected:
    // Shows the popover again, as opening it from the tray does.
    void reshow(StatusPopover& view) {
        // Hiding and showing again repeats the checks made on each showing. Running the loop until
        // idle lets their answers land before the test asserts.
        view.hide();
        view.show();
        rig.loop.runUntilIdle();
    }
    // Returns the first push button under the card; the tests use it as the card's action button.
    QPushButton* cardButton(QWidget* card) { return card->findChild<QPushButton*>(); }

    // The popover's parts as the user sees them.
    static QWidget* column(const StatusPopover& view) { return statusRow(view)->parentWidget(); }
    static LivePreviewHeader::StatusRow* statusRow(const StatusPopover& view) {
        return test::findWidget<LivePreviewHeader::StatusRow>(&view);
    }
    // The column's direct parts from top to bottom, hidden ones left out.
    static std::vector<QWidget*> visibleColumn(const StatusPopover& view) {
        std::vector<QWidget*> parts;
        QLayout* layout = column(view)->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* w = layout->itemAt(i)->widget(); w && !w->isHidden()) parts.push_back(w);
        return parts;
    }
    // A card of something missing, by its heading.
    static QWidget* card(const StatusPopover& view, const char* heading) {
        // Matches a label whose text equals the heading exactly and returns that label's parent as
        // the card. Returns nullptr when no label has that text, which is how the tests detect a
        // changed heading.
        for (QLabel* label : column(view)->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(heading)) return label->parentWidget();
        return nullptr;
    }
    static QWidget* sessionCard(const StatusPopover& view) { return card(view, "X11 Session Required"); }
    static QWidget* compositorCard(const StatusPopover& view) { return card(view, "No Compositing Manager"); }
    static QWidget* soundCard(const StatusPopover& view) { return card(view, "No Sound Server"); }
    // The eye button: the bottom row's button that is neither "Settings…" nor "Quit".
    static QPushButton* masterButton(const StatusPopover& view) {
        // Looks among the children of the "Settings…" button's parent and returns the first push
        // button that is neither of the two named ones.
        QAbstractButton* settings = test::findButton(&view, QStringLiteral("Settings…"));
        QAbstractButton* quit = test::findButton(&view, QStringLiteral("Quit"));
        for (QPushButton* button : settings->parentWidget()->findChildren<QPushButton*>())
            if (button != settings && button != quit) return button;
        return nullptr;
    }
    static QCheckBox* overlaySwitch(const StatusPopover& view) { return test::findWidget<QCheckBox>(&view); }
    static StyleOpacityControls* styleControls(const StatusPopover& view) {
        return test::findWidget<StyleOpacityControls>(&view);
    }

    test::PopoverRig rig;
};

TEST_F(StatusPopoverTest, WithEverythingRunningTheColumnHasNoCardsAndNoGap) {
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    const auto parts = visibleColumn(*view);
    // With no card visible, the column holds only these five parts, in this order.
    ASSERT_EQ(parts.size(), 5u) << "header, status row, preview, style group, bottom row";
    EXPECT_EQ(parts[1], static_cast<QWidget*>(statusRow(*view)));
    EXPECT_EQ(parts[2], static_cast<QWidget*>(test::findWidget<LivePreviewHeader::Preview>(view.get())));
    EXPECT_TRUE(sessionCard(*view)->isHidden());
    EXPECT_TRUE(compositorCard(*view)->isHidden());
    EXPECT_TRUE(soundCard(*view)->isHidden());
}

TEST_F(StatusPopoverTest, TheSessionCardStaysAfterOpeningTheHelpUntilAShowingFindsTheSession) {
    // Set before the popover exists, so the first showing's check finds no session.
    rig.permissions[Capability::x11Session] = false;
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    ASSERT_FALSE(sessionCard(*view)->isHidden());
    EXPECT_EQ(visibleColumn(*view)[2], sessionCard(*view)) << "the card sits under the status row";

    ASSERT_EQ(cardButton(sessionCard(*view))->text(), QStringLiteral("Open Help"));
    cardButton(sessionCard(*view))->click();
    EXPECT_EQ(rig.permissions.openedHelp, std::vector<Capability>{Capability::x11Session});
    // The session comes back and the loop drains, yet the card stays. A capability is only checked
    // again on the next showing.
    rig.permissions[Capability::x11Session] = true;
    rig.loop.runUntilIdle();
    EXPECT_FALSE(sessionCard(*view)->isHidden()) << "opening the help changes nothing";

    reshow(*view);
    EXPECT_TRUE(sessionCard(*view)->isHidden());
}

TEST_F(StatusPopoverTest, ACardComesOnlyOnceTheDesktopSaysNoAndNoneStandsForAPlayer) {
    // The sound server answers on a later turn; no player running is no card at all.
    rig.permissions.heldBack = {Capability::soundServer};
    rig.permissions[Capability::soundServer] = false;
    rig.permissions[Capability::mediaPlayer] = false;
    rig.permissions[Capability::compositor] = false;
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    EXPECT_FALSE(compositorCard(*view)->isHidden());
    // Until the check has answered, a missing capability gets no card.
    EXPECT_TRUE(soundCard(*view)->isHidden()) << "not before the answer";
    rig.permissions.answerPending();
    EXPECT_FALSE(soundCard(*view)->isHidden());
    // The five base parts plus the compositor and sound-server cards make seven.
    EXPECT_EQ(visibleColumn(*view).size(), 7u) << "two cards, the media player has none";

    // A compositor started since: the next showing asks again and its card goes.
    rig.permissions[Capability::compositor] = true;
    reshow(*view);
    EXPECT_TRUE(compositorCard(*view)->isHidden());
    // One check on the first showing and one on the reshow gives two.
    EXPECT_EQ(rig.permissions.checks(Capability::soundServer), 2) << "asked again only after it answered";
}

// A top panel that paints its own background hides the overlay under it: its card names the panels, each
// once, follows another such panel coming, goes once they are clear, and opens the help page's section.
TEST_F(StatusPopoverTest, APanelThatHidesTheOverlayIsNamedOnItsCard) {
    // The detail text is built from the panel names: one name takes singular wording, and two are
    // joined with "and" in plural wording.
    rig.permissions[Capability::clearPanel] = false;
    rig.permissions.hidingPanels = {"lxpanel"};
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    QWidget* panelCard = card(*view, "Top Panel Hides the Overlay");
    ASSERT_FALSE(panelCard->isHidden());
    const auto detail = [&] { return panelCard->findChild<QLabel*>(QStringLiteral("detail"))->text(); };
    EXPECT_EQ(detail(), QStringLiteral("lxpanel paints its own background over the overlay: give it a clear one"));
    cardButton(panelCard)->click();
    EXPECT_EQ(rig.permissions.openedHelp, std::vector<Capability>{Capability::clearPanel});

    rig.permissions.hidingPanels = {"lxpanel", "tint2"};
    reshow(*view);
    EXPECT_EQ(detail(), QStringLiteral("lxpanel and tint2 paint their own backgrounds over the overlay: give "
                                       "them clear ones"));
    // With the panel clear and no names reported, the card hides but remains the same widget.
    rig.permissions[Capability::clearPanel] = true;
    rig.permissions.hidingPanels = {};
    reshow(*view);
    EXPECT_TRUE(panelCard->isHidden());
}

// One cause, one card: without a compositor every panel paints itself opaque, so a panel's background is no
// card of its own; a missing top panel is, compositor or not, and its card says so in its own words.
TEST_F(StatusPopoverTest, WithoutACompositorItsCardAloneShowsAndAMissingTopPanelHasItsOwn) {
    rig.permissions[Capability::compositor] = false;
    rig.permissions[Capability::clearPanel] = false;
    rig.permissions.hidingPanels = {"tint2"};
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    QWidget* panelCard = card(*view, "Top Panel Hides the Overlay");
    ASSERT_NE(panelCard, nullptr);
    EXPECT_FALSE(compositorCard(*view)->isHidden());
    // Six parts is the five base parts plus the compositor card alone.
    EXPECT_TRUE(panelCard->isHidden()) << "the compositor is what is missing";
    EXPECT_EQ(visibleColumn(*view).size(), 6u) << "one card";

    rig.permissions.hidingPanels = {};
    rig.permissions.topPanelMissing = true;
    reshow(*view);
    // The same card widget is re-headed, so the old heading finds nothing and the new heading
    // finds the same pointer.
    EXPECT_EQ(card(*view, "Top Panel Hides the Overlay"), nullptr);
    ASSERT_EQ(card(*view, "No Top Panel"), panelCard) << "the panel's card says there is none";
    EXPECT_FALSE(panelCard->isHidden());
    EXPECT_EQ(panelCard->findChild<QLabel*>(QStringLiteral("detail"))->text(),
              QStringLiteral("No top panel, so no band: Velaro needs a top panel with a clear background"));
    EXPECT_FALSE(compositorCard(*view)->isHidden());
    cardButton(panelCard)->click();
    EXPECT_EQ(rig.permissions.openedHelp, std::vector<Capability>{Capability::clearPanel});

    // A compositor and a top panel came: no card is left.
    rig.permissions[Capability::compositor] = true;
    rig.permissions[Capability::clearPanel] = true;
    rig.permissions.topPanelMissing = false;
    reshow(*view);
    EXPECT_TRUE(panelCard->isHidden());
    EXPECT_TRUE(compositorCard(*view)->isHidden());
    // Once a top panel exists, the card goes back to its first heading while staying hidden.
    EXPECT_EQ(card(*view, "Top Panel Hides the Overlay"), panelCard);
}

TEST_F(StatusPopoverTest, AHelpPageThatCannotOpenLeavesTheCardAndReportsNothing) {
    rig.permissions[Capability::compositor] = false;
    rig.permissions.helpOpens = false;
    auto view = rig.makePopover();
    view->show();
    // The click is not followed by a loop run. The failed help request is still recorded, and the
    // card stays.
    cardButton(compositorCard(*view))->click();
    EXPECT_FALSE(compositorCard(*view)->isHidden());
    EXPECT_EQ(rig.permissions.openedHelp, std::vector<Capability>{Capability::compositor});
}

TEST_F(StatusPopoverTest, ThePopoverIsAsTallAsTheColumnUpToTheCapAndThenScrolls) {
    auto view = rig.makePopover();
    // The column and the edge around it.
    constexpr int edges = 2 * StatusPopover::frameWidth;
    // The height before any loop run is 700 plus the frame on both sides.
    EXPECT_EQ(view->height(), 700 + edges) << "the first height stands until the measurement lands";
    rig.loop.runUntilIdle();
    const int measured = view->height();
    EXPECT_NE(measured, 700 + edges);
    EXPECT_EQ(view->width(), StatusPopover::popoverWidth);

    // A reported column height is applied on the next turn. 1200 plus the frames is above the cap,
    // so the popover stops at 760 in total.
    view->columnHeightChanged(1200);
    EXPECT_EQ(view->height(), measured) << "no change before the next turn";
    rig.loop.runUntilIdle();
    EXPECT_EQ(view->height(), 760) << "capped";

    view->columnHeightChanged(420);
    rig.loop.runUntilIdle();
    // 420 is under the cap, so the popover is the column plus its frames.
    EXPECT_EQ(view->height(), 420 + edges);

    // Reporting the same height again posts nothing.
    view->columnHeightChanged(420);
    EXPECT_EQ(rig.loop.pendingPosts(), 0u) << "an unchanged height queues nothing, so measuring never loops";
}

TEST_F(StatusPopoverTest, ThePopoverKeepsWithinTheRoomBelowThePanel) {
    // A 1080-pixel screen at scale 2 leaves 540 points, less the panel: under the cap.
    auto view = rig.makePopover();
    // A 1200-point column first gives the 760 cap.
    view->columnHeightChanged(1200);
    rig.loop.runUntilIdle();
    ASSERT_EQ(view->height(), 760);
    // A smaller available height lowers the limit to 512 immediately, without waiting for a loop
    // turn.
    view->setAvailableHeight(512);
    EXPECT_EQ(view->height(), 512) << "at once, before the popover is placed";
    view->columnHeightChanged(420);
    rig.loop.runUntilIdle();
    EXPECT_EQ(view->height(), 420 + 2 * StatusPopover::frameWidth) << "a short column stays short";
    // 1400 is more than the cap, so the cap still bounds the popover at 760.
    view->setAvailableHeight(1400);
    view->columnHeightChanged(1200);
    rig.loop.runUntilIdle();
    EXPECT_EQ(view->height(), 760) << "a tall screen gives no more than the cap";
    // An available height of 0 is treated as unknown and leaves the 760 cap in place.
    view->setAvailableHeight(0);
    EXPECT_EQ(view->height(), 760) << "no screen to measure leaves the cap";
}

TEST_F(StatusPopoverTest, ATallColumnScrollsInsideTheCappedPopover) {
    // Two missing capabilities add two cards, making the column taller.
    rig.permissions[Capability::x11Session] = false;
    rig.permissions[Capability::compositor] = false;
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    view->columnHeightChanged(2000);
    rig.loop.runUntilIdle();
    ASSERT_EQ(view->height(), 760);
    auto* scroll = test::findWidget<QScrollArea>(view.get());
    // Forcing the content to 2000 points inside a 760-point popover must give the scroll bar a
    // range. processEvents lets the scroll area recompute that range.
    scroll->widget()->setMinimumHeight(2000);
    scroll->widget()->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(StatusPopoverTest, TheEyeButtonFlipsAndPersistsTheMasterSwitchAtOnce) {
    auto view = rig.makePopover();
    rig.loop.runUntilIdle();
    ASSERT_TRUE(rig.settings->masterEnabled());
    // The click writes both the settings and the stored defaults synchronously. The button's name,
    // tooltip and colour change only after the loop turns.
    masterButton(*view)->click();
    EXPECT_FALSE(rig.settings->masterEnabled());
    EXPECT_EQ(rig.defaults.boolValue("masterEnabled"), false) << "written before the loop turns";
    rig.loop.runUntilIdle();
    EXPECT_EQ(masterButton(*view)->accessibleName(), QStringLiteral("Enable"));
    EXPECT_TRUE(masterButton(*view)->toolTip().startsWith(QStringLiteral("Enable Velaro")))
        << "a symbol alone says nothing to the pointer: " << masterButton(*view)->toolTip().toStdString();
    // When the master switch is off, the button text takes this fixed grey.
    EXPECT_EQ(masterButton(*view)->palette().color(QPalette::ButtonText), QColor(142, 142, 147));

    masterButton(*view)->click();
    EXPECT_TRUE(rig.settings->masterEnabled());
    EXPECT_EQ(rig.defaults.boolValue("masterEnabled"), true);
    rig.loop.runUntilIdle();
    EXPECT_TRUE(masterButton(*view)->toolTip().startsWith(QStringLiteral("Disable Velaro")));
}

TEST_F(StatusPopoverTest, AnEdgeKeepsThePopoverApartFromAWindowOfItsColourBehindIt) {
    auto view = rig.makePopover();
    rig.loop.runUntilIdle();
    const QColor edge = view->palette().color(QPalette::Mid);
    const QColor ground = view->palette().color(QPalette::Window);
    ASSERT_NE(edge, ground);
    for (const qreal scale : {1.0, 2.0}) {
        // Renders at scale 1 and scale 2 onto an image filled with the window colour. The frame is
        // frame = frameWidth × scale device pixels wide.
        QImage shot((QSizeF(view->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(scale);
        shot.fill(ground);  // a window of the popover's own colour behind it
        view->render(&shot);
        const int w = shot.width(), h = shot.height();
        const int frame = int(StatusPopover::frameWidth * scale);
        // Each edge midpoint and the frame's inner corner must have the Mid colour. The first
        // pixel inside the frame must not, so the frame is exactly frameWidth points wide at both
        // scales.
        for (const QPoint p : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1),
                               QPoint(frame - 1, frame - 1)})
            EXPECT_EQ(shot.pixelColor(p).rgb(), edge.rgb()) << p.x() << "," << p.y() << " at scale " << scale;
        EXPECT_NE(shot.pixelColor(frame, h / 2).rgb(), edge.rgb()) << "one point wide, at scale " << scale;
    }
}

TEST_F(StatusPopoverTest, TheOverlaySwitchWritesOnTheNextTurnAndTheStyleControlsSlideAway) {
    auto view = rig.makePopover();
    view->show();
    rig.loop.runUntilIdle();
    auto* controls = styleControls(*view);
    ASSERT_TRUE(overlaySwitch(*view)->isChecked());
    ASSERT_FALSE(controls->isHidden());
    const int fullHeight = controls->sizeHint().height();

    // The click changes the switch, but the write is posted to a later turn.
    overlaySwitch(*view)->click();
    EXPECT_TRUE(rig.settings->overlayEnabled()) << "the click does not write in its own turn";
    // Before the loop runs, the defaults hold either no value or true, but not false.
    EXPECT_NE(rig.defaults.boolValue("overlayEnabled"), std::optional<bool>(false));
    rig.loop.runUntilIdle();
    EXPECT_FALSE(rig.settings->overlayEnabled());
    EXPECT_EQ(rig.defaults.boolValue("overlayEnabled"), false);

    // The loop clock moves by seconds. At 0.1 s the controls are partly collapsed, with a height
    // limit between 0 and full, and by 0.25 s they are hidden.
    rig.loop.advance(0.1);
    EXPECT_FALSE(controls->isHidden()) << "half way through the slide";
    EXPECT_LT(controls->maximumHeight(), fullHeight);
    EXPECT_GT(controls->maximumHeight(), 0);
    rig.loop.advance(0.15);
    EXPECT_TRUE(controls->isHidden());

    // Changing the setting directly, not through the switch, updates the switch on the next turn.
    // The reveal slide then finishes within 0.25 s.
    rig.settings->overlayEnabled = true;  // from elsewhere: the switch follows
    rig.loop.runUntilIdle();
    EXPECT_TRUE(overlaySwitch(*view)->isChecked());
    rig.loop.advance(0.05);
    EXPECT_FALSE(controls->isHidden());
    EXPECT_LT(controls->maximumHeight(), fullHeight);
    rig.loop.advance(0.2);
    EXPECT_EQ(controls->maximumHeight(), QWIDGETSIZE_MAX) << "fully shown, free to grow again";
}

TEST_F(StatusPopoverTest, TheStyleChipsAndOpacitySliderWriteOnTheNextTurn) {
    auto view = rig.makePopover();
    rig.loop.runUntilIdle();
    auto* controls = styleControls(*view);
    auto* picker = test::findWidget<StylePicker>(controls);
    auto* opacity = test::findWidget<ResettableSlider>(controls);
    // Clicking a chip posts the style write. After the loop turns, only the gradient chip is
    // checked and its description label appears.
    picker->button(MenuBarStyle::gradient)->click();
    EXPECT_NE(rig.settings->style(), MenuBarStyle::gradient);
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.settings->style(), MenuBarStyle::gradient);
    EXPECT_TRUE(picker->button(MenuBarStyle::gradient)->isChecked());
    EXPECT_FALSE(picker->button(MenuBarStyle::solid)->isChecked());
    EXPECT_NE(
        test::labelReading(
            picker, QStringLiteral("Vertical fade — opaque at the bottom edge, lighter toward the top.")),
        nullptr);

    // positionOf(29) turns the percentage into a slider position, and the stored opacity becomes
    // 0.29.
    opacity->setValue(opacity->positionOf(29));
    rig.loop.runUntilIdle();
    EXPECT_DOUBLE_EQ(rig.settings->overlayOpacity(), 0.29);
    // 0.29 × 100 is a hair under 29 in binary: the text still shows what the slider was set to.
    EXPECT_NE(test::labelReading(controls, QStringLiteral("29%")), nullptr);
}

TEST_F(StatusPopoverTest, SettingsAndQuitRunTheirHandlers) {
    auto view = rig.makePopover();
    // Without any loop run, each handler is called synchronously, once per click.
    test::buttonLabelled(view.get(), QStringLiteral("Settings…"))->click();
    test::buttonLabelled(view.get(), QStringLiteral("Quit"))->click();
    EXPECT_EQ(rig.settingsOpened, 1);
    EXPECT_EQ(rig.quits, 1);
}

}  // namespace
}  // namespace velaro
