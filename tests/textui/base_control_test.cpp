/*
 * Checks the base control's defaults, size limits, hit testing and ownership, and the layout that
 * sizes and places children in a container. Most layout tests build a container with no parent,
 * hang probes in it with MakeProbe, then read sizes through SizesOf and positions through Pos.
 * Layout has two steps: ResizeChildren shares out the free length, then PlaceChildren derives
 * positions from the resulting sizes. A test that changes a container's size, position or a
 * child's visibility reruns the steps it needs by hand. Just the drawing test starts a Screen.
 */
#include "textui/base_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "tests/support/probe_control.h"
#include "tests/support/screen.h"
#include "textui/ctrlutil.h"

namespace {

using namespace textui;
using test::MakeProbe;
using test::Probe;
using Sizes = std::vector<std::pair<int, int>>;

// The same pad goes on both axes and counts on both sides, so the inner length is the size less 2
// * pad.
std::shared_ptr<BaseControl> Container(PackType pack, int w, int h, int pad = 0, int gap = 0) {
    auto c = NewBaseControl();
    c->SetPack(pack);
    c->SetSize(w, h);
    c->SetPaddings(pad, pad);
    c->SetGaps(gap, gap);
    return c;
}

// Sizes come in the order of the child list, which is also the packing order.
Sizes SizesOf(const ControlPtr& parent) {
    Sizes out;
    for (const auto& c : parent->Children()) out.push_back(c->Size());
    return out;
}

TEST(NewBaseControlTest, StartsWithTheDefaultsAndAFreshIdentity) {
    auto a = NewBaseControl();
    auto b = NewBaseControl();
    // Ids are handed out one after another, so this holds only while no other control is created
    // between a and b.
    EXPECT_EQ(b->RefID(), a->RefID() + 1);
    EXPECT_TRUE(a->Active());
    EXPECT_TRUE(a->Enabled());
    EXPECT_TRUE(a->Visible());
    EXPECT_TRUE(a->TabStop());
    EXPECT_FALSE(a->Modal());
    EXPECT_FALSE(a->Clipped());
    EXPECT_EQ(a->Pack(), PackHorizontal);
    EXPECT_EQ(a->Align(), AlignLeft);
    EXPECT_EQ(a->Size(), std::make_pair(0, 0));
    EXPECT_EQ(a->Scale(), 0);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_TRUE(a->Children().empty());
}

TEST(BaseControlTest, SizeNeverGoesBelowTheConstraints) {
    auto c = NewBaseControl();
    c->SetConstraints(5, 3);
    EXPECT_EQ(c->Size(), std::make_pair(5, 3));  // raised by the new minimum
    c->SetSize(0, 0);
    EXPECT_EQ(c->Size(), std::make_pair(5, 3));
    c->SetSize(9, 4);
    c->SetConstraints(7, 6);
    // Each axis is raised on its own: width 9 already exceeds 7 and stays, height 4 goes up to 6.
    EXPECT_EQ(c->Size(), std::make_pair(9, 6));
}

TEST(BaseControlTest, SetActiveReportsTheNewStateToItsHandler) {
    auto c = NewBaseControl();
    std::vector<bool> seen;
    c->OnActive([&](bool on) { seen.push_back(on); });
    c->SetActive(false);
    c->SetActive(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(c->Active());
}

TEST(BaseControlTest, HitTestOfAPlainControl) {
    auto c = NewBaseControl();
    c->SetPos(2, 3);
    c->SetSize(5, 4);  // columns 2..6, rows 3..6
    static const struct {
        int x, y;
        HitResult want;
    } cases[] = {
        {3, 4, HitInside},  {5, 5, HitInside},  {2, 3, HitBorder},  {6, 6, HitBorder},
        {2, 5, HitBorder},  {4, 6, HitBorder},  {6, 4, HitBorder},  {1, 4, HitOutside},
        {7, 4, HitOutside}, {4, 2, HitOutside}, {4, 7, HitOutside},
    };
    for (const auto& t : cases) EXPECT_EQ(c->HitTest(t.x, t.y), t.want) << t.x << "," << t.y;
}

// Children with the given minimal widths (or heights) and scales in a container whose inner
// length leaves `room` for them; the sizes they get.
struct ShareCase {
    const char* what;
    PackType pack;
    // Minimum along the packing direction first, then scale.
    std::vector<std::pair<int, int>> minAndScale;
    int inner;  // inner length along the packing direction
    std::vector<int> want;
};

// Shares are rounded down and the last scaled child gets what is left. With 16 inside and minimums
// of 6, 10 are free: 3, 3 and then 4, giving 5, 5 and 6. Scales 2 and 1 over 7 give 4 and 3.
TEST(LayoutTest, FreeSpaceIsSharedByScaleAndTheLastScaledChildTakesTheRest) {
    static const ShareCase cases[] = {
        {"10 free over three scales of 1", PackHorizontal, {{2, 1}, {2, 1}, {2, 1}}, 16, {5, 5, 6}},
        {"scale 0 keeps the minimum", PackHorizontal, {{3, 0}, {2, 1}, {4, 0}}, 20, {3, 13, 4}},
        {"all scales 0 hand nothing out", PackVertical, {{3, 0}, {2, 0}}, 20, {3, 2}},
        {"scales 2 and 1 share 7", PackVertical, {{1, 2}, {1, 1}}, 9, {5, 4}},
        {"the last scaled child is not the last child",
         PackHorizontal,
         {{1, 1}, {1, 1}, {1, 0}},
         8,
         {3, 4, 1}},
    };
    for (const auto& t : cases) {
        const bool vertical = t.pack == PackVertical;
        // The 2 added makes up for the padding of 1 at each end; the cross length of 4 leaves 2
        // inside in the same way.
        auto box = Container(t.pack, vertical ? 4 : t.inner + 2, vertical ? t.inner + 2 : 4, 1);
        for (auto [m, s] : t.minAndScale) MakeProbe(box, vertical ? 1 : m, vertical ? m : 1, s);
        std::vector<int> got;
        for (auto [w, h] : SizesOf(box)) got.push_back(vertical ? h : w);
        EXPECT_EQ(got, t.want) << t.what;
        // Across the packing direction each child takes the whole inner length.
        for (auto [w, h] : SizesOf(box)) EXPECT_EQ(vertical ? w : h, 2) << t.what;
    }
}

TEST(LayoutTest, NegativeFreeSpaceCutsChildrenDownToTheirMinimum) {
    // Two children that need 6 cells each inside 7: -5 over scales 1 and 1 asks for -2 and -3;
    // both stay at their constraint minimum and overflow the container.
    auto box = Container(PackHorizontal, 20, 1);
    auto a = MakeProbe(box, 6, 1, 1);
    auto b = MakeProbe(box, 6, 1, 1);
    // SetSize never goes below the constraints, so the box's own minimum is cleared before it is
    // squeezed to 7.
    box->SetConstraints(0, 0);
    box->SetSize(7, 1);
    box->ResizeChildren();
    box->PlaceChildren();
    EXPECT_EQ(SizesOf(box), (Sizes{{6, 1}, {6, 1}}));
    // The first child kept its 6 cells, so the second starts at 6 and runs to column 11, past the
    // container's 7.
    EXPECT_EQ(b->Pos(), std::make_pair(6, 0));

    // Without constraints a child shows the cut it was given: a container child needs its
    // own child's width, but its minimum is lower.
    auto row = Container(PackHorizontal, 20, 1);
    auto inner1 = Container(PackHorizontal, 0, 0);
    auto inner2 = Container(PackHorizontal, 0, 0);
    for (auto& in : {inner1, inner2}) {
        in->SetScale(1);
        // The parent link and the child list are set separately: SetParent does not add the child,
        // or AddChild would die on a double add.
        in->SetParent(row);
        row->AddChild(in);
        MakeProbe(in, 6, 1);
        // Has to follow MakeProbe, since adding the probe raises this container's minimum to 6 and
        // no cut would show.
        in->SetConstraints(0, 0);
    }
    row->SetConstraints(0, 0);
    row->SetSize(7, 1);
    row->ResizeChildren();
    // Each needs 6 for its probe: 6 - 2 = 4, and the last takes the remaining -3, so 6 - 3 = 3.
    EXPECT_EQ(SizesOf(row), (Sizes{{4, 1}, {3, 1}}));
}

TEST(LayoutTest, InvisibleChildrenTakeNoSpaceAndNoGapButAreStillDrawn) {
    test::Screen s(20, 5);
    auto box = Container(PackHorizontal, 14, 3, 1, 2);
    auto a = MakeProbe(box, 2, 1, 1, U'a');
    auto hiddenOne = MakeProbe(box, 3, 1, 1, U'h');
    auto c = MakeProbe(box, 2, 1, 1, U'c');
    hiddenOne->SetVisible(false);
    box->ResizeChildren();
    box->PlaceChildren();
    // 12 inner - 2 gap (one gap for two visible children) - 4 minimal = 6 free, 3 each.
    EXPECT_EQ(a->Size(), std::make_pair(5, 1));
    EXPECT_EQ(c->Size(), std::make_pair(5, 1));
    // Padding 1, the first child's 5 and one gap of 2 put it at column 8; the hidden child between
    // them adds nothing.
    EXPECT_EQ(c->Pos(), std::make_pair(8, 1));
    // Width is 2 + 2 for the visible children, 2 for the gap and 2 for padding.
    EXPECT_EQ(box->MinimalSize(), std::make_pair(8, 3));

    BeginUpdate();
    box->DrawChildren();
    EndUpdate();
    // Rows are read from the flushed screen, and no RefreshScreen runs here to flush the drawing.
    TerminalBackend()->Flush();
    EXPECT_EQ(s.Row(1), " aaaaa  ccccc       ");
    EXPECT_EQ(hiddenOne->draws, 1);  // asked, and it decided itself not to show
}

TEST(LayoutTest, PlaceChildrenStartsAtThePaddingAndAdvancesByGaps) {
    auto col = Container(PackVertical, 10, 12, 1, 1);
    auto a = MakeProbe(col, 3, 2);
    auto b = MakeProbe(col, 3, 4);
    auto [ax, ay] = a->Pos();
    auto [bx, by] = b->Pos();
    EXPECT_EQ(std::make_pair(ax, ay), std::make_pair(1, 1));
    EXPECT_EQ(std::make_pair(bx, by), std::make_pair(1, 4));
    col->SetPos(10, 20);
    col->PlaceChildren();
    // Positions are absolute, so a moved container must place its children again: 20 + padding 1 +
    // height 2 + gap 1 = 24.
    EXPECT_EQ(b->Pos(), std::make_pair(11, 24));
}

TEST(LayoutTest, AddingAChildGrowsEveryContainerUpToTheTop) {
    auto top = Container(PackVertical, 10, 4, 1);
    auto mid = Container(PackHorizontal, 4, 2);
    mid->SetParent(top);
    top->AddChild(mid);
    MakeProbe(mid, 20, 3);
    EXPECT_EQ(mid->Size(), std::make_pair(20, 3));
    EXPECT_EQ(mid->Constraints(), std::make_pair(20, 3));
    // The growth climbs through the parent link: 20 x 3 plus padding of 1 on each side.
    EXPECT_EQ(top->Size(), std::make_pair(22, 5));
    EXPECT_EQ(top->Constraints(), std::make_pair(22, 5));  // the grown size is the new minimum
}

TEST(LayoutTest, AClippingChildDoesNotEnlargeItsContainer) {
    auto box = Container(PackHorizontal, 0, 0, 1);
    auto area = Container(PackHorizontal, 0, 0);
    area->SetClipped(true);
    area->SetConstraints(30, 10);
    area->SetParent(box);
    box->AddChild(area);
    // Just the padding counts, 1 + 1 on each axis; the area's 30 x 10 minimum is left out.
    EXPECT_EQ(box->MinimalSize(), std::make_pair(2, 2));
}

TEST(LayoutDeathTest, AddingTheSameChildTwiceIsAProgrammingError) {
    // This style runs the dying statement in a freshly started test process, which keeps it
    // reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto box = Container(PackHorizontal, 10, 3);
    auto p = MakeProbe(box, 1, 1);
    // MakeProbe has already added the probe, so this is the second add.
    EXPECT_DEATH(box->AddChild(p), "Double adding a child");
}

TEST(BaseControlDeathTest, TheBaseDrawIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto c = NewBaseControl();
    EXPECT_DEATH(c->Draw(), "BaseControl Draw Called");
}

TEST(BaseControlTest, AParentDoesNotKeepItsChildAlive) {
    auto box = Container(PackHorizontal, 10, 3);
    std::weak_ptr<Control> weakBox = box;
    auto child = MakeProbe(box, 1, 1);
    EXPECT_EQ(child->Parent(), box);
    // Drops the one strong reference to the container; the test's own pointer keeps the child
    // alive to be asked for its parent.
    box.reset();
    EXPECT_TRUE(weakBox.expired());  // no cycle through the parent link
    EXPECT_EQ(child->Parent(), nullptr);
}

}  // namespace
