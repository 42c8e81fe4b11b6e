/*
 * Computes the main window's control rectangles in twips. designLayout places every control from
 * the design sizes, and layoutMainWindow re-places them for a new W by H client area, starting
 * from the current layout. Controls inside a pane start at the pane's corner: the list and welcome
 * image in the right pane, and the avatar, search box, tree, buttons and name box in the left one.
 * operator== compares seventeen rectangles field by field.
 */
#include "mainlayout.h"

bool MainLayout::operator==(const MainLayout &o) const {
    return coolBar == o.coolBar && picture2 == o.picture2 && toolbar1 == o.toolbar1 &&
           picture1 == o.picture1 && picture3 == o.picture3 && picture5 == o.picture5 &&
           lv == o.lv && image2 == o.image2 && image3 == o.image3 && text2 == o.text2 &&
           command2 == o.command2 && tv == o.tv && command3 == o.command3 &&
           command4 == o.command4 && command1 == o.command1 && text1 == o.text1 &&
           statusBar == o.statusBar;
}

namespace {
// A control refuses a negative size and keeps the one it has.
void setWidth(TwipRect &r, float w) {
    // A negative width is ignored: when the window is narrower than the left pane plus the
    // divider, the right pane keeps its previous width.
    if (w >= 0)
        r.width = w;
}
void setHeight(TwipRect &r, float h) {
    if (h >= 0)
        r.height = h;
}
} // namespace

MainLayout designLayout(const DesignSizes &s) {
    MainLayout l;
    const float W = s.clientWidth;
    const float H = s.clientHeight;
    const float CB = s.coolBarHeight;
    const float SB = s.statusBarHeight;
    // A client height of 6000 with a 600 cool bar and a 300 status bar leaves 5100 for the panes.
    const float paneHeight = H - CB - SB;
    l.coolBar = {0, 0, W, CB};
    l.picture2 = {0, 0, W, CB};
    l.toolbar1 = {0, 0, W, CB};
    l.picture1 = {0, CB, s.leftPaneWidth, paneHeight};
    l.picture5 = {s.leftPaneWidth, CB, s.dividerWidth, paneHeight};
    l.picture3 = {s.leftPaneWidth + s.dividerWidth, CB, W - s.leftPaneWidth - s.dividerWidth,
                  paneHeight};
    l.lv = {0, 0, l.picture3.width, paneHeight};
    l.image2 = l.lv;
    l.image3 = {0, 0, s.leftPaneWidth, s.avatarHeight};
    const float searchWidth = s.leftPaneWidth - s.searchNarrower;
    l.text2 = {0, s.avatarHeight, searchWidth, s.searchHeight};
    // The search button ends at the pane's right edge.
    l.command2 = {searchWidth - s.searchOverlap, s.avatarHeight, s.searchNarrower + s.searchOverlap,
                  s.searchHeight};
    const float treeTop = s.avatarHeight + s.searchHeight;
    // The tree takes whatever height the pane has left after the avatar, search row, button row
    // and name box.
    const float treeHeight = paneHeight - s.buttonHeight - s.nameHeight - treeTop;
    l.tv = {0, treeTop, s.leftPaneWidth, treeHeight};
    const float rowTop = treeTop + treeHeight;
    l.command3 = {0, rowTop, s.buttonWidth, s.buttonHeight};
    l.command4 = {s.buttonWidth, rowTop, s.buttonWidth, s.buttonHeight};
    l.command1 = {2 * s.buttonWidth, rowTop, s.buttonWidth, s.buttonHeight};
    l.text1 = {0, rowTop + s.buttonHeight, s.leftPaneWidth, s.nameHeight};
    l.statusBar = {0, H - SB, W, SB};
    return l;
}

MainLayout layoutMainWindow(float W, float H, const MainLayout &current, const DesignSizes &s) {
    // Starting from current keeps the values the rules never set, such as toolbar1's left and
    // width.
    MainLayout l = current;
    // Heights the rules read but never set come from the controls as they are.
    l.coolBar.height = s.coolBarHeight;
    l.statusBar.height = s.statusBarHeight;
    l.picture1.width = s.leftPaneWidth;
    l.picture5.width = s.dividerWidth;
    l.image3.height = s.avatarHeight;
    l.text2.height = s.searchHeight;
    l.text1.height = s.nameHeight;
    l.command3.height = s.buttonHeight;
    l.command4.height = s.buttonHeight;
    l.command1.height = s.buttonHeight;
    l.command2.height = s.searchHeight;

    const float CB = l.coolBar.height;
    const float SB = l.statusBar.height;

    // The status bar docks itself at the bottom.
    l.statusBar.left = 0;
    l.statusBar.top = H - SB;
    // The status bar is placed first because the panes below read its height, SB.
    setWidth(l.statusBar, W);

    // 1, 2
    setWidth(l.coolBar, W);
    setWidth(l.picture2, l.coolBar.width);
    // 3
    l.picture1.left = 0;
    l.picture1.top = CB;
    setHeight(l.picture1, H - CB - SB);
    // 4: the right pane ends at the client's right edge, after the divider.
    l.picture3.left = l.picture1.width + l.picture5.width;
    l.picture3.top = CB;
    // With W 9000, a left pane of 3000 and a divider of 60, the right pane starts at 3060 and is
    // 5940 wide.
    setWidth(l.picture3, W - l.picture1.width - l.picture5.width);
    setHeight(l.picture3, H - CB - SB);
    // 5
    l.picture5.left = l.picture1.width;
    l.picture5.top = CB;
    setHeight(l.picture5, l.picture1.height);
    // 6, 7
    l.lv.left = 0;
    l.lv.top = 0;
    setWidth(l.lv, l.picture3.width);
    setHeight(l.lv, l.picture3.height);
    l.image2.left = 0;
    l.image2.top = 0;
    setWidth(l.image2, l.picture3.width);
    setHeight(l.image2, l.picture3.height);
    // 8, 9, 10
    l.text2.left = 0;
    l.text2.top = l.image3.height;
    setWidth(l.text2, l.picture1.width - s.searchNarrower);
    // The button's left follows the search box's width; its width is left as it was.
    l.command2.left = l.text2.width - s.searchOverlap;
    l.command2.top = l.image3.height;
    l.image3.left = 0;
    l.image3.top = 0;
    setWidth(l.image3, l.picture1.width);
    // 11
    l.toolbar1.top = 0;
    setHeight(l.toolbar1, CB);
    // 12
    l.tv.left = 0;
    l.tv.top = l.text2.height + l.image3.height;
    setWidth(l.tv, l.picture1.width);
    // When the window is too short, the result is negative and tv keeps its height; the button row
    // below follows the height tv actually has.
    setHeight(l.tv, l.picture1.height - l.command3.height - l.text1.height - l.text2.height -
                        l.image3.height);
    // 13, 14, 15
    const float rowTop = l.tv.height + l.text2.height + l.image3.height;
    l.command3.left = 0;
    l.command3.top = rowTop;
    setWidth(l.command3, s.buttonWidth);
    l.command4.left = l.command3.width;
    l.command4.top = rowTop;
    setWidth(l.command4, l.command3.width);
    l.command1.left = 2 * l.command3.width;
    l.command1.top = rowTop;
    setWidth(l.command1, l.command3.width);
    // 16
    l.text1.left = 0;
    // The name box sits directly under the button row.
    l.text1.top = l.command3.height + l.tv.height + l.text2.height + l.image3.height;
    return l;
}
